/*
 * Pins the calling thread to one processor and forks children that spin there, so that they
 * compete with it for the same core. The order matters: the affinity mask is saved first, then
 * narrowed before the forks so that the children inherit it, and the destructor puts it back after
 * killing and reaping them.
 */
#include "busy_load.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kxtest {

namespace {

constexpr time_t kLongestLoad = 60;  // seconds: a busy process left behind ends by itself

[[noreturn]] void spin(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test
    // A parent that died before the prctl call sends no signal any more, so a changed parent has
    // to be noticed here.
    if (::getppid() != parent) {
        ::_exit(0);
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= kLongestLoad) {
            ::_exit(0);
        }
    }
}

}  // namespace

BusyLoad::BusyLoad(int processes) {
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
        return;
    }
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &saved_)) {
            cpu_ = c;  // the last one allowed: the first is where most else runs
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    const pid_t self = ::getpid();
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            spin(self);
        }
        if (pid > 0) {
            busy_.push_back(pid);
        }
    }
}

BusyLoad::~BusyLoad() {
    for (const pid_t pid : busy_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (cpu_ >= 0) {
        ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
}

}  // namespace kxtest
