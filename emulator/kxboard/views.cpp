#include "views.hpp"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The SIGUSR1 handler only posts this; the server thread does the writing.
sem_t requests;
std::atomic<bool> stopping{false};

void on_request(int) {
    ::sem_post(&requests);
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
        trace_ = std::fopen(options_.trace_file.c_str(), "w");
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
        if (trace_ != nullptr) {
            fc.trace = [this, i](std::string_view line) { trace(i, line); };
        }
        auto firmware = kxemu::make_kx_firmware(fc);
        firmware_.push_back(firmware.get());
        machine.board(i).set_firmware(std::move(firmware));
    }
}

void Views::trace(size_t board, std::string_view line) {
    std::fprintf(trace_, "%s%.*s\n", prefixes_[board].c_str(), static_cast<int>(line.size()),
                 line.data());
}

void Views::serve_requests() {
    if (options_.snapshot.empty() || server_.joinable()) {
        return;
    }
    ::sem_init(&requests, 0, 0);
    server_ = std::thread([this] {
        for (;;) {
            while (::sem_wait(&requests) != 0 && errno == EINTR) {
            }
            if (stopping.load()) {
                return;
            }
            std::string error;
            if (!snapshot(error)) {
                std::fprintf(stderr, "kxboard: %s\n", error.c_str());
            }
        }
    });
    struct sigaction sa {};
    sa.sa_handler = on_request;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, nullptr);
}

void Views::stop_serving() {
    if (server_.joinable()) {
        ::signal(SIGUSR1, SIG_IGN);
        stopping.store(true);
        ::sem_post(&requests);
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
