// Waits that give the processor back (platform/bus_wait.h), and the host's half of the
// sleep and wake protocol of platform/image_wake.h: waking a board that sleeps.
#include "platform/bus_wait.h"

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "bus_state.h"
#include "platform/image_wake.h"
#include "platform/machine_image.h"

namespace bus {

uint32_t no_sleeper = 0;

namespace {

// A board that is busy answers within a few microseconds, one that was preempted within
// its time slice: so long a wait only spins. Past kYieldAfterNs the spin yields between
// its looks, so that a board sharing this processor gets it; a board that last ran on
// this processor gets it at once.
constexpr long kSpinNs = 200'000;
constexpr long kYieldAfterNs = 20'000;
// A sleep on the board's word lasts at most this long, so that a board that went away
// without a word is still noticed (the watch looks at most every 200 ms).
constexpr long kSleepNs = 100'000'000;
// Without a word to sleep on: sleeps from the first length, doubled up to the last. A
// wake-up a millisecond costs about two per cent of a core and keeps the latency to go
// on within a millisecond.
constexpr long kPollFirstNs = 50'000;
constexpr long kPollLastNs = 1'000'000;
// A wait this long says so, once.
constexpr long kSayAfterNs = 2'000'000'000;

long now_ns() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

const Device* waited_on() {
    return state.last >= 0 ? &state.devices[state.last] : nullptr;
}

void say_still_waiting(const char* what) {
    // At a terminal the program may have left the cursor after a prompt.
    std::fflush(stdout);
    if (::isatty(2)) {
        std::fputc('\n', stderr);
    }
    unsigned long addr = 0;
    if (board_address(addr)) {
        std::fprintf(stderr, "%s: still waiting for the board at 0x%lx %s; Ctrl-C gives up\n",
                     program_invocation_short_name, addr, what);
    } else {
        std::fprintf(stderr, "%s: still waiting for the board %s; Ctrl-C gives up\n",
                     program_invocation_short_name, what);
    }
}

// One sleep of the wait: on the board's word until it says something changed, or a
// short one where the board has no word.
void sleep_once(bus_done done, uintptr_t arg, long& poll_ns) {
    const Device* d = waited_on();
    if (d == nullptr || d->entry == nullptr) {
        const struct timespec t = {0, poll_ns};
        ::nanosleep(&t, nullptr);
        poll_ns = std::min(poll_ns * 2, kPollLastNs);
        return;
    }
    std::atomic_ref<uint32_t> sleepers(d->entry->host_sleeps);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = kximage::load_word(&d->entry->host_wake);
    if (done(arg) == 0) {
        kximage::sleep_on(&d->entry->host_wake, seen, kSleepNs);
    }
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// Says where this program runs, and whether the board it waits for last ran here: then
// the board waits for this processor (image_wake.h).
bool board_runs_here() {
    const Device* d = waited_on();
    if (d == nullptr || d->entry == nullptr) {
        return false;
    }
    const uint32_t cpu = kximage::this_cpu();
    kximage::say_cpu(&d->entry->host_cpu, cpu);
    return kximage::runs_here(&d->entry->board_cpu, cpu);
}

}  // namespace

void wake_device(const Device& d) {
    if (d.entry != nullptr &&
        std::atomic_ref<uint32_t>(*d.board_sleeps).exchange(0, std::memory_order_seq_cst) != 0) {
        kximage::wake_all(&d.entry->board_wake);
    }
}

void wake_board() {
    if (state.last >= 0) {
        wake_device(state.devices[state.last]);
    }
}

void attach_waits(Device& d, kximage::Device& entry) {
    d.board_sleeps = &entry.board_sleeps;
    d.entry = &entry;
    d.wake_from = kximage::comm::kCmdWrite;
}

}  // namespace bus

void bus_wait(bus_done done, uintptr_t arg, const char* what) {
    if (done(arg) != 0) {
        return;
    }
    const long start = bus::now_ns();
    long now = start;
    while (now - start < bus::kSpinNs) {
        // Where the board shares this processor, it gets it.
        if (bus::board_runs_here() || now - start >= bus::kYieldAfterNs) {
            sched_yield();
        }
        for (int i = 0; i < 16; ++i) {
            if (done(arg) != 0) {
                return;
            }
            bus::relax();
        }
        now = bus::now_ns();
    }
    bool said = false;
    long poll_ns = bus::kPollFirstNs;
    for (;;) {
        if (!said && now - start >= bus::kSayAfterNs) {
            bus::say_still_waiting(what);
            said = true;
        }
        bus::sleep_once(done, arg, poll_ns);
        bus::watch_look();
        if (done(arg) != 0) {
            return;
        }
        now = bus::now_ns();
    }
}
