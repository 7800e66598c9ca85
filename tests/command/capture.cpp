#include "capture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "kxcmd.h"
#include "kxcmd_state.h"
#include "library_state.hpp"
#include "platform/dosfile.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace kxtest {

void FreshLibraries::SetUp() {
    ::unsetenv("KX2401");
    reset_board_globals();
    kxout = 0;
    kxmode = 0;
}

void FreshLibraries::TearDown() {
    ::unsetenv("KX2401");
}

std::string hex(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string scratch_path(const std::string& suffix) {
    return unique_image_path() + suffix;
}

std::string emitted(const std::function<void()>& emit) {
    const std::string path = scratch_path(".out");
    const int16_t h = dos_creat(path.c_str(), DOS_BINARY);
    if (h <= 0) {
        return "cannot create " + path;
    }
    kxsink(h);
    emit();
    dos_close(h);
    std::string bytes = read_file(path);
    std::remove(path.c_str());
    return bytes;
}

namespace {

// Reads what is left in a pipe whose writer has gone.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return s;
}

}  // namespace

ChildResult in_child(const std::function<void()>& body, std::chrono::milliseconds timeout) {
    // Pipes, not files: a body may limit the size of the files it writes.
    int out[2], err[2];
    ChildResult r;
    if (::pipe2(out, O_NONBLOCK) != 0 || ::pipe2(err, O_NONBLOCK) != 0) {
        return r;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        body();
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (done == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    return r;
}

}  // namespace kxtest
