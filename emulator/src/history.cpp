#include "emu/history.hpp"

#include <algorithm>
#include <cstring>

#include "decoder.hpp"
#include "describe.hpp"
#include "luts.hpp"

namespace kxemu {

namespace {

using Kind = HistoryLine::Kind;

// A keyframe at the start of the first feed after any of these since the last one: the
// commands carried out from a keyframe to any command take a few milliseconds at most.
constexpr uint64_t kCommandsPerKey = 32768;
constexpr double kWorkPerKey = 32e6;  // pixels the commands may have drawn, and a little each
constexpr double kWorkPerCommand = 64;
constexpr size_t kBytesPerKey = size_t{2} << 20;

// A board of the history's own for its copies: a frame buffer, and nothing that goes out.
class CopyIo final : public BoardIo {
  public:
    CopyIo(uint16_t width, uint16_t height)
        : fb_(size_t{width} * height), width_(width), height_(height) {}
    void report_error(uint8_t) override {}
    void report_text(std::string_view) override {}
    void readback(std::span<const uint8_t>) override {}
    uint8_t* framebuffer() override { return fb_.data(); }
    uint16_t width() const override { return width_; }
    uint16_t height() const override { return height_; }
    void begin_row_access() override {}
    long long taken_bytes() const override { return taken; }
    long long taken = -1;  // at a reset: what the board had taken, as it said then

  private:
    std::vector<uint8_t> fb_;
    uint16_t width_, height_;
};

// Puts the lines of a copy's commands into words, with the times and reports the live
// board had.
class LineMaker final : public FirmwareObserver {
  public:
    LineMaker(uint64_t from, uint64_t to, size_t most, std::vector<HistoryLine>& out)
        : from_(from), to_(to), most_(most), out_(out) {}
    void start(uint64_t commands) { number_ = commands; }
    int64_t time_ns = 0;  // of the feed under way
    const std::vector<std::pair<uint64_t, std::string>>* reports = nullptr;  // after refusal n

    void notice(const FirmwareEvent& e) override {
        switch (e.kind) {
            case FirmwareEvent::Kind::Command:
                ++number_;
                add(Kind::Command, e.offset, [&] { return command_text(*e.command); });
                break;
            case FirmwareEvent::Kind::Refused:
                add(Kind::Refused, e.offset, [&] { return refusal_line(e); });
                while (next_report_ < reports->size() &&
                       (*reports)[next_report_].first <= refusals_) {
                    const std::string& text = (*reports)[next_report_++].second;
                    add(Kind::Report, 0, [&] { return text; });
                }
                ++refusals_;
                break;
            case FirmwareEvent::Kind::Reply:
                add(Kind::Reply, 0, [&] { return std::string(e.text); });
                break;
            case FirmwareEvent::Kind::Reset:
                add(e.cold ? Kind::ColdReset : Kind::WarmReset, e.offset,
                    [&] { return std::string(e.cold ? "cold reset" : "warm reset"); });
                break;
            default:
                break;
        }
    }

  private:
    template <class Text>
    void add(Kind kind, uint64_t offset, Text text) {
        if (number_ < from_ || number_ > to_ || out_.size() >= most_) {
            return;
        }
        HistoryLine l;
        l.kind = kind;
        l.number = number_;
        l.offset = offset;
        l.time_ns = time_ns;
        l.text = text();
        out_.push_back(std::move(l));
    }

    uint64_t from_, to_;
    size_t most_;
    std::vector<HistoryLine>& out_;
    uint64_t number_ = 0, refusals_ = 0;
    size_t next_report_ = 0;
};

// Watches one pixel while a copy carries out commands.
class PixelWatch final : public FirmwareObserver {
  public:
    PixelWatch(const uint8_t* fb, size_t at, std::vector<PixelChange>& out)
        : fb_(fb), at_(at), out_(out) {}
    void start(uint64_t commands, int lut) {
        number_ = commands;
        lut_ = lut;
        value_ = fb_[at_];
    }
    void notice(const FirmwareEvent& e) override {
        switch (e.kind) {
            case FirmwareEvent::Kind::Command:
                ++number_;
                if (e.command->shape->op == fw::Op::LI) {
                    lut_ = e.command->arg(0);
                }
                look(Kind::Command, [&] { return command_text(*e.command); });
                break;
            case FirmwareEvent::Kind::Refused:
                look(Kind::Refused, [&] { return refusal_line(e); });
                break;
            case FirmwareEvent::Kind::Reset:
                if (e.cold) {
                    lut_ = 0;
                    look(Kind::ColdReset, [] { return std::string("cold reset"); });
                }
                break;
            default:
                break;
        }
    }

  private:
    template <class Text>
    void look(Kind kind, Text text) {
        const uint8_t now = fb_[at_];
        if (now == value_) {
            return;
        }
        PixelChange c;
        c.kind = kind;
        c.number = number_;
        c.text = text();
        c.before = value_;
        c.after = now;
        const fw::Rgb rgb = fw::lut(lut_)[now];
        c.rgb = {rgb.r, rgb.g, rgb.b};
        out_.push_back(std::move(c));
        value_ = now;
    }

    const uint8_t* fb_;
    size_t at_;
    std::vector<PixelChange>& out_;
    uint64_t number_ = 0;
    int lut_ = 0;
    uint8_t value_ = 0;
};

}  // namespace

struct History::Segment {
    struct Reset {
        uint64_t at;     // bytes of this segment before it
        uint64_t taken;  // what the board had taken then
        bool cold;
    };
    struct Feed {
        uint64_t at;  // bytes of this segment before it
        int64_t time_ns;
    };
    std::shared_ptr<const FirmwareState> key;
    uint64_t commands_before = 0;
    std::vector<uint8_t> bytes;  // carried out from the keyframe on
    std::vector<Feed> feeds;     // the board's feeds, as it fed them
    std::vector<Reset> resets;
    // The reports the board sent, each after the refusal of this number (from 0).
    std::vector<std::pair<uint64_t, std::string>> reports;
    uint64_t refusals = 0;
    PixelBox touched;
    double work = 0;
    uint64_t commands = 0;

    size_t size() const {
        size_t n = key->size() + sizeof *this + bytes.capacity() + feeds.capacity() * sizeof(Feed) +
                   resets.capacity() * sizeof(Reset);
        for (const auto& r : reports) {
            n += sizeof r + r.second.capacity();
        }
        return n;
    }
    // The firmware this segment starts with, on io, told of the events by watch.
    std::unique_ptr<KxFirmware> start(FirmwareConfig config, uint64_t stop_after,
                                      FirmwareObserver* watch, BoardIo& io) const {
        config.trace = nullptr;
        config.journal = false;
        config.pauses = false;
        config.observers.clear();
        if (watch != nullptr) {
            config.observers.push_back(watch);
        }
        config.stop_after = stop_after;
        return make_kx_firmware(config, *key, io);
    }
    // Carries out the segment's feeds and resets as the board did, up to command stop (0:
    // all of them); lines, when given, hears each feed's time first.
    void run(KxFirmware& f, uint64_t stop, CopyIo& io, LineMaker* lines = nullptr) const {
        size_t r = 0;
        const auto resets_until = [&](uint64_t at) {
            for (; r < resets.size() && resets[r].at <= at; ++r) {
                io.taken = static_cast<long long>(resets[r].taken);
                if (resets[r].cold) {
                    f.cold_reset(io);
                } else {
                    f.warm_reset(io);
                }
                io.taken = -1;
            }
        };
        for (size_t i = 0; i < feeds.size(); ++i) {
            resets_until(feeds[i].at);
            if (lines != nullptr) {
                lines->time_ns = feeds[i].time_ns;
            }
            const uint64_t end = i + 1 < feeds.size() ? feeds[i + 1].at : bytes.size();
            for (uint64_t pos = feeds[i].at; pos < end;) {
                const size_t used = f.feed({bytes.data() + pos, end - pos}, io);
                pos += used;
                if ((stop != 0 && f.status().commands >= stop) || used == 0) {
                    return;
                }
            }
        }
        resets_until(bytes.size());
    }
};

History::History(uint16_t width, uint16_t height, size_t limit, Clock::time_point epoch,
                 const FirmwareConfig& replay)
    : width_(width),
      height_(height),
      limit_(std::max(limit, 4 * (size_t{width} * height + (size_t{1} << 16)))),
      epoch_(epoch),
      replay_(replay) {}

History::~History() = default;

void History::feeding(const FirmwareNow& now) {
    mutex_.lock();  // until fed: the board's feed is one change for a reader
    // The board's own reading of the clock for this feed, where it has one.
    const Clock::time_point t = now.started() != Clock::time_point{} ? now.started() : Clock::now();
    now_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch_).count();
    if (!segments_.empty()) {
        const Segment& open = *segments_.back();
        due_ = due_ || open.commands >= kCommandsPerKey || open.work >= kWorkPerKey ||
               open.bytes.size() >= kBytesPerKey || open.size() >= limit_ / 8;
    }
    if (due_) {
        close_segment();
        open_segment(now);
        due_ = false;
    }
}

uint32_t History::interests() const {
    using K = FirmwareEvent::Kind;
    return FirmwareEvent::bit(K::Picture) | FirmwareEvent::bit(K::Refused) |
           FirmwareEvent::bit(K::Report) | FirmwareEvent::bit(K::Reset);
}

void History::fed(std::span<const uint8_t> bytes, const FirmwareNow& now) {
    Segment& open = *segments_.back();
    commands_ = now.commands();
    open.commands = commands_ - open.commands_before;
    if (!bytes.empty()) {
        open.feeds.push_back({open.bytes.size(), now_ns_});
        open.bytes.insert(open.bytes.end(), bytes.begin(), bytes.end());
    }
    fed_ += bytes.size();
    mutex_.unlock();
}

void History::close_segment() {
    if (segments_.empty()) {
        return;
    }
    Segment& s = *segments_.back();
    s.bytes.shrink_to_fit();
    s.feeds.shrink_to_fit();
    closed_size_ += s.size();
}

void History::open_segment(const FirmwareNow& now) {
    auto s = std::make_shared<Segment>();
    s->key = now.save();
    s->commands_before = s->key->commands();
    segments_.push_back(std::move(s));
    // The oldest go first; the new segment stays. Room is left for it to grow to an
    // eighth of the limit (see feeding), and for one feed more.
    while (segments_.size() > 1 && closed_size_ + segments_.back()->size() > limit_ / 4 * 3) {
        drop_oldest();
    }
}

void History::drop_oldest() {
    closed_size_ -= segments_.front()->size();
    segments_.pop_front();
}

void History::notice(const FirmwareEvent& e) {
    // Resets come between feeds: then the lock is not held yet.
    const bool between = e.kind == FirmwareEvent::Kind::Reset;
    std::unique_lock lock(mutex_, std::defer_lock);
    if (between) {
        lock.lock();
    }
    if (segments_.empty()) {
        return;  // before the first feed: nothing to tell apart from the start
    }
    Segment& s = *segments_.back();
    switch (e.kind) {
        case FirmwareEvent::Kind::Picture:
        case FirmwareEvent::Kind::Refused:
            // The lines themselves are made again from the bytes when read.
            s.refusals += e.kind == FirmwareEvent::Kind::Refused ? 1 : 0;
            s.work += kWorkPerCommand;
            if (!e.touched.empty()) {
                s.touched.add(e.touched);
                s.work +=
                    double(e.touched.x2 - e.touched.x1 + 1) * (e.touched.y2 - e.touched.y1 + 1);
            }
            break;
        case FirmwareEvent::Kind::Report:
            // Whether a report went out is the host's to say (the enable byte): kept.
            s.reports.emplace_back(s.refusals - 1, !e.text.empty()
                                                       ? std::string(e.text)
                                                       : "code " + std::to_string(e.code));
            break;
        case FirmwareEvent::Kind::Reset:
            s.resets.push_back({s.bytes.size(), e.offset, e.cold});
            if (e.cold) {
                s.touched.add({0, 0, width_ - 1, height_ - 1});
                due_ = true;  // the next commands start from a clear board
            }
            break;
        case FirmwareEvent::Kind::Command:
        case FirmwareEvent::Kind::Reply:
            break;
    }
}

uint64_t History::first() const {
    std::lock_guard lock(mutex_);
    return segments_.empty() ? commands_ + 1 : segments_.front()->commands_before + 1;
}

uint64_t History::last() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

size_t History::size() const {
    std::lock_guard lock(mutex_);
    return closed_size_ + (segments_.empty() ? 0 : segments_.back()->size());
}

std::vector<HistoryLine> History::lines(uint64_t from, uint64_t to, size_t max_lines) const {
    std::vector<HistoryLine> out;
    std::vector<std::shared_ptr<const Segment>> held;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < segments_.size(); ++i) {
            const Segment& s = *segments_[i];
            const uint64_t next =
                i + 1 < segments_.size() ? segments_[i + 1]->commands_before : UINT64_MAX;
            // Its lines carry the numbers commands_before to next.
            if (s.commands_before <= to && next >= from) {
                held.push_back(i + 1 == segments_.size() ? std::make_shared<const Segment>(s)
                                                         : segments_[i]);
            }
        }
    }
    // Each segment's commands carried out again on a copy, put into words.
    for (const auto& seg : held) {
        if (out.size() >= max_lines) {
            break;
        }
        const Segment& s = *seg;
        LineMaker maker(from, to, max_lines, out);
        maker.reports = &s.reports;
        CopyIo io(width_, height_);
        auto f = s.start(replay_, to == UINT64_MAX ? 0 : to + 1, &maker, io);
        maker.start(s.commands_before);
        s.run(*f, to == UINT64_MAX ? 0 : to + 1, io, &maker);
    }
    return out;
}

std::vector<std::shared_ptr<const History::Segment>> History::segments_for(uint64_t k,
                                                                           bool all) const {
    std::vector<std::shared_ptr<const Segment>> out;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = *segments_[i];
        // Command k lies in the segment after which the next one starts at k or later.
        const bool holds_k = (k == 0 ? s.commands_before == 0 : s.commands_before < k) &&
                             (i + 1 == segments_.size() || segments_[i + 1]->commands_before >= k);
        if (all || holds_k) {
            // The open segment grows on the board's thread: a copy of it.
            out.push_back(i + 1 == segments_.size() ? std::make_shared<const Segment>(s)
                                                    : segments_[i]);
        }
        if (holds_k) {
            break;
        }
    }
    return out;
}

bool History::step(uint64_t k, HistoryStep& out, std::string& error) const {
    const uint64_t held_from = first(), held_to = last();
    if (k > held_to || k + 1 < held_from || (k + 1 == held_from && held_from != 1)) {
        error = "command " + std::to_string(k) + " is not in the history (it holds " +
                std::to_string(held_from) + " to " + std::to_string(held_to) + ")";
        return false;
    }
    const auto segments = segments_for(k, false);
    if (segments.empty()) {
        error = held_to == 0 ? "the board has carried out nothing yet"
                             : "command " + std::to_string(k) + " is no longer in the history";
        return false;
    }
    const Segment& s = *segments.back();
    CopyIo io(width_, height_);
    auto f = s.start(replay_, k, nullptr, io);
    if (k > 0) {
        s.run(*f, k, io);
    }
    out.number = k;
    f->frame(io, out.frame);
    out.state = f->state_text();
    out.display = f->display();
    out.lut = f->lut();
    return true;
}

bool History::pixel(int x, int y, uint64_t k, std::vector<PixelChange>& out, std::string& error,
                    const std::atomic<bool>* abandoned) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        error = "no pixel " + std::to_string(x) + "," + std::to_string(y) + " on a board of " +
                std::to_string(width_) + " by " + std::to_string(height_);
        return false;
    }
    if (k > last()) {
        error = "command " + std::to_string(k) + " has not been carried out";
        return false;
    }
    if (k == 0) {
        return true;  // before the first command
    }
    const auto segments = segments_for(k, true);
    CopyIo io(width_, height_);
    const size_t at = size_t{1} * y * width_ + x;
    PixelWatch watch(io.framebuffer(), at, out);
    for (const auto& seg : segments) {
        const Segment& s = *seg;
        if (k != 0 && s.commands_before >= k) {
            break;
        }
        if (!s.touched.holds(x, y)) {
            continue;  // nothing in it reached the pixel
        }
        if (abandoned != nullptr && abandoned->load()) {
            error = "abandoned";
            return false;
        }
        auto f = s.start(replay_, k, &watch, io);
        watch.start(s.commands_before, f->lut());
        s.run(*f, k, io);
    }
    return true;
}

}  // namespace kxemu
