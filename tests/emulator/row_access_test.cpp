// The board's side of row access, as picload and picsave rely on it: it starts only once
// the command FIFO is drained, raising the ready byte with bit 6 of the row control byte
// set; resets and the next program's board check end it. Also the frame-buffer widths a
// board refuses because its window cannot reach them. (Where the host's accesses go
// while it is on is the bus tests' part.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "emu/firmware.hpp"
#include "kx.h"
#include "platform/farmem.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

constexpr uint32_t kBoard = 0xD0000000;
constexpr int kW = 100;
constexpr int kH = 20;

// The board with its firmware, polled by the test itself, one pass at a time.
class BoardSide : public ::testing::Test {
  protected:
    explicit BoardSide(long long stall_after = -1) : m(config(stall_after)) {
        m.board().set_firmware(kxemu::make_kx_firmware());
        ::setenv("KX2401", "0xD000", 1);
        kx_init();
    }
    static kxemu::MachineConfig config(long long stall_after) {
        auto c = kxtest::one_board();
        c.boards[0].width = kW;
        c.boards[0].height = kH;
        c.boards[0].faults.stall_after = stall_after;
        return c;
    }

    // Asks for row access in the hex form, as the image tools do, and lets the board see it.
    void request() {
        kx_str("CX ");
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
    EXPECT_TRUE(m.board().row_access());
    open_window(3);
    EXPECT_TRUE(reaches_pixel(3, 5));
}

class StalledBoard : public BoardSide {
  protected:
    // Takes "CX " and the two row-access bytes and no more (the board check sends none).
    StalledBoard() : BoardSide(5) {}
};

TEST_F(StalledBoard, WaitsUntilTheCommandFifoIsDrained) {
    kx_str("CX ");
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

// Whatever the host selected before, a new start leaves the window closed until the host
// clears bit 6 again, even when it touches no pixel column in between: here the command
// ring's bytes lie past the frame buffer's width.
TEST_F(BoardSide, AStartAfterAResetClosesTheWindowAgain) {
    const std::string blanks(kW + 20, ' ');
    kx_str(blanks.c_str());
    m.machine().poll();
    request();
    open_window(3);
    ASSERT_TRUE(reaches_pixel(3, 5));
    pokeb(kBoard + 0x307, 1);
    m.machine().poll();
    ASSERT_EQ(peekb(kBoard + 0x317), 0);
    request();
    ASSERT_EQ(peekb(kBoard + 0x317), 1);
    EXPECT_FALSE(reaches_pixel(3, 5));
    open_window(4);
    EXPECT_TRUE(reaches_pixel(4, 5));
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
