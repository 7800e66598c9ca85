/*
 * Blocks the stop signals and SIGCHLD when constructed, so that they stay pending until wait takes
 * one with sigtimedwait.
 */
#include "stop_signals.hpp"

#include <cerrno>
#include <ctime>

StopSignals::StopSignals() {
    sigemptyset(&set_);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&set_, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &set_, &original_);
    ::signal(SIGPIPE, SIG_IGN);
}

int StopSignals::wait(std::chrono::milliseconds timeout) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // sigtimedwait takes seconds and nanoseconds: 1500 ms gives 1 s and 500 * 1000000 ns.
    const timespec ts{static_cast<time_t>(s.count()),
                      static_cast<long>((timeout - s).count()) * 1000000L};
    for (;;) {
        const int sig = ::sigtimedwait(&set_, nullptr, &ts);
        if (sig > 0) {
            return sig;
        }
        if (errno != EINTR) {
            return 0;  // the time is up
        }
    }
}
