// The board's half of the sleep and wake protocol (platform/image_wake.h): a board with
// nothing to do sleeps on its word in the image until a program's write wakes it, and
// after a store a program may wait for it wakes the programs that said they sleep.
#include <algorithm>
#include <atomic>
#include <thread>

#include "emu/board.hpp"
#include "platform/image_wake.h"

namespace kxemu {

namespace {

// Nothing to do at a time: the rest ends only when a program writes, or at this.
constexpr auto kLongRest = std::chrono::seconds(1);
// Something due soon (a pause's end, a report, a code held behind a text): looked at
// this often.
constexpr auto kShortRest = std::chrono::milliseconds(1);

}  // namespace

void Board::tell(uint32_t offset, uint8_t value) {
    store(offset, value);
    told_ = true;
}

void Board::wake_hosts() {
    if (words_ == nullptr) {
        return;
    }
    // The store the program waits for came first; a program that said it sleeps after
    // this look finds it when it looks once more before sleeping.
    if (kximage::load_word_after_stores(&words_->host_sleeps) != 0) {
        kximage::wake_all(&words_->host_wake);
    }
}

uint32_t Board::say_cpu() {
    if (words_ == nullptr) {
        return 0;
    }
    const uint32_t cpu = kximage::this_cpu();
    kximage::say_cpu(&words_->board_cpu, cpu);
    return cpu;
}

bool Board::host_runs_on(uint32_t cpu) const {
    return words_ != nullptr && kximage::runs_here(&words_->host_cpu, cpu);
}

std::chrono::nanoseconds Board::may_rest() const {
    if (row_request_ || !outgoing_[0].empty() || !outgoing_[1].empty()) {
        return kShortRest;
    }
    if (pending_start_ != pending_.size()) {
        const Clock::time_point until = firmware_->paused_until();
        const auto left = until - Clock::now();
        return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), kLongRest);
    }
    return kLongRest;
}

bool Board::rest(std::chrono::nanoseconds timeout, const std::atomic<bool>& stop) {
    if (words_ == nullptr) {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(timeout, kShortRest));
        return false;
    }
    std::atomic_ref<uint32_t> sleeps(words_->board_sleeps);
    const uint32_t seen = kximage::load_word(&words_->board_wake);
    sleeps.exchange(1, std::memory_order_seq_cst);
    // A program looks at the word without a fence after its write: a write made while the
    // board was saying it sleeps may not have seen it. Such a write is visible within far
    // less than the first short sleep, and the look after it finds it; from then on every
    // write sees the word.
    bool busy = stop.load(std::memory_order_acquire) || poll();
    if (!busy) {
        const auto first = std::min(timeout, std::chrono::nanoseconds(kShortRest));
        kximage::sleep_on(&words_->board_wake, seen, static_cast<long>(first.count()));
        if (kximage::load_word(&words_->board_wake) == seen && timeout > first) {
            busy = stop.load(std::memory_order_acquire) || poll();
            if (!busy) {
                kximage::sleep_on(&words_->board_wake, seen,
                                  static_cast<long>((timeout - first).count()));
            }
        }
    }
    sleeps.store(0, std::memory_order_release);
    return busy;
}

void Board::wake() {
    if (words_ != nullptr) {
        kximage::wake_all(&words_->board_wake);
    }
}

}  // namespace kxemu
