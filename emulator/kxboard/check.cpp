// kxboard's picture-test steps: the record of the run opened with the other files, the
// command's timeout watched while it runs, and the run judged before the image goes.
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "emu/output_file.hpp"
#include "emu/png.hpp"
#include "json.hpp"
#include "sampler.hpp"
#include "server.hpp"
#include "session.hpp"

namespace {

using namespace std::chrono_literals;

// Between the TERM and the KILL of a command that ran too long.
constexpr auto kKillGrace = 2s;

// Each board's reports and replies as its journal holds them (its last lines).
std::string reports(const std::vector<kxemu::KxFirmware*>& firmware,
                    const std::vector<uint16_t>& segments) {
    std::string out;
    for (size_t i = 0; i < firmware.size(); ++i) {
        std::vector<kxemu::JournalLine> lines;
        firmware[i]->journal(0, lines);
        char prefix[16] = "";
        if (firmware.size() > 1) {
            std::snprintf(prefix, sizeof prefix, "%04X: ", segments[i]);
        }
        for (const kxemu::JournalLine& l : lines) {
            if (l.kind == kxemu::JournalLine::Kind::Report ||
                l.kind == kxemu::JournalLine::Kind::Reply) {
                out += prefix;
                out += l.kind == kxemu::JournalLine::Kind::Report ? "report " : "reply ";
                out += l.text + "\n";
            }
        }
    }
    return out;
}

}  // namespace

void Session::open_record() {
    if (!options_.check.any()) {
        return;
    }
    record_ = std::make_unique<RunRecord>(options_.check.keep_failure, options_.boards);
    std::string error;
    const CheckOptions& o = options_.check;
    // The pictures kxboard may write at the end must be writable now, not after the run.
    const bool writes_reference = o.update || reference_.missing();
    if ((writes_reference && !kxemu::output_writable(o.expect, error)) ||
        (!o.diff.empty() && !kxemu::output_writable(o.diff, error)) || !record_->open(error)) {
        record_.reset();
        machine_.reset();
        fail(error);
    }
    firmware_.observe_events([this](size_t board) { return record_->events(board); });
    if (!o.keep_failure.empty()) {
        firmware_.observe(
            [this](size_t board, std::string_view line) { record_->line(board, line); });
    }
}

void Session::watch_timeout() {
    const auto limit = options_.check.timeout;
    if (limit.count() == 0 || child_ <= 0) {
        return;
    }
    const auto now = kxemu::Clock::now();
    if (!timed_out_ && now - started_ >= limit) {
        timed_out_ = true;
        stop_ = true;  // the board is not waited for either: the run has failed
        std::fprintf(stderr, "kxboard: %s ran longer than %.3g s; it is stopped\n",
                     options_.command[0].c_str(), limit.count() / 1000.0);
        ::kill(child_, SIGTERM);
    } else if (timed_out_ && now - started_ >= limit + kKillGrace) {
        ::kill(child_, SIGKILL);
    }
}

int Session::judge_run() {
    // A truncated image holds no picture and no state any more; a removed or replaced one
    // still does.
    const bool pictured = image_ != kxemu::ImageState::Truncated;
    kxemu::Picture actual;
    if (pictured) {
        kxemu::Board& board = machine_->board(0);
        actual = {board.width(), board.height(), firmware_.firmware()[0]->picture(board)};
    }
    RunOutcome run{options_.command[0], status_, timed_out_, record_->first_refused(), pictured};
    const Verdict v = judge(options_.check, reference_, actual, run);
    if (v.failed && !options_.check.keep_failure.empty()) {
        RunRecord::Files files;
        if (pictured) {
            files.picture_png = kxemu::png_rgb(actual.rgb.data(), actual.width, actual.height);
        }
        if (v.diff) {
            files.diff_png = kxemu::png_rgb(v.diff->rgb.data(), v.diff->width, v.diff->height);
        }
        view::Json json;
        json.open('{').key("boards").open('[');
        for (size_t i = 0; pictured && i < machine_->board_count(); ++i) {
            char segment[8];
            std::snprintf(segment, sizeof segment, "%04X", options_.boards[i]);
            json.open('{').key("segment").str(segment).key("state");
            json.raw(view::state_json(machine_->board(i), firmware_.firmware()[i]->status()));
            json.close();
        }
        json.close().close();
        files.state_json = json.text() + "\n";
        files.reports = reports(firmware_.firmware(), options_.boards);
        if (capture_ != nullptr) {
            std::fflush(capture_);
            std::fflush(resets_);
            files.user_capture = options_.capture;
        }
        record_->failed(std::move(files));
    }
    return v.status;
}
