// The signals that end kxboard's run (SIGINT, SIGTERM, SIGHUP) and the end of its command
// (SIGCHLD) are blocked in every thread and taken by the main thread alone, in its waits,
// so a stop request wakes it at once whatever the boards are doing. SIGPIPE is ignored:
// a trace reader that goes away ends the trace, not kxboard.
#pragma once

#include <signal.h>

#include <chrono>

class StopSignals {
  public:
    // Call first in main, before any thread is started: threads inherit the mask.
    StopSignals();
    // The signal mask as kxboard found it, for the command it runs.
    const sigset_t& original() const { return original_; }
    // Waits up to timeout for one of them; returns it, or 0 when none came.
    int wait(std::chrono::milliseconds timeout);
    // sig is one that ends the run (not the command's end).
    static bool stops(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

  private:
    sigset_t set_{};
    sigset_t original_{};
};
