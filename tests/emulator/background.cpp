/*
 * Forks a program with its standard error on a pipe and its other standard streams on /dev/null.
 * wait_for gathers that pipe into err_ and searches it, while signal and wait act on pid_. Both
 * pid_ and err_fd_ drop to -1 once finished with, which turns later calls into harmless early
 * returns.
 */
#include "background.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "process.hpp"

namespace kxtest {

Background::Background(const std::vector<std::string>& argv) {
    int err[2];
    // Both ends close on exec, but the dup2 copy on descriptor 2 does not carry the flag and stays
    // open in the program.
    if (::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        exec_program(argv, {}, {}, "");
    }
    ::close(err[1]);
    err_fd_ = err[0];
}

Background::~Background() {
    if (pid_ > 0) {
        signal(SIGTERM);
        if (wait(std::chrono::seconds(10)) < 0) {
            ::kill(-pid_, SIGKILL);
            wait(std::chrono::seconds(10));
        }
    }
    if (err_fd_ >= 0) {
        ::close(err_fd_);
    }
}

bool Background::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Searches everything gathered so far, so text split across two reads, or read by an earlier
    // call, is still found.
    while (err_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || err_fd_ < 0) {
            return false;
        }
        pollfd p{err_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(err_fd_, buf, sizeof buf);
        // End of file: later calls can only match what err_ already holds.
        if (n <= 0) {
            ::close(err_fd_);
            err_fd_ = -1;
            return false;
        }
        err_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void Background::signal(int sig) {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

int Background::wait(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the pid may be reused, so signal must not send to it again.
            pid_ = -1;
            // Death by SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling the exit
    }
}

}  // namespace kxtest
