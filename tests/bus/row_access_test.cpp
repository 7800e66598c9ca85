// Row access as the bus decodes it at the moment of an access: while the board has row
// access on and the host has cleared bit 6 of the row control byte, the host's reads and
// writes at pixel offsets reach the line the frame row register selects (register / 8);
// every other access stays the communication area's own. (When the board starts and ends
// row access is the emulator tests' part; the image tools' steps are tests/image's.)
#include <gtest/gtest.h>

#include <vector>

#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace kximage::comm;
constexpr uint32_t kBoard = 0xD0000000UL;
constexpr int kW = 16;
constexpr int kH = 4;

struct Access {
    const char* name;
    bool open = true;       // the host has cleared bit 6 (the literal 0x40 of the window)
    uint16_t frame_row;     // what the host wrote to the frame row register
    bool ended = false;     // the host has written the test byte since
    int preset_pixel = -1;  // a frame-buffer index the board holds 0x66 at, or -1
    bool word = false;      // a word access, else a byte
    uint32_t offset;        // where in the window
    int write = -1;         // the value written, or -1 for a read only
    uint16_t read;          // what a read there gives afterwards
    std::vector<std::pair<int, uint8_t>> pixels = {};  // the frame buffer afterwards (else 0)
    int area;                   // the area's own byte at offset afterwards, or -1 to skip
    bool row_in_bytes = false;  // the frame row register written a byte at a time, last
    bool closed_again = false;  // the host sets bit 6 again after selecting the line
    friend void PrintTo(const Access& a, std::ostream* os) { *os << a.name; }
};

class Decoded : public ::testing::TestWithParam<Access> {};

TEST_P(Decoded, AtTheMomentOfTheAccess) {
    const Access& a = GetParam();
    auto c = kxtest::one_board();
    c.boards[0].width = kW;
    c.boards[0].height = kH;
    kxtest::TestMachine m(c);
    kxemu::Board& b = m.board();
    for (uint32_t off = 0; off < 0x300; ++off) {
        b.store(off, 0x11);  // the area's own bytes, before row access
    }
    if (a.preset_pixel >= 0) {
        b.framebuffer()[a.preset_pixel] = 0x66;
    }
    b.begin_row_access();
    b.poll();
    ASSERT_EQ(peekb(kBoard + kRowReady), 1);
    if (a.open) {
        pokeb(kBoard + kRowCtrl, peekb(kBoard + kRowCtrl) & ~0x40);
    }
    if (a.row_in_bytes) {
        // Another line first, and in use, so that the bytes must change the selection.
        pokew(kBoard + kFrameRow, static_cast<uint16_t>(a.frame_row + 8));
        (void)peekb(kBoard + a.offset);
        pokeb(kBoard + kFrameRow, static_cast<uint8_t>(a.frame_row));
        pokeb(kBoard + kFrameRow + 1, static_cast<uint8_t>(a.frame_row >> 8));
    } else {
        pokew(kBoard + kFrameRow, a.frame_row);
    }
    if (a.closed_again) {
        pokeb(kBoard + kRowCtrl, peekb(kBoard + kRowCtrl) | 0x40);
    }
    if (a.ended) {
        pokeb(kBoard + kTestByte, 0xF0);
        EXPECT_EQ(peekb(kBoard + kRowReady), 0);
    }
    if (a.write >= 0) {
        if (a.word) {
            pokew(kBoard + a.offset, static_cast<uint16_t>(a.write));
        } else {
            pokeb(kBoard + a.offset, static_cast<uint8_t>(a.write));
        }
    }
    EXPECT_EQ(a.word ? peekw(kBoard + a.offset) : peekb(kBoard + a.offset), a.read);
    std::vector<uint8_t> want(kW * kH, 0);
    if (a.preset_pixel >= 0) {
        want[a.preset_pixel] = 0x66;
    }
    for (const auto& [at, value] : a.pixels) {
        want[at] = value;
    }
    EXPECT_EQ(std::vector<uint8_t>(b.framebuffer(), b.framebuffer() + kW * kH), want);
    if (a.area >= 0) {
        EXPECT_EQ(b.load(a.offset), a.area);
    }
}

constexpr int at(int line, int column) {
    return line * kW + column;
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, Decoded,
    ::testing::Values(
        // Until the host clears bit 6, the FIFO offsets stay the FIFO's.
        Access{.name = "WindowStillClosed",
               .open = false,
               .frame_row = 2 * 8,
               .offset = 5,
               .write = 0xA5,
               .read = 0xA5,
               .area = 0xA5},
        Access{.name = "BytesReachTheSelectedLine",
               .frame_row = 2 * 8,
               .offset = 5,
               .write = 0xA5,
               .read = 0xA5,
               .pixels = {{at(2, 5), 0xA5}},
               .area = 0x11},
        Access{.name = "ReadsGiveThePixel",
               .frame_row = 3 * 8,
               .preset_pixel = at(3, 6),
               .offset = 6,
               .read = 0x66,
               .area = 0x11},
        Access{.name = "TheLineIsTheRegisterOverEight",
               .frame_row = 3 * 8 + 7,
               .offset = 5,
               .write = 0x77,
               .read = 0x77,
               .pixels = {{at(3, 5), 0x77}},
               .area = 0x11},
        // A word over the last two columns is two pixels, low byte first.
        Access{.name = "AWordIsTwoPixelsLowByteFirst",
               .frame_row = 2 * 8,
               .word = true,
               .offset = kW - 2,
               .write = 0x2211,
               .read = 0x2211,
               .pixels = {{at(2, kW - 2), 0x11}, {at(2, kW - 1), 0x22}},
               .area = 0x11},
        Access{.name = "TheLastColumnIsAPixel",
               .frame_row = 1 * 8,
               .offset = kW - 1,
               .write = 0x42,
               .read = 0x42,
               .pixels = {{at(1, kW - 1), 0x42}},
               .area = 0x11},
        // The offset after the last column is the area again, not the next line's first.
        Access{.name = "PastTheLastColumnIsTheArea",
               .frame_row = 2 * 8,
               .offset = kW,
               .write = 0x33,
               .read = 0x33,
               .area = 0x33},
        Access{.name = "BeyondTheLastLineReadsFFAndWritesVanish",
               .frame_row = kH * 8,
               .offset = 5,
               .write = 0x00,
               .read = 0xFF,
               .area = 0x11},
        // The selection follows each byte of the register, and the window closes again
        // when the host sets bit 6.
        Access{.name = "TheRegisterWrittenAByteAtATime",
               .frame_row = 2 * 8,
               .offset = 5,
               .write = 0xA5,
               .read = 0xA5,
               .pixels = {{at(2, 5), 0xA5}},
               .area = 0x11,
               .row_in_bytes = true},
        Access{.name = "ClosedAgainByTheHost",
               .frame_row = 2 * 8,
               .offset = 5,
               .write = 0xA5,
               .read = 0xA5,
               .area = 0xA5,
               .closed_again = true},
        // The test byte that every program writes first ends it: the area again.
        Access{.name = "TheTestByteEndsIt",
               .frame_row = 2 * 8,
               .ended = true,
               .offset = 5,
               .write = 0xA5,
               .read = 0xA5,
               .area = 0xA5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
