// The FIFO protocol under load: the host side through the library's routines (kx_buff,
// kx_str, kx_byte, kx_get, kx_gerr) on the main thread, the board side through
// Board::poll on a thread of its own, both stalling at random. Every byte of the three
// streams must arrive once and in order. KX_STRESS_BYTES sets the command stream's
// length (the two board-to-host streams carry half as much each).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stop_token>
#include <thread>

#include "kx.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"
#include "util.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One direction's bytes: the same seed gives the same stream on both sides.
class Stream {
  public:
    explicit Stream(unsigned seed) : gen_(seed) {}
    uint8_t next() {
        if (left_ == 0) {
            word_ = gen_();
            left_ = 4;
        }
        --left_;
        const uint8_t b = static_cast<uint8_t>(word_);
        word_ >>= 8;
        return b;
    }

  private:
    std::mt19937 gen_;
    uint32_t word_ = 0;
    int left_ = 0;
};

// A stall now and then: mostly none, sometimes a yield, rarely a sleep.
void maybe_stall(std::mt19937& rng) {
    const uint32_t r = rng() % 4096;
    if (r < 8) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    } else if (r < 64) {
        std::this_thread::yield();
    }
}

// Checks the command stream as the board carries it out.
class CheckingFirmware final : public kxemu::Firmware {
  public:
    size_t feed(std::span<const uint8_t> bytes, kxemu::BoardIo&) override {
        for (const uint8_t b : bytes) {
            if (b != expected_.next() && wrong == 0) {
                first_wrong = fed;
                ++wrong;
            }
            ++fed;
        }
        return bytes.size();
    }
    void cold_reset(kxemu::BoardIo&) override {}
    void warm_reset(kxemu::BoardIo&) override {}

    uint64_t fed = 0;
    uint64_t wrong = 0;
    uint64_t first_wrong = 0;

  private:
    Stream expected_{1};
};

#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kDefaultBytes = 1'000'000;  // every access costs many times more there
#else
constexpr uint64_t kDefaultBytes = 4'000'000;
#endif

uint64_t stress_bytes() {
    const char* env = std::getenv("KX_STRESS_BYTES");
    return env != nullptr && *env != '\0' ? std::strtoull(env, nullptr, 10) : kDefaultBytes;
}

TEST(FifoStress, EveryByteArrivesOnceAndInOrderBothWays) {
    const uint64_t cmd_total = stress_bytes();
    const uint64_t out_total = cmd_total / 2;  // each of readback and error

    kxtest::TestMachine m;
    kxtest::reset_board_globals();
    ::setenv("KX2401", "0xD000", 1);
    ASSERT_EQ(kx_init(), 1);
    ::unsetenv("KX2401");
    kx_err(1);
    auto owned = std::make_unique<CheckingFirmware>();
    CheckingFirmware& fw = *owned;
    m.board().set_firmware(std::move(owned));

    // How far the host has read each board-to-host stream; the board keeps at most a
    // window ahead of it, so no report is ever held back for lack of room in the board.
    std::atomic<uint64_t> host_got[2] = {0, 0};
    // A jthread: however the test leaves, also through a failed ASSERT below, the board's
    // thread is stopped and joined first, so the failure is reported, not an abort.
    std::jthread board_side([&](std::stop_token stop) {
        std::mt19937 rng(7);
        Stream out[2] = {Stream(2), Stream(3)};
        uint64_t made[2] = {0, 0};
        std::vector<uint8_t> chunk;
        while (!stop.stop_requested()) {
            m.board().poll();
            for (int i = 0; i < 2; ++i) {
                if (made[i] == out_total ||
                    made[i] - host_got[i].load(std::memory_order_acquire) > 4096) {
                    continue;
                }
                chunk.resize(std::min<uint64_t>(1 + rng() % 300, out_total - made[i]));
                for (uint8_t& b : chunk) {
                    b = out[i].next();
                }
                if (i == 0) {
                    m.board().readback(chunk);
                } else {
                    m.board().report_text(std::string_view(
                        reinterpret_cast<const char*>(chunk.data()), chunk.size()));
                }
                made[i] += chunk.size();
            }
            maybe_stall(rng);
        }
    });

    std::mt19937 rng(11);
    Stream cmd(1);
    Stream expected[2] = {Stream(2), Stream(3)};
    uint64_t sent = 0, got[2] = {0, 0}, wrong[2] = {0, 0};
    static char buf[16384 + 1];
    static unsigned char in[16384];
    const uint16_t counts[] = {1, 3, 12, 255, 256, 1000, 16384};
    const auto deadline = Clock::now() + 600s;
    while ((sent < cmd_total || got[0] < out_total || got[1] < out_total) &&
           Clock::now() < deadline) {
        if (sent < cmd_total) {
            const uint32_t how = rng() % 8;
            const uint64_t n =
                std::min<uint64_t>(how == 0 ? 1 : 1 + rng() % 4096, cmd_total - sent);
            for (uint64_t i = 0; i < n; ++i) {
                buf[i] = static_cast<char>(cmd.next());
            }
            if (how == 0) {
                kx_byte(static_cast<int16_t>(static_cast<uint8_t>(buf[0]) | 0x7F00));
            } else if (how == 1) {
                // kx_str up to the first NUL, kx_buff for the rest
                buf[n] = '\0';
                const size_t text = std::strlen(buf);
                kx_str(buf);
                kx_buff(buf + text, static_cast<uint16_t>(n - text));
            } else {
                kx_buff(buf, static_cast<uint16_t>(n));
            }
            sent += n;
        }
        for (int i = 0; i < 2; ++i) {
            const uint16_t count = counts[rng() % std::size(counts)];
            const int16_t n = i == 0 ? kx_get(in, count) : kx_gerr(in, count);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, count);
            for (int16_t k = 0; k < n; ++k) {
                wrong[i] += in[k] != expected[i].next();
            }
            got[i] += static_cast<uint64_t>(n);
            host_got[i].store(got[i], std::memory_order_release);
        }
        maybe_stall(rng);
    }
    while (!kx_empty() && Clock::now() < deadline) {
    }
    board_side.request_stop();
    board_side.join();
    m.board().poll();

    EXPECT_LT(Clock::now(), deadline) << "the streams did not complete";
    EXPECT_EQ(sent, cmd_total);
    EXPECT_EQ(fw.fed, cmd_total);
    EXPECT_EQ(fw.wrong, 0u) << "first wrong command byte: " << fw.first_wrong;
    EXPECT_EQ(got[0], out_total);
    EXPECT_EQ(got[1], out_total);
    EXPECT_EQ(wrong[0], 0u);
    EXPECT_EQ(wrong[1], 0u);
}

}  // namespace
