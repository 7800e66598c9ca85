// The bus can vanish here, which a PC's bus never does: kxboard ends, or its image is
// removed, replaced or truncated. A program waiting on such a board would spin forever,
// and a read of a truncated image would kill it with SIGBUS. So the bus looks now and
// then, from the reads themselves (every kReadsPerLook reads, at most kLookEvery) and from
// every wait (bus_wait.cpp), and ends the program with one line and exit status -1, the
// terminal put back first.
#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_state.h"
#include "platform/console.h"
#include "platform/image_lock.h"

namespace bus {
// Set by the SIGBUS handler once it has put anonymous memory where the image was.
volatile sig_atomic_t truncated = 0;

namespace {

constexpr long kLookEveryMs = 200;
// A kxboard stops once its image is removed or replaced, and when it stops it removes
// its image: so a gone image waits this long for its kxboard to end.
constexpr int kOwnerGraceMs = 1000;

struct sigaction before {};
long last_look_ms = 0;

long now_ms() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A fault inside the image's mapping means the file shrank under it: map zeros there so
// the access completes, and have the next access end the program. Any other SIGBUS takes
// the course it would have taken without the bus.
void on_sigbus(int sig, siginfo_t* info, void* context) {
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    if (info->si_code > 0 && state.image != nullptr && at >= state.image &&
        at < state.image + state.size) {
        ::mmap(state.image, state.size, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        // What is read there from now on is an empty slot's 0xFF, never an answer: a
        // reset flag that reads 0 would look finished, a pointer that reads 0 like room.
        std::memset(state.image, 0xFF, state.size);
        truncated = 1;
        // Every access out of line from now on, where it is noticed.
        last.length = 0;
        last.window = 0;
        reads_left = 1;
        return;
    }
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(sig, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
        return;
    }
    con_restore();
    ::signal(SIGBUS, SIG_DFL);
    if (info->si_code <= 0) {
        ::raise(SIGBUS);  // sent, not a fault: send it again, now to the default
    }
    // A fault: it happens again on return, now with the default action.
}

// Whether the kxboard that made the image has ended: it holds the image's lock for its
// whole life, and the kernel drops it when the kxboard ends, however it ends.
bool owner_ended() {
    return state.fd >= 0 && kximage::image_holder(state.fd) == kximage::Holder::None;
}

// Whether the image's file is shorter than the mapping, wherever its path now leads.
bool shrunk() {
    struct stat st {};
    return state.fd >= 0 && ::fstat(state.fd, &st) == 0 &&
           static_cast<uint64_t>(st.st_size) < state.size;
}

[[noreturn]] void gone(const char* why) {
    // From here on the bus is empty, should anything on the way out touch it.
    unsigned long addr = 0;
    const bool board = board_address(addr);
    state.count = 0;
    state.last = -1;
    last = Quick{};
    con_restore();
    std::fflush(stdout);
    // At a terminal the program may have left the cursor after a prompt: start afresh.
    if (::isatty(2)) {
        std::fputc('\n', stderr);
    }
    if (board) {
        std::fprintf(stderr, "%s: the board at 0x%lx went away (%s)\n",
                     program_invocation_short_name, addr, why);
    } else {
        std::fprintf(stderr, "%s: the board went away (%s)\n", program_invocation_short_name, why);
    }
    std::exit(-1);
}

}  // namespace

void watch_start() {
    truncated = 0;
    last_look_ms = now_ms();
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &before);
}

void watch_look() {
    reads_left = kReadsPerLook;
    if (truncated) {
        gone("its image was truncated");
    }
    if (state.image == nullptr || state.path.empty()) {
        return;  // no bus, or one that cannot go away (physical memory)
    }
    const long now = now_ms();
    if (now - last_look_ms < kLookEveryMs) {
        return;
    }
    last_look_ms = now;
    if (shrunk()) {
        gone("its image was truncated");
    }
    if (owner_ended()) {
        gone("its kxboard ended");
    }
    struct stat st {};
    const char* why = nullptr;
    if (::lstat(state.path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return;  // cannot tell now; the next look tries again
        }
        why = "its image was removed";
    } else if (st.st_dev != state.dev || st.st_ino != state.ino) {
        why = "its image was replaced";
    } else if (static_cast<uint64_t>(st.st_size) < state.size) {
        why = "its image was truncated";
    }
    if (why == nullptr) {
        return;
    }
    // Whether kxboard was stopped (it then removes its image) or its image was taken
    // from it (it then stops), the line says its kxboard ended, once it has.
    for (int i = 0; i < kOwnerGraceMs / 5; ++i) {
        if (owner_ended()) {
            gone("its kxboard ended");
        }
        const struct timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    gone(why);
}

}  // namespace bus
