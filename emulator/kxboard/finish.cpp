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

}  // namespace

int Session::finish() {
    stop_boards();
    if (viewer_) {
        viewer_->stop();
    }
    const bool pictured = write_last_picture();
    int status = options_.check.any() ? judge_run() : status_;
    machine_.reset();  // removes the image
    if (record_) {
        record_->finish();  // after the machine, which writes the capture
    }
    if (!with_command()) {
        status = !pictured ? 2 : image_ != kxemu::ImageState::Intact ? 1 : 0;
    }
    return close_capture(status);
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

// A capture that could not be written fully is status 2 when kxboard runs alone; after a
// command, the command's status stands.
int Session::close_capture(int status) {
    if (capture_ != nullptr && std::fclose(capture_) != 0) {
        std::fprintf(stderr, "kxboard: cannot write %s: %s\n", options_.capture.c_str(),
                     std::strerror(errno));
        return with_command() ? status : 2;
    }
    return status;
}
