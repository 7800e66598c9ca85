#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "deadline.hpp"
#include "emu/machine.hpp"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kximage::comm;

// A firmware that holds on to its first bytes until it is let go, as a board does that
// draws for a long time.
class Held final : public kxemu::Firmware {
  public:
    size_t feed(std::span<const uint8_t> bytes, kxemu::BoardIo&) override {
        entered = true;
        kxtest::until([this] { return let_go.load(); }, 20s);
        return bytes.size();
    }
    void cold_reset(kxemu::BoardIo&) override {}
    void warm_reset(kxemu::BoardIo&) override {}

    std::atomic<bool> entered{false};
    std::atomic<bool> let_go{false};
};

kxemu::MachineConfig boards(int n) {
    kxemu::MachineConfig c;
    for (int i = 0; i < n; ++i) {
        kxemu::BoardConfig b;
        b.segment = static_cast<uint16_t>(0xD000 + 0x400 * i);
        c.boards.push_back(b);
    }
    return c;
}

// The host's side: a byte into the command FIFO, stored before the write pointer moves
// past it; false when the FIFO is full.
bool put(kxemu::Board& b, char c) {
    const uint8_t w = b.load(kCmdWrite);
    if (b.load(kCmdRead) == static_cast<uint8_t>(w + 1)) {
        return false;
    }
    b.store(kCmdFifo + w, static_cast<uint8_t>(c));
    b.store(kCmdWrite, static_cast<uint8_t>(w + 1));
    return true;
}

// Bytes into the command FIFO, waiting for room.
bool send(kxemu::Board& b, std::string_view bytes) {
    for (const char c : bytes) {
        if (!kxtest::until([&] { return put(b, c); }, 10s)) {
            return false;
        }
    }
    return true;
}

bool drained(kxemu::Board& b) {
    return kxtest::until([&] { return b.drained(); }, 10s);
}

bool cold_reset(kxemu::Board& b) {
    b.store(kColdReset, 1);
    return kxtest::until([&] { return b.load(kColdReset) == 0; }, 10s);
}

TEST(Runner, ABoardThatTakesLongHoldsUpNoOther) {
    kxtest::TestMachine m(boards(2));
    auto held = std::make_unique<Held>();
    Held& first = *held;
    m.board(0).set_firmware(std::move(held));
    m.start();
    ASSERT_TRUE(send(m.board(0), "x"));
    ASSERT_TRUE(kxtest::until([&] { return first.entered.load(); }, 10s));
    // While the first board is still busy with its byte, the second takes a ring's worth
    // and more, and answers a reset.
    EXPECT_TRUE(send(m.board(1), std::string(1000, 'y')));
    EXPECT_TRUE(drained(m.board(1)));
    EXPECT_TRUE(cold_reset(m.board(1)));
    EXPECT_FALSE(m.board(0).drained());
    first.let_go = true;
    EXPECT_TRUE(drained(m.board(0)));
}

TEST(Runner, RestingBoardsAnswerAndWorkAgainEachTime) {
    kxtest::TestMachine m(boards(4));
    for (size_t i = 0; i < 4; ++i) {
        m.board(i).set_recording(true);
    }
    m.start();
    std::string sent;
    for (int round = 0; round < 5; ++round) {
        // Longer than a board stays busy after its last work: all of them rest now.
        std::this_thread::sleep_for(60ms);
        const std::string bytes = "round " + std::to_string(round) + ";";
        sent += bytes;
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(send(m.board(i), bytes)) << "board " << i << ", round " << round;
        }
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(drained(m.board(i))) << "board " << i << ", round " << round;
        }
        std::this_thread::sleep_for(60ms);
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(cold_reset(m.board(i))) << "board " << i << ", round " << round;
        }
    }
    m.stop();
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> got = m.board(i).received();
        EXPECT_EQ(std::string(got.begin(), got.end()), sent) << "board " << i;
    }
}

TEST(Runner, StopsWithBoardsBusyAndResting) {
    kxtest::TestMachine m(boards(3));
    m.start();
    std::this_thread::sleep_for(60ms);  // all resting
    std::atomic<bool> sending{true};
    std::thread host([&] {
        while (sending) {
            put(m.board(1), 'z');
        }
    });
    ASSERT_TRUE(kxtest::until([&] { return !m.board(1).drained(); }, 10s));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        m.stop();
        stopped = true;
    });
    const bool in_time = kxtest::until([&] { return stopped.load(); }, 10s);
    sending = false;
    host.join();
    EXPECT_TRUE(in_time);
    if (!in_time) {
        stopper.detach();  // hung: the test has failed; do not hang with it
        return;
    }
    stopper.join();
}

// A board thread leaves the processor it shares with its program for another of those it
// may run on; what it may run on stays as it was, and with no other it stays.
TEST(LeaveProcessor, MovesToAnotherAndKeepsWhereTheThreadMayRun) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            cpus.push_back(c);
        }
    }
    if (cpus.size() < 2) {
        GTEST_SKIP() << "one processor only";
    }
    std::thread([&] {
        for (const size_t n : {size_t{2}, size_t{1}}) {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (size_t i = 0; i < n; ++i) {
                CPU_SET(cpus[i], &mask);
            }
            ASSERT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
            const int cpu = ::sched_getcpu();
            EXPECT_EQ(kxemu::leave_processor(static_cast<uint32_t>(cpu) + 1), n > 1) << n;
            if (n > 1) {
                EXPECT_NE(::sched_getcpu(), cpu);
            } else {
                EXPECT_EQ(::sched_getcpu(), cpu);
            }
            cpu_set_t after;
            ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
            EXPECT_TRUE(CPU_EQUAL(&after, &mask)) << n;
        }
    }).join();
}

}  // namespace
