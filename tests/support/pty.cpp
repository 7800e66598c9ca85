/*
 * Starts a program on an 80 by 24 pseudo-terminal and talks to it through the master end: type()
 * writes keys there, and read_some() appends what comes back to screen_. No thread reads in the
 * background, so output is gathered only inside calls such as the waits and drain(). The waits
 * loop over step(), which also runs tick. Once wait_exit() has reaped the program, status_ is set
 * and the destructor no longer kills or waits for it.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process.hpp"

namespace kxtest {

namespace {

void cloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

Pty::Pty(const std::vector<std::string>& argv, const PtyOptions& options) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
        return;
    }
    cloexec(master_);
    cloexec(slave_);
    ::tcgetattr(slave_, &initial_);
    // Settings are applied before the fork, so the program finds them in place from its start;
    // initial_ includes these changes.
    if (options.raw_output) {
        initial_.c_oflag &= static_cast<tcflag_t>(~OPOST);
    }
    if (options.adjust) {
        options.adjust(initial_);
    }
    ::tcsetattr(slave_, TCSANOW, &initial_);
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(master_);
        const int slave = ::dup(slave_);  // login_tty closes the one it is given
        if (slave < 0 || ::login_tty(slave) != 0) {
            ::_exit(126);
        }
        exec_program(argv, options.unset_env, options.set_env, options.cwd);
    }
}

Pty::~Pty() {
    // login_tty makes the child a session and group leader, so the negative pid reaches its group;
    // the second kill covers a child that has not got that far. Without the pid_ check, a failed
    // openpty would leave -1 here, and the first kill would go to process 1.
    if (pid_ > 0 && status_ < 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) {
        ::close(master_);
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

void Pty::type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t put = ::write(master_, keys.data(), keys.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return;
            }
            read_some(1);  // the program may be waiting for us to take its output
            continue;
        }
        keys.remove_prefix(static_cast<size_t>(put));
    }
}

bool Pty::read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) {
        return false;
    }
    char buf[4096];
    const ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) {
        return false;
    }
    screen_.append(buf, static_cast<size_t>(got));
    return true;
}

void Pty::step(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Polls for at most 1 ms so tick and the condition get regular turns: 250 ms left gives 1, a
    // deadline passed by 7 ms gives 0.
    read_some(static_cast<int>(std::clamp<long long>(left.count(), 0, 1)));
    if (tick) {
        tick();
    }
}

void Pty::drain() {
    while (read_some(0)) {
    }
}

template <class Cond>
bool Pty::wait_until(Cond cond, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        step(end);
    }
    return true;
}

bool Pty::wait_for(std::string_view text, size_t from, std::chrono::milliseconds deadline) {
    return wait_until(
        [&] { return screen_.size() >= from && screen_.find(text, from) != std::string::npos; },
        deadline);
}

bool Pty::wait_key_mode(std::chrono::milliseconds deadline) {
    return wait_until([&] { return (settings().c_lflag & (ECHO | ICANON)) == 0; }, deadline);
}

int Pty::wait_exit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (status_ < 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return -1;
        }
        // Reading while waiting matters: a program blocked on a full terminal could never reach
        // its end.
        step(end);
    }
    // Collects output still buffered in the terminal when the program ended.
    drain();
    return status_;
}

termios Pty::settings() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
}

}  // namespace kxtest
