// kxboard's finish: the boards stop, the last picture is written, the image removed, and
// the files kxboard wrote are closed. Each step is one function, taken in this order.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "session.hpp"

using namespace std::chrono_literals;

namespace {

// How long a stopped board may still carry out what it was sent.
constexpr auto kStopDrain = 1s;
// The exit status when a capture, trace file or snapshot could not be written whole.
constexpr int kFileNotWritten = 120;

}  // namespace

int Session::finish() {
    stop_boards();
    tell_row_refusal();  // also for what the boards took only now
    if (viewer_) {
        viewer_->stop();
    }
    const bool pictured = write_last_picture();
    int status = options_.check.any() ? judge_run() : status_;
    int capture_error = 0;
    for (size_t i = 0; i < machine_->board_count() && capture_error == 0; ++i) {
        capture_error = machine_->board(i).capture_error();
    }
    machine_.reset();  // removes the image
    if (record_) {
        record_->finish();  // after the machine, which writes the capture
    }
    if (!with_command()) {
        status = image_ != kxemu::ImageState::Intact ? 1 : 0;
    }
    const bool traced = firmware_.close_trace_file();
    const bool captured = close_capture(capture_error);
    // A file asked for that is not whole has a status of its own, where all else went well.
    if (status == 0 && !(pictured && traced && captured)) {
        status = kFileNotWritten;
    }
    return status;
}

// The boards' threads stop; what is still in a command FIFO is carried out, unless the
// image is gone. After a command, up to 60 s for what it left. Once a stop request came
// (before or meanwhile), at most about a second, W pauses cut short; a second request
// ends it at once. The snapshot, the trace and the capture then hold all that was done.
void Session::stop_boards() {
    runner_.reset();
    if (image_ != kxemu::ImageState::Intact) {
        return;
    }
    auto stop_request = [&] { return StopSignals::stops(signals_.wait(0ms)); };
    if (with_command() && !stop_) {
        bool stopped = false;
        if (machine_->settle(60s, [&] { return stopped = stop_request(); })) {
            return;
        }
        if (!stopped) {
            // What the command left in the command FIFO is still the board's to take.
            std::fprintf(stderr, "kxboard: the board had not carried out everything after 60 s\n");
            return;
        }
    }
    if (!machine_->drain(kStopDrain, stop_request)) {
        std::fprintf(stderr,
                     "kxboard: stopped before the board had carried out everything it was sent\n");
    }
}

// The last snapshot; false when it could not be written. A truncated image holds no
// picture any more; a removed or replaced one still does.
bool Session::write_last_picture() {
    std::string error;
    if (image_ == kxemu::ImageState::Truncated || snapshots_.finish(error)) {
        return true;
    }
    std::fprintf(stderr, "kxboard: %s\n", error.c_str());
    return false;
}

// False, with one line, when the capture could not be written whole: a write that failed
// while the boards ran (error), or its last one now.
bool Session::close_capture(int error) {
    // The resets beside it are part of the capture.
    if (resets_ != nullptr) {
        errno = 0;
        const bool failed = std::ferror(resets_) != 0;
        if ((std::fclose(resets_) != 0 || failed) && error == 0) {
            error = errno != 0 ? errno : EIO;
        }
        resets_ = nullptr;
    }
    if (capture_ == nullptr) {
        return true;
    }
    errno = 0;
    if (std::fclose(capture_) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    capture_ = nullptr;
    if (error != 0) {
        std::fprintf(stderr, "kxboard: cannot write %s: %s\n", options_.capture.c_str(),
                     std::strerror(error));
        return false;
    }
    return true;
}
