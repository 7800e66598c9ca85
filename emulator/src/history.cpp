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
constexpr uint64_t kCommandsPerKey = 8192;
constexpr double kWorkPerKey = 4e6;  // pixels the commands may have drawn, and a little each
constexpr double kWorkPerCommand = 64;
constexpr size_t kBytesPerKey = size_t{1} << 20;

// What a command is kept as: its row, its arguments and its text, to be put into words
// only when read.
void pack(const fw::Command& c, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(c.shape->op));
    for (int i = 0; i < c.shape->nargs; ++i) {
        if (c.shape->args[i] == fw::Kind::Text) {
            out.push_back(static_cast<uint8_t>(c.quote));
            out.push_back(static_cast<uint8_t>(c.text_length));
            out.insert(out.end(), c.text, c.text + c.text_length);
        } else {
            uint8_t b[sizeof(double)];
            std::memcpy(b, &c.num[i], sizeof b);
            out.insert(out.end(), b, b + sizeof b);
        }
    }
}

fw::Command unpack(const uint8_t* p) {
    fw::Command c;
    c.shape = &fw::shape(static_cast<fw::Op>(*p++));
    for (int i = 0; i < c.shape->nargs; ++i) {
        if (c.shape->args[i] == fw::Kind::Text) {
            c.quote = static_cast<char>(*p++);
            c.text_length = *p++;
            std::memcpy(c.text, p, static_cast<size_t>(c.text_length));
            p += c.text_length;
        } else {
            std::memcpy(&c.num[i], p, sizeof(double));
            p += sizeof(double);
        }
    }
    return c;
}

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

  private:
    std::vector<uint8_t> fb_;
    uint16_t width_, height_;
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
    struct Entry {
        uint64_t number, offset;
        int64_t time_ns;
        uint32_t at;  // in arena
        uint16_t size;
        Kind kind;
    };
    struct Reset {
        uint64_t at;  // bytes of this segment before it
        bool cold;
    };
    std::shared_ptr<const FirmwareState> key;
    uint64_t commands_before = 0;
    std::vector<uint8_t> bytes;  // carried out from the keyframe on
    std::vector<Reset> resets;
    std::vector<Entry> entries;
    std::vector<uint8_t> arena;
    PixelBox touched;
    double work = 0;
    uint64_t commands = 0;

    size_t size() const {
        return key->size() + sizeof *this + bytes.size() + resets.size() * sizeof(Reset) +
               entries.size() * sizeof(Entry) + arena.size();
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
    // Carries out the segment's bytes and resets, up to command stop (0: all of them).
    void run(KxFirmware& f, uint64_t stop, BoardIo& io) const {
        size_t pos = 0;
        const auto feed_to = [&](size_t end) {
            while (pos < end) {
                const size_t used = f.feed({bytes.data() + pos, end - pos}, io);
                pos += used;
                if ((stop != 0 && f.status().commands >= stop) || used == 0) {
                    return false;
                }
            }
            return true;
        };
        for (const Reset& r : resets) {
            if (!feed_to(r.at)) {
                return;
            }
            if (r.cold) {
                f.cold_reset(io);
            } else {
                f.warm_reset(io);
            }
        }
        feed_to(bytes.size());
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
    now_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch_).count();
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

void History::fed(std::span<const uint8_t> bytes) {
    Segment& open = *segments_.back();
    open.bytes.insert(open.bytes.end(), bytes.begin(), bytes.end());
    fed_ += bytes.size();
    mutex_.unlock();
}

void History::close_segment() {
    if (segments_.empty()) {
        return;
    }
    Segment& s = *segments_.back();
    s.bytes.shrink_to_fit();
    s.entries.shrink_to_fit();
    s.arena.shrink_to_fit();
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

void History::add_line(Kind kind, uint64_t offset, std::string_view text) {
    Segment& s = *segments_.back();
    s.entries.push_back({commands_, offset, now_ns_, static_cast<uint32_t>(s.arena.size()),
                         static_cast<uint16_t>(text.size()), kind});
    s.arena.insert(s.arena.end(), text.begin(), text.end());
}

void History::notice(const FirmwareEvent& e) {
    // Resets come between feeds: then the lock is not held yet.
    const bool between = e.kind == FirmwareEvent::Kind::Reset;
    std::unique_lock lock(mutex_, std::defer_lock);
    if (between) {
        lock.lock();
    }
    if (e.kind == FirmwareEvent::Kind::Command) {
        ++commands_;
    }
    if (segments_.empty()) {
        return;  // before the first feed: nothing to tell apart from the start
    }
    Segment& s = *segments_.back();
    switch (e.kind) {
        case FirmwareEvent::Kind::Command: {
            const size_t at = s.arena.size();
            pack(*e.command, s.arena);
            s.entries.push_back({commands_, e.offset, now_ns_, static_cast<uint32_t>(at),
                                 static_cast<uint16_t>(s.arena.size() - at), Kind::Command});
            ++s.commands;
            s.touched.add(e.touched);
            s.work +=
                kWorkPerCommand + (e.touched.empty() ? 0.0
                                                     : double(e.touched.x2 - e.touched.x1 + 1) *
                                                           (e.touched.y2 - e.touched.y1 + 1));
            break;
        }
        case FirmwareEvent::Kind::Refused:
            add_line(Kind::Refused, e.offset, refusal_line(e));
            s.touched.add(e.touched);
            s.work += kWorkPerCommand;
            break;
        case FirmwareEvent::Kind::Report:
            add_line(Kind::Report, 0,
                     !e.text.empty() ? std::string(e.text) : "code " + std::to_string(e.code));
            break;
        case FirmwareEvent::Kind::Reply:
            add_line(Kind::Reply, 0, e.text);
            break;
        case FirmwareEvent::Kind::Reset:
            s.resets.push_back({s.bytes.size(), e.cold});
            add_line(e.cold ? Kind::ColdReset : Kind::WarmReset, e.offset,
                     e.cold ? "cold reset" : "warm reset");
            if (e.cold) {
                s.touched.add({0, 0, width_ - 1, height_ - 1});
                due_ = true;  // the next commands start from a clear board
            }
            break;
        case FirmwareEvent::Kind::Picture:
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
    std::lock_guard lock(mutex_);
    // The last segment that starts before from, and on.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), from,
                               [](uint64_t n, const auto& s) { return n < s->commands_before; });
    if (it != segments_.begin()) {
        --it;
    }
    for (; it != segments_.end() && out.size() < max_lines; ++it) {
        const Segment& s = **it;
        if (s.commands_before > to) {
            break;
        }
        auto e = std::lower_bound(s.entries.begin(), s.entries.end(), from,
                                  [](const Segment::Entry& x, uint64_t n) { return x.number < n; });
        for (; e != s.entries.end() && e->number <= to && out.size() < max_lines; ++e) {
            HistoryLine l;
            l.kind = e->kind;
            l.number = e->number;
            l.offset = e->offset;
            l.time_ns = e->time_ns;
            const uint8_t* p = s.arena.data() + e->at;
            l.text = e->kind == Kind::Command
                         ? command_text(unpack(p))
                         : std::string(reinterpret_cast<const char*>(p), e->size);
            out.push_back(std::move(l));
        }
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
        error = "command " + std::to_string(k) + " is no longer in the history";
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

bool History::pixel(int x, int y, uint64_t k, std::vector<PixelChange>& out,
                    std::string& error) const {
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
        auto f = s.start(replay_, k, &watch, io);
        watch.start(s.commands_before, f->lut());
        s.run(*f, k, io);
    }
    return true;
}

}  // namespace kxemu
