/*
 * Samples the boards on one thread while at least one Watch exists, and publishes what changed for
 * other threads to fetch. run() calls look() for each board; look() compares the board with the
 * thread's own record in seen, without the lock, then copies differences into published under
 * mutex_. Pictures are published raw and turned into PNG on demand by frame(), or ahead of time
 * when the last one was fetched. The thread starts with the first Watch and ends with stop(),
 * after which none starts again.
 */
#include "sampler.hpp"

#include <utility>

#include "emu/png.hpp"
#include "json.hpp"
#include "platform/machine_image.h"

namespace view {

namespace {

// How often the sampler looks while pages watch: every 10 ms while the boards change,
// every 40 ms after a second without change (a page left open costs next to nothing);
// and the least time between two publications of one board, so that a board that keeps
// drawing gets about 30 pictures a second. A change is out within a tick.
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr auto kQuietTick = std::chrono::milliseconds(40);
constexpr auto kQuietAfter = std::chrono::seconds(1);
constexpr auto kMinGap = std::chrono::milliseconds(33);

// A frame as a PNG for the pages; null when it cannot be encoded.
std::shared_ptr<const std::vector<uint8_t>> encoded(const kxemu::Frame& frame) {
    auto png = std::make_shared<const std::vector<uint8_t>>(kxemu::png_indexed(frame));
    return png->empty() ? nullptr : png;
}

char kind_letter(kxemu::JournalLine::Kind kind) {
    switch (kind) {
        case kxemu::JournalLine::Kind::Refused:
            return 'x';
        case kxemu::JournalLine::Kind::Report:
            return 'e';
        case kxemu::JournalLine::Kind::Reply:
            return 'r';
        case kxemu::JournalLine::Kind::Command:
            break;
    }
    return 't';
}

}  // namespace

// firmware[i] has to belong to machine.board(i). Both are kept as plain pointers, so they must
// outlive the sampler.
Sampler::Sampler(kxemu::Machine& machine, std::vector<kxemu::KxFirmware*> firmware) {
    boards_.reserve(firmware.size());
    for (size_t i = 0; i < firmware.size(); ++i) {
        boards_.push_back(std::make_unique<Watched>());
        boards_.back()->board = &machine.board(i);
        boards_.back()->firmware = firmware[i];
    }
}

Sampler::~Sampler() {
    stop();
}

void Sampler::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out under the lock but joined outside it, since run() needs mutex_ to see
        // stopping_ and leave. A second call finds no thread to join.
        thread.swap(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

bool Sampler::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

Sampler::Watch::Watch(Sampler& s) : sampler_(s) {
    {
        std::lock_guard lock(s.mutex_);
        ++s.watches_;
        s.newcomer_ = true;
        // fresh() turns true when a round of looks has ended since this point: with since_ at 7,
        // once looks_ is 8.
        since_ = s.looks_;
        if (!s.thread_.joinable() && !s.stopping_) {
            s.thread_ = std::thread([&s] { s.run(); });
        }
    }
    s.wake_.notify_all();
}

Sampler::Watch::~Watch() {
    std::lock_guard lock(sampler_.mutex_);
    --sampler_.watches_;
}

bool Sampler::Watch::fresh() const {
    std::lock_guard lock(sampler_.mutex_);
    return sampler_.looks_ > since_;
}

std::shared_ptr<const std::vector<uint8_t>> Sampler::frame(size_t b, uint64_t& version) {
    Watched& w = *boards_[b];
    // Pages asking for the same picture queue here, so the first encodes it and the others find it
    // stored. This lock is taken before mutex_, and mutex_ is released while encoding so that the
    // sampler can go on publishing.
    std::lock_guard one_encoder(w.encoding);
    std::shared_ptr<const kxemu::Frame> raw;
    {
        std::lock_guard lock(mutex_);
        version = w.published.frame_version;
        w.published.fetched = true;
        if (w.published.frame || !w.published.raw) {
            return w.published.frame;
        }
        raw = w.published.raw;
    }
    auto png = encoded(*raw);
    if (!png) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // If a newer picture was published meanwhile, this PNG still goes to the caller, matching the
    // version handed out above, but is not stored against the newer one.
    if (w.published.raw == raw) {  // still the newest: kept for the next page
        w.published.frame = png;
    }
    return png;
}

void Sampler::run() {
    std::unique_lock lock(mutex_);
    auto last_change = Clock::now();
    while (!stopping_) {
        if (watches_ == 0) {
            // Nobody watches: no work and no wake-ups until a page comes.
            wake_.wait(lock, [&] { return stopping_ || watches_ > 0; });
            continue;
        }
        // Cleared before the looks, so a page that comes during them sets it again and the wait
        // below returns at once.
        const bool fresh = std::exchange(newcomer_, false);
        const uint64_t before = published_;
        lock.unlock();
        for (auto& w : boards_) {
            look(*w, fresh);
        }
        lock.lock();
        ++looks_;
        if (published_ != before) {
            last_change = Clock::now();
        }
        // A newcomer is told even when nothing changed, as its fresh() has just turned true. news_
        // runs with mutex_ held, so it must not call back into methods that take that lock.
        if ((fresh || published_ != before) && news_) {
            news_();
        }
        const auto tick = Clock::now() - last_change < kQuietAfter ? kTick : kQuietTick;
        wake_.wait_for(lock, tick, [&] { return stopping_ || newcomer_; });
    }
}

void Sampler::look(Watched& w, bool fresh) {
    Seen& seen = w.seen;
    const auto now = Clock::now();
    // A board skipped here loses nothing: seen is left as it was, so a later look still finds the
    // difference.
    if (!fresh && !seen.first && now - seen.published < kMinGap) {
        return;
    }
    // The counters are read before the journal and the picture. Whatever happens in between may be
    // picked up already now, and at worst costs the next look a needless comparison, not a missed
    // change.
    const kxemu::FirmwareStatus status = w.firmware->status();
    std::string state = state_json(*w.board, status);
    const bool state_changed = state != seen.state;

    // New journal lines come only with commands carried out or refused.
    std::vector<kxemu::JournalLine> lines;
    if (seen.first || status.commands != seen.commands || status.errors != seen.errors) {
        seen.journal_next = w.firmware->journal(seen.journal_next, lines);
        seen.commands = status.commands;
        seen.errors = status.errors;
    }

    // The picture changes only by the firmware's drawing or by the host's row access.
    std::shared_ptr<const kxemu::Frame> picture;
    const uint32_t row_starts = w.board->row_starts();
    if (seen.first || status.drawn != seen.drawn || row_starts != seen.row_starts ||
        w.board->row_access()) {
        seen.drawn = status.drawn;
        seen.row_starts = row_starts;
        w.firmware->frame(*w.board, seen.scratch);
        // Drawing that leaves the same pixels and palette is not published. A changed picture
        // moves out of scratch into a shared, constant frame, which seen keeps for the next
        // comparison while pages read it.
        if (!seen.frame || seen.scratch.pixels != seen.frame->pixels ||
            seen.scratch.palette != seen.frame->palette) {
            picture = std::make_shared<const kxemu::Frame>(std::move(seen.scratch));
            seen.frame = picture;
            seen.scratch = kxemu::Frame();
        }
    }
    seen.first = false;
    if (!state_changed && !picture && lines.empty()) {
        return;
    }
    // While pages fetch every picture, the next one is ready when they come for it.
    std::shared_ptr<const std::vector<uint8_t>> png;
    // Encoded before mutex_ is taken, so pages are not held up. If it fails, png stays null and
    // frame() tries again when asked.
    if (picture && following(w)) {
        png = encoded(*picture);
    }
    seen.published = now;
    seen.state = state;
    std::lock_guard lock(mutex_);
    Published& p = w.published;
    // State and picture share one count per board. If version goes from 7 to 8 for a picture
    // alone, frame_version becomes 8 and state_version keeps its older number.
    ++p.version;
    ++published_;
    if (state_changed) {
        p.state = std::move(state);
        p.state_version = p.version;
    }
    if (picture) {
        p.raw = std::move(picture);
        p.frame = std::move(png);
        // Reset for each picture, even one already encoded; otherwise encoding ahead would go on
        // after pages stop fetching.
        p.fetched = false;
        p.frame_version = p.version;
    }
    for (kxemu::JournalLine& line : lines) {
        p.log.push_back({line.seq, kind_letter(line.kind), std::move(line.text)});
    }
    while (p.log.size() > kLogLines) {
        p.log.pop_front();
    }
    p.log_next = seen.journal_next;
}

bool Sampler::following(const Watched& w) const {
    std::lock_guard lock(mutex_);
    return w.published.fetched;
}

// look() compares this text as a whole to detect a change, so a value that differed on each call,
// such as a time, would cause a publication at every look.
std::string state_json(const kxemu::Board& b, const kxemu::FirmwareStatus& s) {
    using namespace kximage::comm;
    auto fill = [&](uint32_t write, uint32_t read) {
        // The cast takes the difference modulo 256, so a wrapped write index still gives the fill:
        // write 3 and read 250 make 9. Equal indices give 0.
        return static_cast<uint8_t>(b.load(write) - b.load(read));
    };
    Json j;
    j.open('{').key("form").str(s.hex_form ? "hex" : "ascii");
    j.key("reports").flag(b.load(kErrEnable) != 0);
    j.key("report_form").str(s.text_reports ? "text" : "code");
    j.key("paused").flag(s.paused).key("row_access").flag(b.row_access());
    j.key("display").num(s.display).key("lut").num(s.lut);
    j.key("fifo").open('{');
    j.key("command").num(fill(kCmdWrite, kCmdRead)).key("readback").num(fill(kRbWrite, kRbRead));
    j.key("error").num(fill(kErrWrite, kErrRead)).close();
    j.key("taken").num(b.taken()).key("commands").num(s.commands).key("errors").num(s.errors);
    j.key("reported").num(s.reported).close();
    return j.text();
}

}  // namespace view
