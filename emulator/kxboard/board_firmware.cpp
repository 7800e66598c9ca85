/*
 * Gives each board its firmware and passes the trace lines on to an observer and to a file or
 * standard error. open must pick the stream first, because install hooks up the trace only if a
 * stream or an observer is already set. The boards' threads then call trace; the atomic tracing_,
 * shared with close_trace_file, turns false at the first failed write, so a failure is told once.
 */
#include "board_firmware.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

BoardFirmware::~BoardFirmware() {
    close_trace_file();
}

bool BoardFirmware::close_trace_file() {
    if (trace_ == nullptr || trace_ == stderr) {
        return true;
    }
    const bool closed = std::fclose(trace_) == 0;
    trace_ = nullptr;
    // If trace has already met a failed write, exchange returns false here and no second line is
    // printed; the result below is still false.
    if (!closed && tracing_.exchange(false)) {
        std::fprintf(stderr, "kxboard: cannot write %s: %s\n", options_.trace_file.c_str(),
                     std::strerror(errno));
    }
    return closed && tracing_.load();
}

bool BoardFirmware::open(std::string& error) {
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

void BoardFirmware::install(kxemu::Machine& machine, uint16_t window_width,
                            uint16_t window_height) {
    for (size_t i = 0; i < machine.board_count(); ++i) {
        char prefix[16] = "";
        if (machine.board_count() > 1) {
            std::snprintf(prefix, sizeof prefix, "%04X: ", machine.board(i).config().segment);
        }
        // Pushed in board order, since trace looks the prefix up by index: of two boards, the one
        // at segment 0xC000 gets "C000: ", while a lone board gets an empty one.
        prefixes_.emplace_back(prefix);
        kxemu::FirmwareConfig fc;
        fc.window_width = window_width;
        fc.window_height = window_height;
        fc.journal = options_.journal;
        fc.stop_after = options_.stop_after;
        fc.pauses = options_.pauses;
        if (options_.history) {
            const kxemu::BoardConfig& b = machine.board(i).config();
            histories_.push_back(std::make_unique<kxemu::History>(
                b.width, b.height, options_.history_limit, started_, fc));
            fc.observers.push_back(histories_.back().get());
        }
        if (kxemu::FirmwareObserver* o = events_ ? events_(i) : nullptr) {
            fc.observers.push_back(o);
        }
        if (trace_ != nullptr || observer_) {
            fc.trace = [this, i](std::string_view line) { trace(i, line); };
        }
        auto firmware = kxemu::make_kx_firmware(fc);
        // The move below hands ownership to the board, so this raw pointer must not be used once
        // the board has dropped its firmware.
        firmware_.push_back(firmware.get());
        machine.board(i).set_firmware(std::move(firmware));
    }
}

// A trace that cannot be written (its reader went away, the disk is full) ends with one
// line; the boards go on.
void BoardFirmware::trace(size_t board, std::string_view line) {
    if (observer_) {
        observer_(board, line);
    }
    if (trace_ == nullptr || !tracing_.load(std::memory_order_relaxed)) {
        return;
    }
    char time[32] = "";
    if (options_.trace_time) {
        const std::chrono::duration<double> since = kxemu::Clock::now() - started_;
        std::snprintf(time, sizeof time, "%.6f ", since.count());
    }
    // One call writes the whole line, as stdio locks the stream per call and lines from several
    // boards could otherwise mix. The view need not end in a null, hence the explicit length.
    const int n = std::fprintf(trace_, "%s%s%.*s\n", time, prefixes_[board].c_str(),
                               static_cast<int>(line.size()), line.data());
    if (n < 0 || std::ferror(trace_) != 0) {
        const int e = errno;
        if (tracing_.exchange(false)) {
            std::fprintf(stderr, "kxboard: cannot write the trace (%s); tracing stops\n",
                         std::strerror(e));
        }
    }
}
