// The resolution query: the board answers it with six words in the readback FIFO.
#include <sched.h>
#include <time.h>

#include "kx.h"
#include "kx_regs.h"
#include "kxcmd.h"
#include "pic.h"
#include "platform/bus_wait.h"
#include "platform/farmem.h"

namespace {

constexpr int16_t kReplyBytes = 12;
constexpr int16_t kReads = 30;
constexpr long long kSpinNs = 1000000;
// Stale replies: taken until the readback FIFO has stayed empty this long, for at most
// kStaleMostNs in all.
constexpr long long kStaleQuietNs = 100000000;
constexpr long long kStaleMostNs = 1000000000;

long long now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool reply_waiting() {
    return peekb(kx_addr + KX_RB_WP) != peekb(kx_addr + KX_RB_RP);
}

// The pause after the n-th read lasts until bytes wait in the readback FIFO, or n ms
// (at most 20) when none come: a board that answers at once is heard at once, and the
// 29 pauses give a slow one, such as an emulated board on a loaded machine, 0.39 s in
// all before the query is given up. For the first millisecond of each pause it looks
// without a break, since a resting board takes a fraction of that to wake and a program
// that gave the processor away might not get it back soon on a busy machine; then it
// looks between short naps.
void res_wait(int16_t reads) {
    const long long start = now_ns();
    const long long end = start + (reads < 20 ? reads : 20) * 1000000LL;
    for (long long t = start; t < end; t = now_ns()) {
        if (reply_waiting()) {
            return;
        }
        if (t - start >= kSpinNs) {
            const timespec nap{0, 20000};
            ::nanosleep(&nap, nullptr);
        }
    }
}

// Replies to earlier queries nobody collected are no part of the reply: the commands sent
// before (which a program that did not wait may have left in the command FIFO) are let
// through first, then their replies are taken. A board may hold more of them than its
// FIFO has room for and put them in as room frees up: once any were found, they are
// taken until the FIFO has stayed empty for 100 ms (at most a second in all, for a board
// that never stops talking).
void drop_stale_replies() {
    bus_wait(
        [](uintptr_t) { return peekb(kx_addr + KX_CMD_WP) == peekb(kx_addr + KX_CMD_RP) ? 1 : 0; },
        0, "to carry out the commands before the resolution query");
    unsigned char stale[64];
    if (kx_get(stale, sizeof stale) == 0) {
        return;
    }
    const long long start = now_ns();
    long long quiet_from = start;
    for (long long t = start; t - quiet_from < kStaleQuietNs && t - start < kStaleMostNs;
         t = now_ns()) {
        if (kx_get(stale, sizeof stale) != 0) {
            quiet_from = now_ns();
        } else {
            ::sched_yield();
        }
    }
}

int16_t word_at(const unsigned char* bytes, int i) {
    return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

}  // namespace

void (*res_pause)(int16_t reads) = res_wait;

int16_t get_res(res_reply* r) {
    drop_stale_replies();
    kxcx();
    kxdi(0);
    kxhbyte(0x51);
    kxhbyte(0x30);
    unsigned char bytes[kReplyBytes];
    int16_t count = 0;
    int16_t reads = 0;
    while (count < kReplyBytes && reads < kReads) {
        count = static_cast<int16_t>(
            count + kx_get(bytes + count, static_cast<uint16_t>(kReplyBytes - count)));
        ++reads;
        if (count < kReplyBytes && reads < kReads) {
            res_pause(reads);
        }
    }
    if (count != kReplyBytes) {
        return 0;
    }
    r->def_w = word_at(bytes, 0);
    r->def_h = word_at(bytes, 1);
    r->fb_w = word_at(bytes, 2);
    r->fb_h = word_at(bytes, 3);
    r->word4 = word_at(bytes, 4);
    r->word5 = word_at(bytes, 5);
    return 1;
}
