// A long backlog behind a W pause is carried out in slices: between them the board
// answers resets, whatever is still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "emu/firmware.hpp"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace kximage::comm;
using namespace std::chrono_literals;

constexpr int kFills = 20000;

class Board : public ::testing::Test {
  protected:
    explicit Board(uint16_t width = 640, uint16_t height = 480) : m_(config(width, height)) {
        kxemu::FirmwareConfig fc;
        fc.trace = [this](std::string_view line) {
            if (line == "A") {
                fills_.fetch_add(1);
            }
        };
        board().set_firmware(kxemu::make_kx_firmware(fc));
    }
    static kxemu::MachineConfig config(uint16_t width, uint16_t height) {
        auto c = kxtest::one_board();
        c.boards[0].width = width;
        c.boards[0].height = height;
        return c;
    }
    kxemu::Board& board() { return m_.board(); }

    // The host's side of the command FIFO; the board takes each ringful into its backlog.
    void send(const std::string& bytes) {
        uint8_t w = board().load(kCmdWrite);
        for (const char c : bytes) {
            while (static_cast<uint8_t>(w + 1) == board().load(kCmdRead)) {
                board().poll();
            }
            board().store(kCmdFifo + w, static_cast<uint8_t>(c));
            board().store(kCmdWrite, ++w);
        }
        board().poll();
    }

    uint8_t waiting() {
        return static_cast<uint8_t>(board().load(kCmdWrite) - board().load(kCmdRead));
    }

    kxtest::TestMachine m_;
    std::atomic<int> fills_{0};
};

// Slow drawing commands (a fill of a 640 by 480 frame buffer takes about a millisecond):
// the FIFO shows drained only once they are carried out, and the board takes nothing more
// meanwhile, so the host waits as it would for the card.
TEST_F(Board, ASlowRingfulHoldsTheFifoUntilItIsDone) {
    board().set_recording(true);
    std::string ringful = "RF\nLF 1\n";
    for (int i = 0; i < 120; ++i) {
        ringful += "A\n";
    }
    send(ringful);
    EXPECT_LT(fills_.load(), 120);
    EXPECT_NE(waiting(), 0) << "the FIFO showed drained before its fills were done";
    const size_t taken = board().received().size();
    send("A\nA\n");
    EXPECT_EQ(board().received().size(), taken) << "more was taken while the fills went on";
    const auto deadline = kxemu::Clock::now() + 20s;
    while (!board().idle() && kxemu::Clock::now() < deadline) {
        board().poll();
    }
    EXPECT_EQ(fills_.load(), 122);
    EXPECT_EQ(waiting(), 0);
}

// The FIFO shows drained only once the reports of what was taken are out, a code report
// held back behind a text included: a host that then looks finds them all.
TEST_F(Board, DrainedOnlyOnceTheLastReportIsOut) {
    board().store(kErrEnable, 1);
    send("exp 1\nXYZ\nexp 0\nXYZ\n");
    EXPECT_NE(waiting(), 0) << "drained while the code report still waited";
    const std::string text =
        "Opcode: XYZ\x1b"
        "E";
    ASSERT_EQ(static_cast<uint8_t>(board().load(kErrWrite) - board().load(kErrRead)), text.size());
    board().store(kErrRead, board().load(kErrWrite));  // the host takes the text
    const auto deadline = kxemu::Clock::now() + 10s;
    while (waiting() != 0 && kxemu::Clock::now() < deadline) {
        board().poll();
    }
    EXPECT_EQ(waiting(), 0);
    ASSERT_EQ(static_cast<uint8_t>(board().load(kErrWrite) - board().load(kErrRead)), 1);
    EXPECT_EQ(board().load(kErrFifo + board().load(kErrRead)), 6);
}

// A small frame buffer, so that carrying out the whole backlog at once (the fault) takes
// a fraction of a second instead of many.
class Backlog : public Board, public ::testing::WithParamInterface<uint32_t> {
  protected:
    Backlog() : Board(64, 48) {}
};

TEST_P(Backlog, AResetIsAnsweredBeforeItIsAllCarriedOut) {
    std::string fills;
    for (int i = 0; i < kFills; ++i) {
        fills += "A\n";
    }
    send("RF\nLF 1\nW 50\n" + fills);
    ASSERT_EQ(fills_.load(), 0) << "the pause did not hold the backlog back";
    const auto deadline = kxemu::Clock::now() + 20s;
    while (fills_.load() == 0 && kxemu::Clock::now() < deadline) {
        board().poll();  // the pause ends, the backlog starts
    }
    ASSERT_GT(fills_.load(), 0);

    const uint32_t flag = GetParam();
    board().store(flag, 1);
    board().poll();
    EXPECT_EQ(board().load(flag), 0) << "the reset was not answered in the next poll";
    // A fill here takes microseconds: the board looks at its resets again after a fraction
    // of a millisecond of them, not after the whole backlog (or a thousand fills).
    EXPECT_LT(fills_.load(), 1000) << "too much of the backlog went before the reset";
    if (flag == kColdReset) {  // it drops the backlog
        const int after_reset = fills_.load();
        for (int i = 0; i < 5; ++i) {
            board().poll();
        }
        EXPECT_EQ(fills_.load(), after_reset);
        EXPECT_TRUE(board().idle());
    }
}

INSTANTIATE_TEST_SUITE_P(Resets, Backlog, ::testing::Values(kColdReset, kWarmReset),
                         [](const auto& info) {
                             return info.param == kColdReset ? "Cold" : "Warm";
                         });

}  // namespace
