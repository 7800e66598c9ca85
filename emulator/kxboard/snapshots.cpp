#include "snapshots.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "emu/output_file.hpp"

namespace {

// SIGUSR1 is blocked in every thread of kxboard and taken by the server thread alone,
// with sigwait: a request is then never lost in a thread blocked in a system call. The
// command kxboard runs starts with kxboard's own mask from before (Command::start).
sigset_t request_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

Snapshots::~Snapshots() {
    stop_serving();
}

bool Snapshots::open(std::string& error) {
    return path_.empty() || kxemu::output_writable(path_, error);
}

void Snapshots::serve_requests(const kxemu::KxFirmware& firmware, kxemu::BoardIo& board) {
    firmware_ = &firmware;
    board_ = &board;
    if (path_.empty() || server_.joinable()) {
        return;
    }
    const sigset_t set = request_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the threads started later
    server_ = std::thread([this, set] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0 || stopping_.load()) {
                return;
            }
            std::string error;
            if (!write(error)) {
                std::fprintf(stderr, "kxboard: %s\n", error.c_str());
            }
        }
    });
}

void Snapshots::stop_serving() {
    if (server_.joinable()) {
        stopping_.store(true);
        ::pthread_kill(server_.native_handle(), SIGUSR1);
        server_.join();
    }
}

bool Snapshots::finish(std::string& error) {
    stop_serving();
    return write(error);
}

bool Snapshots::write(std::string& error) {
    if (path_.empty() || firmware_ == nullptr) {
        return true;
    }
    return kxemu::write_snapshot(path_, *firmware_, *board_, error);
}
