// The board model in-process: what the host relies on it doing with resets, reports,
// status bytes, and its late-answer fault.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "deadline.hpp"
#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace kximage::comm;
using namespace std::chrono_literals;
using kxemu::Clock;

// Answers every byte it is fed with that byte on the readback FIFO and, when it is 'E',
// with error code 3; can be told to pause, and to take the hex form.
class EchoFirmware final : public kxemu::Firmware {
  public:
    size_t feed(std::span<const uint8_t> bytes, kxemu::BoardIo& io) override {
        fed += bytes.size();
        if (while_fed) {
            while_fed();
        }
        io.readback(bytes);
        for (const uint8_t b : bytes) {
            if (b == 'E') {
                io.report_error(3);
            }
        }
        return bytes.size();
    }
    Clock::time_point paused_until() const override { return pause; }
    void cold_reset(kxemu::BoardIo&) override { ++colds; }
    void warm_reset(kxemu::BoardIo&) override { ++warms; }
    bool hex_form() const override { return hex; }

    size_t fed = 0;
    int colds = 0, warms = 0;
    Clock::time_point pause{};
    bool hex = false;
    std::function<void()> while_fed;  // what the host does while the board is busy
};

class BoardModel : public ::testing::Test {
  protected:
    explicit BoardModel(std::chrono::milliseconds late = 0ms) : m_(config(late)) {
        auto fw = std::make_unique<EchoFirmware>();
        fw_ = fw.get();
        board().set_firmware(std::move(fw));
    }
    static kxemu::MachineConfig config(std::chrono::milliseconds late) {
        auto c = kxtest::one_board();
        c.boards[0].faults.late = late;
        return c;
    }
    kxemu::Board& board() { return m_.board(); }
    // The host's side of the command FIFO.
    void send(std::string_view bytes) {
        uint8_t w = board().load(kCmdWrite);
        for (const char c : bytes) {
            board().store(kCmdFifo + w, static_cast<uint8_t>(c));
            board().store(kCmdWrite, ++w);
        }
    }
    uint8_t queued(uint32_t write_ptr) {
        return static_cast<uint8_t>(board().load(write_ptr) - board().load(write_ptr + 1));
    }

    kxtest::TestMachine m_;
    EchoFirmware* fw_ = nullptr;
};

TEST_F(BoardModel, AnswersInTheSamePoll) {
    send("ab");
    board().poll();
    EXPECT_EQ(queued(kRbWrite), 2);
    EXPECT_EQ(board().load(kRbFifo), 'a');
    EXPECT_EQ(board().load(kRbFifo + 1), 'b');
}

class LateBoard : public BoardModel {
  protected:
    LateBoard() : BoardModel(150ms) {}
};

TEST_F(LateBoard, AnswersNoSoonerThanItIsTold) {
    const auto sent = Clock::now();
    send("x");
    const auto deadline = sent + 10s;
    while (queued(kRbWrite) == 0 && Clock::now() < deadline) {
        board().poll();
    }
    EXPECT_EQ(queued(kRbWrite), 1);
    EXPECT_GE(Clock::now() - sent, 150ms);
    EXPECT_EQ(board().load(kCmdRead), 1);  // the byte itself was taken at once
}

TEST_F(BoardModel, ErrorReportsOnlyWhileEnabled) {
    send("E");
    board().poll();
    EXPECT_EQ(queued(kErrWrite), 0);
    board().store(kErrEnable, 1);
    send("EE");
    board().poll();
    EXPECT_EQ(queued(kErrWrite), 2);
    EXPECT_EQ(board().load(kErrFifo), 3);
}

// Reports that wait for room in the error FIFO are dropped once reports are switched off
// or once a program starts (its board check writes the test byte, through the bus): after
// the host has emptied the FIFO, none of them turns up later.
class StaleReports : public BoardModel, public ::testing::WithParamInterface<bool> {};

TEST_P(StaleReports, AreDroppedWhenSwitchedOffOrAProgramStarts) {
    const bool switched_off = GetParam();
    board().store(kErrEnable, 1);
    for (int i = 0; i < 4; ++i) {  // 1000 reports: 255 in the FIFO, the rest waiting
        send(std::string(250, 'E'));
        board().poll();
    }
    ASSERT_EQ(queued(kErrWrite), 255);
    board().store(kErrRead, board().load(kErrWrite));  // the host takes what is there
    if (switched_off) {
        board().store(kErrEnable, 0);
        board().poll();
        board().store(kErrEnable, 1);
    } else {
        pokeb(0xD00003FEUL, 0xF0);  // a program's check, reports left on
    }
    // What the host sends now is reported, and nothing from before.
    send("E");
    for (int i = 0; i < 3; ++i) {
        board().poll();
    }
    EXPECT_EQ(queued(kErrWrite), 1);
}

INSTANTIATE_TEST_SUITE_P(When, StaleReports, ::testing::Bool(), [](const auto& info) {
    return info.param ? "SwitchedOff" : "AProgramStarts";
});

// Replies waiting for room go the same way once a program starts: a new program that
// empties the readback FIFO finds no reply to another's query there afterwards.
TEST_F(BoardModel, RepliesWaitingForRoomAreDroppedWhenAProgramStarts) {
    send(std::string(250, 'r'));  // a reply of 250 bytes
    board().poll();
    send(std::string(250, 'r'));  // another, which waits for room
    board().poll();
    ASSERT_EQ(queued(kRbWrite), 250);
    pokeb(0xD00003FEUL, 0xF0);                       // a program's check
    board().store(kRbRead, board().load(kRbWrite));  // it takes what is there
    for (int i = 0; i < 3; ++i) {
        board().poll();
    }
    EXPECT_EQ(queued(kRbWrite), 0);
}

// The same when the program starts and empties the FIFO while the board is busy carrying
// out a command (the leftovers of the program before, say): what waited is not delivered
// after it, and the new program's own report is not refused for want of room.
struct BusyStart {
    const char* name;
    int bursts;        // of 250 reports, before the program starts: 255 in the FIFO
    const char* sent;  // by the new program
    int reported;      // what it then finds in the error FIFO
    friend void PrintTo(const BusyStart& c, std::ostream* os) { *os << c.name; }
};

class StaleWhileBusy : public BoardModel, public ::testing::WithParamInterface<BusyStart> {};

TEST_P(StaleWhileBusy, AreDroppedWhenAProgramStartsWhileTheBoardIsBusy) {
    const BusyStart& c = GetParam();
    board().store(kErrEnable, 1);
    for (int i = 0; i < c.bursts; ++i) {
        send(std::string(250, 'E'));
        board().poll();
    }
    ASSERT_EQ(queued(kErrWrite), 255);
    fw_->while_fed = [this] {
        pokeb(0xD00003FEUL, 0xF0);                         // the next program's check
        board().store(kErrRead, board().load(kErrWrite));  // it takes what is there
    };
    send(c.sent);
    board().poll();
    fw_->while_fed = nullptr;
    for (int i = 0; i < 3; ++i) {
        board().poll();
    }
    EXPECT_EQ(queued(kErrWrite), c.reported);
}

INSTANTIATE_TEST_SUITE_P(Reports, StaleWhileBusy,
                         ::testing::Values(BusyStart{"RoomToSpare", 4, "x", 0},
                                           // as many reports wait as the board keeps
                                           BusyStart{"NoRoomLeft", 133, "E", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A code report right behind a text report waits until the host has taken the text and
// left the error FIFO empty a while, so that no reader takes the code for part of the text.
TEST_F(BoardModel, ACodeBehindATextWaitsUntilTheHostHasTakenIt) {
    board().store(kErrEnable, 1);
    board().report_text(
        "T1\x1b"
        "E");
    board().report_text(
        "T2\x1b"
        "E");
    board().report_error(7);
    board().poll();
    EXPECT_EQ(queued(kErrWrite), 8) << "texts follow texts at once, the code waits";
    board().store(kErrRead, board().load(kErrWrite));  // the host takes both
    const auto taken = Clock::now();
    const auto deadline = taken + 10s;
    while (queued(kErrWrite) == 0 && Clock::now() < deadline) {
        board().poll();
    }
    EXPECT_GE(Clock::now() - taken, 5ms);
    ASSERT_EQ(queued(kErrWrite), 1);
    EXPECT_EQ(board().load(kErrFifo + board().load(kErrRead)), 7);
}

// A host that never reads gets the code all the same, a little later.
TEST_F(BoardModel, ACodeBehindAnUnreadTextComesInTheEnd) {
    board().store(kErrEnable, 1);
    board().report_text(
        "T\x1b"
        "E");
    board().report_error(7);
    const auto deadline = Clock::now() + 10s;
    while (queued(kErrWrite) != 4 && Clock::now() < deadline) {
        board().poll();
    }
    EXPECT_EQ(queued(kErrWrite), 4);
}

// The command FIFO shows drained only once every report of what it held is in the error
// FIFO, so that a host that reads until then misses none: reports beyond the FIFO's room,
// and, while reports are on, what comes behind a W pause. A host that leaves its reports
// unread for a second has stopped reading: the board no longer waits for it.
TEST_F(BoardModel, TheFifoShowsDrainedOnceTheReportsAreOut) {
    board().store(kErrEnable, 1);
    auto send_300_reports = [this] {
        send(std::string(250, 'E'));
        board().poll();
        send(std::string(50, 'E'));
        board().poll();
    };
    send_300_reports();  // 255 in the error FIFO, 45 waiting for room
    board().poll();
    EXPECT_EQ(queued(kErrWrite), 255);
    EXPECT_FALSE(board().drained());
    board().store(kErrRead, board().load(kErrWrite));  // the host takes them
    board().poll();
    EXPECT_EQ(queued(kErrWrite), 45);
    EXPECT_TRUE(board().drained());

    board().store(kErrRead, board().load(kErrWrite));
    fw_->pause = Clock::now() + 1h;
    send("x");
    board().poll();
    EXPECT_FALSE(board().drained()) << "reports on: the pause holds the FIFO";
    board().store(kErrEnable, 0);
    board().poll();
    EXPECT_TRUE(board().drained()) << "reports off: the host never waits for a pause";
    fw_->pause = {};
    board().poll();  // carries out the x

    board().store(kErrEnable, 1);
    const auto sent = Clock::now();
    send_300_reports();  // never read
    ASSERT_TRUE(kxtest::until([&] { return board().poll(), board().drained(); }, 10s));
    EXPECT_GE(Clock::now() - sent, 1s);
}

// A cold reset drops what the host sent and the board had yet to say, and switches
// error reports off; the flag is cleared once that is done.
TEST_F(BoardModel, ColdResetDropsCommandsAndReports) {
    board().store(kErrEnable, 1);
    send(std::string(200, 'E'));  // 200 replies, 200 error reports
    board().poll();
    send(std::string(100, 'E'));  // a reply that waits for room in the readback FIFO
    board().poll();
    ASSERT_EQ(queued(kRbWrite), 200);
    fw_->pause = Clock::now() + 1h;  // whatever comes next waits in the board
    send("zzz");
    board().poll();
    const size_t fed = fw_->fed;

    board().store(kColdReset, 1);
    board().poll();
    EXPECT_EQ(board().load(kColdReset), 0);
    EXPECT_EQ(fw_->colds, 1);
    EXPECT_EQ(queued(kRbWrite), 0);
    EXPECT_EQ(queued(kErrWrite), 0);
    EXPECT_EQ(board().load(kErrEnable), 0);
    EXPECT_EQ(board().load(kCmdRead), board().load(kCmdWrite));

    fw_->pause = {};
    for (int i = 0; i < 3; ++i) {
        board().poll();
    }
    EXPECT_EQ(fw_->fed, fed);  // "zzz" was dropped, not carried out later
    EXPECT_EQ(queued(kRbWrite), 0);
    EXPECT_TRUE(board().idle());
}

TEST_F(BoardModel, WarmResetIsClearedAndKeepsTheErrorSwitch) {
    board().store(kErrEnable, 1);
    board().store(kWarmReset, 1);
    board().poll();
    EXPECT_EQ(board().load(kWarmReset), 0);
    EXPECT_EQ(fw_->warms, 1);
    EXPECT_EQ(board().load(kErrEnable), 1);
}

TEST_F(BoardModel, StatusBytesHoldZeroOrOne) {
    board().poll();
    EXPECT_EQ(board().load(kStatus0), 1);
    EXPECT_EQ(board().load(kStatus1), 0);
    EXPECT_EQ(board().load(kStatus2), 0);
    fw_->pause = Clock::now() + 1h;
    fw_->hex = true;
    board().poll();
    EXPECT_EQ(board().load(kStatus1), 1);
    EXPECT_EQ(board().load(kStatus2), 1);
}

}  // namespace
