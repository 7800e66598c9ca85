// The FIFO routines against the in-process board, which the test drives by hand with
// Board::poll, so every pointer is where the test put it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "deadline.hpp"
#include "kx.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"
#include "util.hpp"

namespace {

using namespace kximage::comm;
using namespace std::chrono_literals;

class Fifo : public ::testing::Test {
  protected:
    void SetUp() override {
        kxtest::reset_board_globals();
        ::setenv("KX2401", "0xD000", 1);
        ASSERT_EQ(kx_init(), 1);
        board().set_recording(true);
    }
    void TearDown() override { ::unsetenv("KX2401"); }

    kxemu::Board& board() { return m_.board(); }
    std::array<uint8_t, kximage::kCommSize> area() {
        std::array<uint8_t, kximage::kCommSize> a{};
        for (uint32_t i = 0; i < a.size(); ++i) {
            a[i] = board().load(i);
        }
        return a;
    }
    std::string received() {
        const auto r = board().received();
        return {r.begin(), r.end()};
    }

    kxtest::TestMachine m_;
};

struct Writer {
    const char* name;
    std::function<void()> send_ab;  // sends "ab"
    friend void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }
};

class FifoWriters : public Fifo, public ::testing::WithParamInterface<Writer> {};

TEST_P(FifoWriters, WrapFromOffset255ToOffset0) {
    board().store(kCmdWrite, 255);
    board().store(kCmdRead, 255);
    GetParam().send_ab();
    EXPECT_EQ(board().load(kCmdFifo + 255), 'a');
    EXPECT_EQ(board().load(kCmdFifo + 0), 'b');
    EXPECT_EQ(board().load(kCmdWrite), 1);
    EXPECT_EQ(board().load(kCmdRead), 255);  // the writer never moves the board's pointer
    board().poll();
    EXPECT_EQ(received(), "ab");
    EXPECT_EQ(board().load(kCmdRead), 1);
}

INSTANTIATE_TEST_SUITE_P(All, FifoWriters,
                         ::testing::Values(Writer{"kx_buff", [] { kx_buff("abc", 2); }},
                                           Writer{"kx_str", [] { kx_str("ab"); }},
                                           Writer{"kx_byte",
                                                  [] {
                                                      kx_byte('a' | 0x100);  // low 8 bits only
                                                      kx_byte('b');
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

// 255 queued bytes fill the ring. The next byte waits for the board to take one, and only
// then lands at ring offset 255.
TEST_F(Fifo, WriterHeldAtAFullRingUntilTheBoardTakesAByte) {
    std::string first(255, '\0');
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<char>(i);
    }
    kx_buff(first.data(), static_cast<uint16_t>(first.size()));
    ASSERT_EQ(board().load(kCmdWrite), 255);
    ASSERT_EQ(board().load(kCmdRead), 0);
    board().store(kCmdFifo + 255, 0x55);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        kx_byte(0xAA);
        done.store(true);
    });
    // Give the writer ample time to go wrong; it must still be waiting.
    EXPECT_FALSE(kxtest::until([&] { return done.load(); }, 100ms));
    EXPECT_EQ(board().load(kCmdFifo + 255), 0x55);
    EXPECT_EQ(board().load(kCmdWrite), 255);

    board().poll();  // takes all 255
    EXPECT_TRUE(kxtest::until([&] { return done.load(); }, 10s));
    writer.join();
    EXPECT_EQ(board().load(kCmdFifo + 255), 0xAA);
    EXPECT_EQ(board().load(kCmdWrite), 0);
    board().poll();
    EXPECT_EQ(received(), first + '\xAA');
}

TEST_F(Fifo, EmptyWritesTouchNothing) {
    board().store(kCmdWrite, 17);
    board().store(kCmdRead, 17);
    const auto before = area();
    kx_str("");
    kx_buff("never", 0);
    EXPECT_EQ(area(), before);
}

struct Reader {
    const char* name;
    int16_t (*read)(unsigned char*, uint16_t);
    uint32_t ring, write, read_ptr;
    friend void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }
};

class FifoReaders : public Fifo, public ::testing::WithParamInterface<Reader> {
  protected:
    // The board's side: store n bytes from the ring position at the write pointer on,
    // then advance the pointer. Byte i is first + i.
    void queue(uint8_t n, uint8_t first) {
        const Reader& r = GetParam();
        uint8_t w = board().load(r.write);
        for (uint8_t i = 0; i < n; ++i) {
            board().store(r.ring + w++, static_cast<uint8_t>(first + i));
        }
        board().store(r.write, w);
    }
    void set_pointers(uint8_t at) {
        board().store(GetParam().write, at);
        board().store(GetParam().read_ptr, at);
    }
};

TEST_P(FifoReaders, EmptyGivesZeroAndMovesNothing) {
    set_pointers(99);
    const auto before = area();
    unsigned char buf[16] = {};
    EXPECT_EQ(GetParam().read(buf, 16), 0);
    EXPECT_EQ(area(), before);
}

TEST_P(FifoReaders, TakesWhatIsQueuedUpToTheCount) {
    set_pointers(254);  // the three bytes lie across the ring's wrap
    queue(3, 'x');
    unsigned char buf[12] = {};
    EXPECT_EQ(GetParam().read(buf, 12), 3);
    EXPECT_EQ(std::string(buf, buf + 3), "xyz");
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(board().load(GetParam().read_ptr), 1);

    queue(10, 'a');
    EXPECT_EQ(GetParam().read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, buf + 4), "abcd");
    EXPECT_EQ(GetParam().read(buf, 0), 0);
    EXPECT_EQ(GetParam().read(buf, 12), 6);
    EXPECT_EQ(std::string(buf, buf + 6), "efghij");
}

TEST_P(FifoReaders, ACountLargerThanTheRingDrainsIt) {
    set_pointers(128);
    queue(255, 1);  // full
    static unsigned char buf[16384];
    EXPECT_EQ(GetParam().read(buf, sizeof buf), 255);
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(buf[i], static_cast<uint8_t>(1 + i)) << i;
    }
    EXPECT_EQ(board().load(GetParam().read_ptr), 127);
    EXPECT_EQ(GetParam().read(buf, sizeof buf), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, FifoReaders,
                         ::testing::Values(Reader{"kx_get", kx_get, kRbFifo, kRbWrite, kRbRead},
                                           Reader{"kx_gerr", kx_gerr, kErrFifo, kErrWrite,
                                                  kErrRead}),
                         [](const auto& info) { return std::string(info.param.name); });

// Replies and reports written by the board itself reach the right reader.
TEST_F(Fifo, ReadersGetWhatTheBoardSaid) {
    board().store(kErrEnable, 1);
    board().readback(std::vector<uint8_t>{'o', 'k'});
    board().report_error(7);  // (a code right behind a text would wait a little)
    board().report_text("E1");
    board().poll();
    unsigned char buf[8] = {};
    EXPECT_EQ(kx_get(buf, 8), 2);
    EXPECT_EQ(std::string(buf, buf + 2), "ok");
    EXPECT_EQ(kx_gerr(buf, 8), 3);
    EXPECT_EQ(std::string(buf, buf + 3),
              "\x07"
              "E1");
}

TEST_F(Fifo, EmptyUntilTheBoardHasTakenEveryByte) {
    EXPECT_EQ(kx_empty(), 1);
    kx_byte('q');
    EXPECT_EQ(kx_empty(), 0);
    kx_str("rs");
    EXPECT_EQ(kx_empty(), 0);
    board().poll();
    EXPECT_EQ(kx_empty(), 1);
    EXPECT_EQ(received(), "qrs");
}

}  // namespace
