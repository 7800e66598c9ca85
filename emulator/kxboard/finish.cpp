// kxboard's finish: the boards stop, the last picture is written, the image removed, and
// the files kxboard wrote are closed. Each step is one function, taken in this order.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "session.hpp"

using namespace std::chrono_literals;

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

// The boards' threads stop; what is still in a command FIFO is taken, unless the image
// is gone. After a command, up to 60 s for what it left, unless a stop request came.
void Session::stop_boards() {
    runner_.reset();
    if (image_ != kxemu::ImageState::Intact) {
        return;
    }
    if (!with_command()) {
        machine_->settle(0ms);  // takes what is still in the command FIFO
    } else if (!stop_ &&
               !machine_->settle(60s, [&] { return StopSignals::stops(signals_.wait(0ms)); })) {
        // What the command left in the command FIFO is still the board's to take.
        std::fprintf(stderr, "kxboard: the board had not carried out everything after 60 s\n");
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
