// kxboard's run: it waits for a stop request, or the command's end, and meanwhile looks
// a few times a second whether the image is still there.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "session.hpp"

namespace {

using namespace std::chrono_literals;

// How often kxboard looks whether its image is still at its path, whole.
constexpr auto kImageCheck = 100ms;

// The exit status a shell shows for a waited-for process.
int exit_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

const char* what_became(kxemu::ImageState s) {
    switch (s) {
        case kxemu::ImageState::Removed:
            return "was removed";
        case kxemu::ImageState::Replaced:
            return "was replaced by another file";
        case kxemu::ImageState::Truncated:
            return "was truncated";
        case kxemu::ImageState::Intact:
            break;
    }
    return "is intact";
}

}  // namespace

// A board in a stand-in for physical memory cannot give row access, and the image tool
// that asked for it waits for it in vain: said once, when the first one asks.
void Session::tell_row_refusal() {
    if (!options_.physical || told_rows_) {
        return;
    }
    for (size_t i = 0; i < machine_->board_count(); ++i) {
        if (machine_->board(i).row_refusals() != 0) {
            told_rows_ = true;
            std::fprintf(stderr,
                         "kxboard: row access (picload, picsave) needs the card's own hardware; "
                         "a board in a stand-in for physical memory cannot give it, so the "
                         "program that asked waits in vain\n");
            return;
        }
    }
}

// Until a stop request, or the command's end. Once the image is gone no program can reach
// the board, so the board stops (the command, if any, is left to end by itself).
void Session::run() {
    if (replaying() && !options_.view) {
        return;  // the picture is ready
    }
    const bool command = with_command();
    auto next_check = kxemu::Clock::now() + kImageCheck;
    while (command ? child_ > 0 : !stop_ && image_ == kxemu::ImageState::Intact) {
        const int sig = signals_.wait(kImageCheck);
        if (StopSignals::stops(sig)) {
            stop_ = true;
            if (sig == SIGTERM && child_ > 0) {
                ::kill(child_, SIGTERM);
            }
        }
        watch_timeout();
        int st = 0;
        if (child_ > 0 && ::waitpid(child_, &st, WNOHANG) == child_) {
            child_ = -1;
            status_ = exit_status(st);
        }
        if (image_ == kxemu::ImageState::Intact && kxemu::Clock::now() >= next_check) {
            next_check = kxemu::Clock::now() + kImageCheck;
            tell_row_refusal();
            image_ = machine_->image_state();
            if (image_ != kxemu::ImageState::Intact) {
                runner_.reset();
                std::fprintf(stderr, "kxboard: the image %s %s; the board stops\n",
                             options_.image.c_str(), what_became(image_));
            }
        }
    }
}
