// What the bus does at the moment of an access: the probe rule, and words that reach
// past a device's end.
#include <gtest/gtest.h>

#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace kximage::comm;
constexpr uint32_t kBoard = 0xD0000000UL;

TEST(ProbeRule, DataReadAdvancesTheAddressRegisterWhileBit12IsSet) {
    kxtest::TestMachine m;
    pokew(kBoard + kHostAddr, 0xFFF8);
    pokew(kBoard + kHostAddrHigh, 0x1234);
    pokew(kBoard + kHostCtrl, 0x0000);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0xFFF8);  // bit 12 clear: nothing

    pokeb(kBoard + kHostCtrl + 1, 0x10);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0008);  // modulo 65536, no carry upwards
    EXPECT_EQ(peekw(kBoard + kHostAddrHigh), 0x1234);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0018);
    EXPECT_EQ(m.board().load(kHostAddr), 0x18);  // it is the board's register that moved

    // Reading the address register itself or the control register moves nothing.
    (void)peekw(kBoard + kHostCtrl);
    (void)peekw(kBoard + kHostAddr);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0018);
}

TEST(ProbeRule, PlainMemoryHasNone) {
    kxemu::MachineConfig c;
    c.rams = {{0xD000, 0x400}};
    kxtest::TestMachine m(c);
    pokew(kBoard + kHostAddr, 0x0100);
    pokeb(kBoard + kHostCtrl + 1, 0x10);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0100);
}

TEST(Words, AcrossTheEndOfADeviceReachTheNextOne) {
    kxemu::MachineConfig c;
    c.rams = {{0xC000, 0x400}, {0xC040, 0x400}, {0xC800, 0x401}};
    kxtest::TestMachine m(c);
    pokew(0xC00003FFUL, 0xBBAA);
    EXPECT_EQ(m.machine().ram(0)[0x3FF], 0xAA);
    EXPECT_EQ(m.machine().ram(1)[0], 0xBB);
    EXPECT_EQ(peekw(0xC00003FFUL), 0xBBAA);
    EXPECT_EQ(peekb(0xC0000400UL), 0xBB);  // C000:0400 is C040:0000

    // An odd-sized device with an empty slot after it: the high byte reads 0xFF and its
    // write vanishes.
    pokew(0xC8000400UL, 0x3377);
    EXPECT_EQ(m.machine().ram(2)[0x400], 0x77);
    EXPECT_EQ(peekw(0xC8000400UL), 0xFF77);
    EXPECT_EQ(peekb(0xC8000401UL), 0xFF);
}

TEST(Words, AreLowByteFirstAtAnyAlignment) {
    kxemu::MachineConfig c;
    c.rams = {{0xC000, 0x400}};
    kxtest::TestMachine m(c);
    pokew(0xC0000011UL, 0x1234);
    EXPECT_EQ(m.machine().ram()[0x11], 0x34);
    EXPECT_EQ(m.machine().ram()[0x12], 0x12);
    pokew(0xC0000020UL, 0xABCD);
    EXPECT_EQ(peekb(0xC0000020UL), 0xCD);
    EXPECT_EQ(peekw(0xC0000011UL), 0x1234);
}

}  // namespace

// Row access: while it is on and bit 6 of 0x3AE is clear, pixel offsets reach the line
// the frame row register selects; other offsets stay the area's own bytes.
TEST(RowAccess, PixelOffsetsReachTheSelectedLine) {
    auto c = kxtest::one_board();
    c.boards[0].width = 16;
    c.boards[0].height = 4;
    kxtest::TestMachine m(c);
    kxemu::Board& b = m.board();
    pokeb(kBoard + 5, 0x11);  // before row access: the command ring's byte
    b.begin_row_access();
    b.poll();
    ASSERT_EQ(peekb(kBoard + kRowReady), 1);
    EXPECT_EQ(peekb(kBoard + 5), 0x11);  // bit 6 still set: no pixels yet

    pokeb(kBoard + kRowCtrl, peekb(kBoard + kRowCtrl) & ~0x40);
    pokew(kBoard + kFrameRow, 2 * 8);
    pokeb(kBoard + 5, 0xA5);
    pokew(kBoard + 14, 0x2211);  // a word over the last two columns
    EXPECT_EQ(b.framebuffer()[2 * 16 + 5], 0xA5);
    EXPECT_EQ(b.framebuffer()[2 * 16 + 14], 0x11);
    EXPECT_EQ(b.framebuffer()[2 * 16 + 15], 0x22);
    EXPECT_EQ(peekw(kBoard + 14), 0x2211);
    EXPECT_EQ(b.load(5), 0x11);  // the ring's byte is untouched
    pokeb(kBoard + 16, 0x33);    // past the last column: the area itself
    EXPECT_EQ(b.load(16), 0x33);

    pokew(kBoard + kFrameRow, 4 * 8);  // beyond the last line: reads 0xFF, writes vanish
    pokeb(kBoard + 5, 0x00);
    EXPECT_EQ(peekb(kBoard + 5), 0xFF);

    pokeb(kBoard + kTestByte, 0xF0);  // ends row access
    EXPECT_EQ(peekb(kBoard + kRowReady), 0);
    EXPECT_EQ(peekb(kBoard + 5), 0x11);
    for (int line = 0; line < 4; ++line) {
        for (int col = 0; col < 16; ++col) {
            const bool written = line == 2 && (col == 5 || col == 14 || col == 15);
            if (!written) {
                ASSERT_EQ(b.framebuffer()[line * 16 + col], 0) << line << "," << col;
            }
        }
    }
}
