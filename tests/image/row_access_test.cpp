// The board's side of row access, as picload and picsave rely on it: when it starts,
// where the host's accesses at pixel offsets go while it is on, and how it ends. Also
// the frame-buffer widths the board refuses because its window cannot reach them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "image_firmware.hpp"
#include "kx.h"
#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

constexpr uint32_t kBoard = 0xD0000000;
constexpr int kW = 100;
constexpr int kH = 20;

kxemu::MachineConfig small_board(long long stall_after = -1) {
    auto c = kxtest::one_board();
    c.boards[0].width = kW;
    c.boards[0].height = kH;
    c.boards[0].faults.stall_after = stall_after;
    return c;
}

// A board polled by the test itself, one pass at a time.
class BoardSide : public ::testing::Test {
  protected:
    explicit BoardSide(long long stall_after = -1) : m(small_board(stall_after)) {
        m.board().set_firmware(kxtest::image_firmware(kxtest::res_words(m.board().config())));
        ::setenv("KX2401", "0xD000", 1);
        kx_init();
    }

    // Asks for row access and lets the board see it.
    void request() {
        kx_byte(0xDD);
        kx_byte(0x10);
        m.machine().poll();
    }
    // The host's part of starting it: the pixel window opens once bit 6 is clear.
    void open_window(int line) {
        pokeb(kBoard + 0x3AE, static_cast<uint8_t>(peekb(kBoard + 0x3AE) & 0xBF));
        pokew(kBoard + 0x3AC, static_cast<uint16_t>(line * 8));
    }
    uint8_t& pixel(int line, int column) { return m.board().framebuffer()[line * kW + column]; }
    // Does a host write at this window offset reach a pixel of the selected line?
    bool reaches_pixel(int line, uint32_t offset) {
        const uint8_t before = pixel(line, static_cast<int>(offset));
        pokeb(kBoard + offset, static_cast<uint8_t>(before + 1));
        const bool hit = pixel(line, static_cast<int>(offset)) != before;
        pixel(line, static_cast<int>(offset)) = before;
        return hit;
    }

    kxtest::TestMachine m;
};

TEST_F(BoardSide, StartsWithBitSixSetAndTheReadyByte) {
    EXPECT_EQ(peekb(kBoard + 0x317), 0);
    request();
    EXPECT_EQ(peekb(kBoard + 0x317), 1);
    EXPECT_EQ(peekb(kBoard + 0x3AE) & 0x40, 0x40);
    // Until the host clears bit 6, the FIFO offsets stay the FIFO's.
    pokew(kBoard + 0x3AC, 3 * 8);
    EXPECT_FALSE(reaches_pixel(3, 5));
    open_window(3);
    EXPECT_TRUE(reaches_pixel(3, 5));
}

class StalledBoard : public BoardSide {
  protected:
    // Takes the two row-access bytes and no more (the board check sends none).
    StalledBoard() : BoardSide(2) {}
};

TEST_F(StalledBoard, WaitsUntilTheCommandFifoIsDrained) {
    kx_byte(0xDD);
    kx_byte(0x10);
    kx_byte(0x00);  // still in the FIFO after the board has stalled
    for (int i = 0; i < 3; ++i) {
        m.machine().poll();
    }
    EXPECT_EQ(peekb(kBoard + 0x317), 0);
    open_window(3);
    EXPECT_FALSE(reaches_pixel(3, 5));
}

TEST_F(BoardSide, PixelOffsetsFollowTheFrameRowRegister) {
    request();
    open_window(3);
    pokeb(kBoard + 5, 0x77);
    EXPECT_EQ(pixel(3, 5), 0x77);
    EXPECT_EQ(peekb(kBoard + 5), 0x77);
    pokew(kBoard + 0x3AC, 4 * 8);
    EXPECT_EQ(peekb(kBoard + 5), 0);
    pixel(4, 6) = 0x66;
    EXPECT_EQ(peekb(kBoard + 6), 0x66);
    pokew(kBoard + 0x3AC, 3 * 8 + 7);  // the line is the register / 8
    EXPECT_EQ(peekb(kBoard + 5), 0x77);
    // A word at a pixel offset is two pixels, low byte first.
    pokew(kBoard + 10, 0xBBAA);
    EXPECT_EQ(pixel(3, 10), 0xAA);
    EXPECT_EQ(pixel(3, 11), 0xBB);
    EXPECT_EQ(peekw(kBoard + 10), 0xBBAA);
    // The last column is a pixel; the offset after it is the command FIFO again.
    EXPECT_TRUE(reaches_pixel(3, kW - 1));
    // (column kW of line 3 is column 0 of line 4 in the frame buffer)
    pokeb(kBoard + kW, 0x55);
    EXPECT_EQ(pixel(4, 0), 0);
    EXPECT_EQ(peekb(kBoard + kW), 0x55);
}

TEST_F(BoardSide, LineBeyondTheFrameBufferReadsFFAndSwallowsWrites) {
    request();
    open_window(kH);
    const std::vector<uint8_t> before(m.board().framebuffer(), m.board().framebuffer() + kW * kH);
    EXPECT_EQ(peekb(kBoard + 5), 0xFF);
    pokeb(kBoard + 5, 0x12);
    EXPECT_EQ(peekb(kBoard + 5), 0xFF);
    EXPECT_EQ(std::memcmp(before.data(), m.board().framebuffer(), before.size()), 0);
}

TEST_F(BoardSide, TheNextProgramsBoardCheckEndsIt) {
    request();
    open_window(3);
    ASSERT_TRUE(reaches_pixel(3, 5));
    kx_init();  // what every program does first
    EXPECT_EQ(peekb(kBoard + 0x317), 0);
    EXPECT_FALSE(reaches_pixel(3, 5));
    // Bytes sent now reach the board as commands, not the frame buffer.
    m.board().set_recording(true);
    kx_str("AB");
    m.machine().poll();
    EXPECT_EQ(m.board().received(), (std::vector<uint8_t>{'A', 'B'}));
    EXPECT_EQ(pixel(3, 0), 0);
}

TEST_F(BoardSide, ResetsEndIt) {
    for (const uint32_t flag : {0x306u, 0x307u}) {
        request();
        open_window(3);
        ASSERT_TRUE(reaches_pixel(3, 5));
        pokeb(kBoard + flag, 1);
        m.machine().poll();
        EXPECT_EQ(peekb(kBoard + flag), 0);
        EXPECT_EQ(peekb(kBoard + 0x317), 0);
        EXPECT_FALSE(reaches_pixel(3, 5)) << std::hex << flag;
    }
}

// Window offsets from 0x300 up are the board's registers, so 768 columns is the widest
// frame buffer the pixel window reaches.
TEST(FrameBufferWidth, WiderThanThePixelWindowIsRefused) {
    auto c = kxtest::one_board();
    c.boards[0].width = 769;
    std::string error;
    EXPECT_EQ(kxemu::Machine::create(kxtest::unique_image_path(), c, error), nullptr);
    EXPECT_NE(error.find("768 columns"), std::string::npos) << error;

    c.boards[0].width = 768;
    kxtest::TestMachine widest(c);
    EXPECT_EQ(widest.board().width(), 768);

    const auto r =
        kxtest::run_process({kxtest::bin("kxboard"), "--image", kxtest::unique_image_path(),
                             "--resolution", "769x480", "--", "/bin/true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kxboard: a board's frame buffer must be 1 to 768 columns (the pixel columns its "
              "window reaches) and 1 to 8192 lines; 769x480 is not\n");
}

}  // namespace

// An image whose board claims more columns than its window reaches is no board at all.
TEST(FrameBufferWidth, ImageClaimingAWiderOneIsAnEmptyBus) {
    kxtest::TestMachine m;
    ASSERT_EQ(peekb(kBoard + 0x3FE), 0);  // the board answers
    const uint32_t wide = kximage::kMaxPixelWindow + 1;
    std::fstream image(m.path(), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(offsetof(kximage::Header, devices) + offsetof(kximage::Device, fb_width));
    image.write(reinterpret_cast<const char*>(&wide), sizeof wide);
    image.close();
    bus_reopen();
    EXPECT_EQ(peekb(kBoard + 0x3FE), 0xFF);
    EXPECT_EQ(FindQv(), 0);
}
