#include "views.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// SIGUSR1 is blocked in every thread of kxboard and taken by the server thread alone,
// with sigwait: a request is then never lost in a thread blocked in a system call. The
// command kxboard runs starts with kxboard's own mask from before (Command::start).
std::atomic<bool> stopping{false};

sigset_t request_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

// A file that can be created beside path, so a snapshot can be written there later.
bool writable_beside(const std::string& path, std::string& error) {
    std::string probe = path + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

Views::~Views() {
    stop_serving();
    if (trace_ != nullptr && trace_ != stderr) {
        std::fclose(trace_);
    }
}

bool Views::open(std::string& error) {
    if (!options_.snapshot.empty() && !writable_beside(options_.snapshot, error)) {
        return false;
    }
    if (!options_.trace_file.empty()) {
        trace_ = std::fopen(options_.trace_file.c_str(), "we");
        if (trace_ == nullptr) {
            error = "cannot write " + options_.trace_file + ": " + std::strerror(errno);
            return false;
        }
        std::setvbuf(trace_, nullptr, _IOLBF, 0);  // whole lines, as they come
    } else if (options_.trace) {
        trace_ = stderr;
    }
    return true;
}

void Views::install(kxemu::Machine& machine, uint16_t window_width, uint16_t window_height) {
    machine_ = &machine;
    for (size_t i = 0; i < machine.board_count(); ++i) {
        char prefix[16] = "";
        if (machine.board_count() > 1) {
            std::snprintf(prefix, sizeof prefix, "%04X: ", machine.board(i).config().segment);
        }
        prefixes_.emplace_back(prefix);
        kxemu::FirmwareConfig fc;
        fc.window_width = window_width;
        fc.window_height = window_height;
        fc.journal = options_.journal;
        if (trace_ != nullptr) {
            fc.trace = [this, i](std::string_view line) { trace(i, line); };
        }
        auto firmware = kxemu::make_kx_firmware(fc);
        firmware_.push_back(firmware.get());
        machine.board(i).set_firmware(std::move(firmware));
    }
}

// A trace that cannot be written (its reader went away, the disk is full) ends with one
// line; the boards go on.
void Views::trace(size_t board, std::string_view line) {
    if (!tracing_.load(std::memory_order_relaxed)) {
        return;
    }
    const int n = std::fprintf(trace_, "%s%.*s\n", prefixes_[board].c_str(),
                               static_cast<int>(line.size()), line.data());
    if (n < 0 || std::ferror(trace_) != 0) {
        const int e = errno;
        if (tracing_.exchange(false)) {
            std::fprintf(stderr, "kxboard: cannot write the trace (%s); tracing stops\n",
                         std::strerror(e));
        }
    }
}

void Views::serve_requests() {
    if (options_.snapshot.empty() || server_.joinable()) {
        return;
    }
    const sigset_t set = request_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the threads started later
    server_ = std::thread([this, set] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0 || stopping.load()) {
                return;
            }
            std::string error;
            if (!snapshot(error)) {
                std::fprintf(stderr, "kxboard: %s\n", error.c_str());
            }
        }
    });
}

void Views::stop_serving() {
    if (server_.joinable()) {
        stopping.store(true);
        ::pthread_kill(server_.native_handle(), SIGUSR1);
        server_.join();
    }
}
bool Views::finish(std::string& error) {
    stop_serving();
    return snapshot(error);
}

bool Views::snapshot(std::string& error) {
    if (options_.snapshot.empty() || firmware_.empty()) {
        return true;
    }
    return kxemu::write_snapshot(options_.snapshot, *firmware_[0], machine_->board(0), error);
}
