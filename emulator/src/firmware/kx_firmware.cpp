// The firmware: carries out the commands the decoder delivers, keeps the drawing state,
// answers queries and reports refusals.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "counters.hpp"
#include "decoder.hpp"
#include "describe.hpp"
#include "emu/firmware.hpp"
#include "journal.hpp"
#include "luts.hpp"
#include "numbers.hpp"
#include "raster.hpp"
#include "trace_lines.hpp"

namespace kxemu {

namespace {

using namespace fw;
using Event = FirmwareEvent::Kind;

constexpr char kIdentification[] = "KX-2400 emulated graphics controller, firmware 1.0\r";
constexpr int kBitsPerPixel = 8;

// A reply as a viewer reads it: its text when it is one (without the closing CR),
// else its bytes in hex.
std::string reply_line(std::span<const uint8_t> bytes) {
    size_t n = bytes.size();
    if (n > 0 && bytes[n - 1] == '\r') {
        --n;
    }
    const bool text = std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                                  [](uint8_t b) { return b >= 32 && b < 127; });
    if (text && n > 0) {
        std::string quoted = "\"";
        quoted.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return quoted + '"';
    }
    std::string s = std::to_string(bytes.size()) + " bytes:";
    for (const uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        s += hex;
    }
    return s;
}

// Pixel coordinates are kept far from the limits of 64-bit arithmetic. Rounded to the
// nearest, halves away from zero (as llround, without the call): this far from the
// limits the whole part and what is left of v are both exact.
Pixel to_pixel(double v) {
    constexpr double kFar = 1e12;
    if (std::isnan(v)) {
        return 0;
    }
    v = std::clamp(v, -kFar, kFar);
    const auto whole = static_cast<Pixel>(v);
    const double rest = v - static_cast<double>(whole);
    return whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

// What RF resets: the window, the viewport, the current point and the pen and text
// settings. The frame buffer, the display, the lookup table and the report form stay.
struct Drawing {
    double wx1, wx2, wy1, wy2;  // window, in the caller's units
    int vx1, vx2, vy1, vy2;     // viewport, frame-buffer pixels, inclusive
    double x = 0, y = 0;        // current point
    Pen pen;
    bool fill = false;
    double size = 8;  // character height, in window units
    int hjust = 1, vjust = 1;
    double scale_x = 1, scale_y = 1;  // viewport pixels a window unit

    // A frame buffer of one column or line still gets a window one unit wide.
    Drawing(int width, int height)
        : wx1(-(width / 2)),
          wx2(std::max(width - 1 - width / 2, 1 - width / 2)),
          wy1(-(height / 2)),
          wy2(std::max(height - 1 - height / 2, 1 - height / 2)),
          vx1(0),
          vx2(width - 1),
          vy1(0),
          vy2(height - 1) {
        rescale();
    }

    // After every change of the window or the viewport.
    void rescale() {
        scale_x = (vx2 - vx1) / (wx2 - wx1);
        scale_y = (vy2 - vy1) / (wy2 - wy1);
    }
    double sx() const { return scale_x; }
    double sy() const { return scale_y; }
    Pixel px(double v) const { return to_pixel(vx1 + (v - wx1) * sx()); }
    Pixel py(double v) const { return to_pixel(vy1 + (v - wy1) * sy()); }
};

// All the firmware keeps, and the frame buffer's pixels.
struct SavedState;

class KxFirmwareImpl final : public KxFirmware, private DecoderSink, private FirmwareNow {
    struct Published {
        std::atomic<bool> hex_form{false}, text_reports{false};
        std::atomic<Clock::rep> paused_until{0};
        std::atomic<int> display{0}, lut{0};
        std::atomic<uint64_t> commands{0}, errors{0}, reported{0}, drawn{0};
    };

  public:
    explicit KxFirmwareImpl(const FirmwareConfig& config) : config_(config) {
        if (config_.trace) {
            trace_.emplace(config_.trace);
            observers_.push_back(&*trace_);
        }
        if (config_.journal) {
            journal_.emplace();
            observers_.push_back(&*journal_);
        }
        observers_.insert(observers_.end(), config_.observers.begin(), config_.observers.end());
        for (FirmwareObserver* o : observers_) {
            const uint32_t wants = o->interests();
            for (size_t k = 0; k < told_.size(); ++k) {
                if ((wants & FirmwareEvent::bit(static_cast<Event>(k))) != 0) {
                    told_[k].push_back(o);
                }
            }
        }
    }
    KxFirmwareImpl(const FirmwareConfig& config, const SavedState& from, BoardIo& io);
    std::shared_ptr<const FirmwareState> save() const override;
    uint64_t commands() const override { return counters_.commands; }
    Clock::time_point started() const override { return io_->feed_started(); }

    size_t feed(std::span<const uint8_t> bytes, BoardIo& io) override {
        std::lock_guard lock(mutex_);
        begin(io);
        // A pause that is over is forgotten, so that the board need not read the clock to
        // see that there is none.
        if (paused_until_ != Clock::time_point{} && paused_until_ <= Clock::now()) {
            paused_until_ = {};
        }
        feed_until_ = io.feed_until();
        work_ = 0;
        for (FirmwareObserver* o : observers_) {
            o->feeding(*this);
        }
        const size_t used = decoder_.feed(bytes, *this);
        pause_now_ = false;
        for (FirmwareObserver* o : observers_) {
            o->fed(bytes.first(used), *this);
        }
        publish();
        return used;
    }

    Clock::time_point paused_until() const override { return paused_until_; }

    void end_pause() override {
        std::lock_guard lock(mutex_);
        if (paused_until_ != Clock::time_point{}) {
            paused_until_ = {};
            publish();
        }
    }

    void cold_reset(BoardIo& io) override {
        std::lock_guard lock(mutex_);
        begin(io);
        decoder_.reset();
        display_ = 0;
        lut_ = 0;
        text_reports_ = false;
        paused_until_ = {};
        draw_ = Drawing(io.width(), io.height());
        std::memset(io.framebuffer(), 0, size_t{io.width()} * io.height());
        // What the board took and dropped: the offsets of what comes next.
        if (io.taken_bytes() >= 0) {
            skew_ = static_cast<uint64_t>(io.taken_bytes()) - decoder_.consumed();
        }
        emit(Event::Reset, {}, 1);
        emit(Event::Picture);
        publish();
    }

    void warm_reset(BoardIo& io) override {
        std::lock_guard lock(mutex_);
        begin(io);
        decoder_.abandon();
        paused_until_ = {};
        emit(Event::Reset, {}, 0);
        publish();
    }

    bool hex_form() const override { return decoder_.hex_form(); }

    std::string state_text() const override {
        std::lock_guard lock(mutex_);
        std::string s = query_state();
        s.pop_back();  // the CR
        return s;
    }

    std::vector<uint8_t> picture(BoardIo& io) const override {
        Frame f;
        frame(io, f);
        const int w = f.width, h = f.height;
        std::vector<uint8_t> rgb(size_t{3} * w * h);
        size_t o = 0;
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* c = &f.palette[3 * size_t{f.pixels[size_t{1} * y * w + x]}];
                rgb[o++] = c[0];
                rgb[o++] = c[1];
                rgb[o++] = c[2];
            }
        }
        return rgb;
    }

    void frame(BoardIo& io, Frame& out) const override {
        out.width = io.width();
        out.height = io.height();
        out.pixels.resize(size_t{io.width()} * io.height());
        std::lock_guard lock(mutex_);
        std::memcpy(out.pixels.data(), io.framebuffer(), out.pixels.size());
        const Rgb* colours = fw::lut(lut_);
        for (size_t i = 0; i < 256; ++i) {
            out.palette[3 * i] = colours[i].r;
            out.palette[3 * i + 1] = colours[i].g;
            out.palette[3 * i + 2] = colours[i].b;
        }
    }

    FirmwareStatus status() const override {
        FirmwareStatus s;
        s.hex_form = published_.hex_form.load(std::memory_order_relaxed);
        s.text_reports = published_.text_reports.load(std::memory_order_relaxed);
        s.paused = published_.paused_until.load(std::memory_order_relaxed) >
                   Clock::now().time_since_epoch().count();
        s.display = published_.display.load(std::memory_order_relaxed);
        s.lut = published_.lut.load(std::memory_order_relaxed);
        s.commands = published_.commands.load(std::memory_order_relaxed);
        s.errors = published_.errors.load(std::memory_order_relaxed);
        s.reported = published_.reported.load(std::memory_order_relaxed);
        s.drawn = published_.drawn.load(std::memory_order_relaxed);
        return s;
    }

    uint64_t journal(uint64_t from, std::vector<JournalLine>& out) const override {
        return journal_ ? journal_->read(from, out, mutex_) : 0;
    }

    int display() const override {
        std::lock_guard lock(mutex_);
        return display_;
    }
    int lut() const override {
        std::lock_guard lock(mutex_);
        return lut_;
    }

  private:
    void begin(BoardIo& io) {
        io_ = &io;
        if (!draw_) {
            draw_ = Drawing(io.width(), io.height());
        }
    }

    Canvas canvas() const {
        return {io_->framebuffer(), io_->width(), io_->height(), draw_->vx1,
                draw_->vx2,         draw_->vy1,   draw_->vy2};
    }

    // n: a refusal's or report's code; for a reset, 1 when cold.
    void emit(Event kind, std::string_view text = {}, int n = 0, const Command* c = nullptr) {
        FirmwareEvent e;
        e.kind = kind;
        e.command = c;
        e.code = kind == Event::Reset ? 0 : n;
        e.cold = kind == Event::Reset && n == 1;
        e.text = text;
        if (kind == Event::Reset) {
            e.offset = io_->taken_bytes() >= 0 ? static_cast<uint64_t>(io_->taken_bytes())
                                               : decoder_.consumed() + skew_;
        } else {
            e.offset = decoder_.command_start() + skew_;
            e.touched = touched_;
        }
        counters_.notice(e);
        for (FirmwareObserver* o : told_[static_cast<size_t>(kind)]) {
            o->notice(e);
        }
    }

    // What a viewer reads, taken at the end of each batch of commands.
    void publish() {
        const auto relaxed = std::memory_order_relaxed;
        published_.hex_form.store(decoder_.hex_form(), relaxed);
        published_.text_reports.store(text_reports_, relaxed);
        published_.paused_until.store(paused_until_.time_since_epoch().count(), relaxed);
        published_.display.store(display_, relaxed);
        published_.lut.store(lut_, relaxed);
        published_.commands.store(counters_.commands, relaxed);
        published_.errors.store(counters_.errors, relaxed);
        published_.reported.store(counters_.reported, relaxed);
        published_.drawn.store(counters_.drawn, relaxed);
    }

    // DecoderSink: a whole command, or one the decoder refused.
    bool command(const Command& c) override {
        const bool drawing = c.shape->draws != Draws::Nothing;
        touched_ = {};
        const Code code = carry_out(c);
        if (drawing) {
            emit(Event::Picture);
        }
        if (code == Code::None) {
            emit(Event::Command, {}, 0, &c);
            // A query's reply comes after the query.
            if (!reply_.empty()) {
                emit(Event::Reply, reply_);
                reply_.clear();
            }
        } else {
            refuse(code, describe(c));
        }
        if (config_.stop_after != 0 && counters_.commands == config_.stop_after) {
            return false;
        }
        // A drawing command may take long (a fill of the whole frame buffer): once the
        // drawing since the clock was last read may have taken a while, the board may
        // have to look at its resets. Other commands are quick, and the board feeds few
        // enough bytes at once.
        if (pause_now_) {
            return false;
        }
        if (drawing && feed_until_ != Clock::time_point::max()) {
            work_ += work(c);
            if (work_ >= kWorkPerLook) {
                work_ = 0;
                return Clock::now() < feed_until_;
            }
        }
        return true;
    }

    // Drawing between two readings of the clock, in pixels (a fill of a whole 640 by 480
    // frame buffer is 307200): well under the board's slice at the slowest pixels.
    static constexpr double kWorkPerLook = 1 << 16;

    // At least what a drawing command costs, in pixels of its figure before clipping,
    // and a little for the command itself; whatever may cover a whole region, at once
    // enough for a look.
    double work(const Command& c) const {
        constexpr double kCommand = 256;
        const Drawing& d = *draw_;
        const double sx = std::fabs(d.sx()), sy = std::fabs(d.sy());
        switch (c.shape->draws) {
            case Draws::Circle: {
                const double r = std::fabs(c.num[0]);
                return kCommand + (2 * r * sx + 1) * (2 * r * sy + 1);
            }
            case Draws::Box:
                return kCommand + (std::fabs(c.num[0]) * sx + 1) * (std::fabs(c.num[1]) * sy + 1);
            case Draws::Text:
                return kCommand + (d.size * 0.75 * sx + 1) * (d.size * sy + 1) *
                                      static_cast<double>(c.text_view().size());
            case Draws::Nothing:
            case Draws::Region:
                break;
        }
        return kWorkPerLook;
    }

    void refuse(Code code, std::string_view what) override {
        const int n = static_cast<int>(code);
        const bool sent = io_->reports_enabled();
        // The words only when someone reads them.
        const std::string line = observers_.empty() && !text_reports_
                                     ? std::string()
                                     : std::string(code_name(code)) + ": " + std::string(what);
        emit(Event::Refused, line, n);
        if (text_reports_) {
            io_->report_text(line + kTextReportEnd);
        } else {
            io_->report_error(static_cast<uint8_t>(code));
        }
        if (sent) {
            emit(Event::Report, text_reports_ ? std::string_view(line) : std::string_view(), n);
        }
    }

    Code carry_out(const Command& c) {
        Drawing& d = *draw_;
        switch (c.shape->op) {
            case Op::A:
                touch_viewport();
                switch (area_fill(canvas(), d.px(d.x), d.py(d.y), d.pen)) {
                    case FillResult::Outside:
                        return Code::Area;
                    case FillResult::Stack:
                        return Code::Stack;
                    case FillResult::Done:
                        break;
                }
                return Code::None;
            case Op::C:
                d.pen.colour = static_cast<uint8_t>(c.arg(0));
                return Code::None;
            case Op::CA:
            case Op::CX:
                return Code::None;  // the decoder has switched the form
            case Op::CI: {
                if (c.num[0] < 0) {
                    return Code::Range;
                }
                const Pixel rx = to_pixel(c.num[0] * std::fabs(d.sx()));
                const Pixel ry = to_pixel(c.num[0] * std::fabs(d.sy()));
                const Pixel cx = d.px(d.x), cy = d.py(d.y);
                touch(cx - rx - 1, cy - ry - 1, cx + rx + 1, cy + ry + 1);
                ellipse(canvas(), cx, cy, rx, ry, d.fill, d.pen);
                return Code::None;
            }
            case Op::CLS:
                touched_ = {0, 0, io_->width() - 1, io_->height() - 1};
                std::memset(io_->framebuffer(), c.arg(0), size_t{io_->width()} * io_->height());
                return Code::None;
            case Op::DI:
                display_ = c.arg(0);
                return Code::None;
            case Op::EXP:
                if (c.arg(0) > 1) {
                    return Code::Range;
                }
                text_reports_ = c.arg(0) == 1;
                return Code::None;
            case Op::F:
                touch_viewport();
                box(canvas(), d.vx1, d.vy1, d.vx2, d.vy2, true,
                    Pen{static_cast<uint8_t>(c.arg(0)), Logic::Replace});
                return Code::None;
            case Op::LF:
                if (c.arg(0) > 2) {
                    return Code::Range;
                }
                d.pen.logic = static_cast<Logic>(c.arg(0));
                return Code::None;
            case Op::LI:
                if (c.arg(0) >= kLutCount) {
                    return Code::Range;
                }
                lut_ = c.arg(0);
                return Code::None;
            case Op::M:
                d.x = c.num[0];
                d.y = c.num[1];
                return Code::None;
            case Op::MR:
                if (!fits_real(d.x + c.num[0]) || !fits_real(d.y + c.num[1])) {
                    return Code::Overflow;
                }
                d.x += c.num[0];
                d.y += c.num[1];
                return Code::None;
            case Op::PF:
                d.fill = c.arg(0) == 1;
                return Code::None;
            case Op::RF:
                draw_ = Drawing(io_->width(), io_->height());
                return Code::None;
            case Op::RR:
                rectangle(c.num[0], c.num[1]);
                return Code::None;
            case Op::T:
                write_text(c.text_view());
                return Code::None;
            case Op::TJ:
                if (c.arg(0) < 1 || c.arg(0) > 3 || c.arg(1) < 1 || c.arg(1) > 3) {
                    return Code::Range;
                }
                d.hjust = c.arg(0);
                d.vjust = c.arg(1);
                return Code::None;
            case Op::TS:
                if (c.num[0] <= 0) {
                    return Code::Range;
                }
                d.size = c.num[0];
                return Code::None;
            case Op::VWP:
                if (c.arg(0) < 0 || c.arg(0) > c.arg(1) || c.arg(1) >= io_->width() ||
                    c.arg(2) < 0 || c.arg(2) > c.arg(3) || c.arg(3) >= io_->height()) {
                    return Code::Area;
                }
                d.vx1 = c.arg(0);
                d.vx2 = c.arg(1);
                d.vy1 = c.arg(2);
                d.vy2 = c.arg(3);
                d.rescale();
                return Code::None;
            case Op::W:
                if (c.arg(0) < 0) {
                    return Code::Range;
                }
                if (config_.pauses && c.arg(0) > 0) {
                    paused_until_ = Clock::now() + std::chrono::milliseconds(c.arg(0));
                    pause_now_ = true;
                }
                return Code::None;
            case Op::WI:
                if (c.num[0] == c.num[1] || c.num[2] == c.num[3]) {
                    return Code::Range;
                }
                d.wx1 = c.num[0];
                d.wx2 = c.num[1];
                d.wy1 = c.num[2];
                d.wy2 = c.num[3];
                d.rescale();
                return Code::None;
            case Op::QR:
                resolution_reply();
                return Code::None;
            case Op::QI:
                reply_text(kIdentification);
                return Code::None;
            case Op::QS:
                reply_text(query_state());
                return Code::None;
            case Op::RA:
                io_->begin_row_access();
                return Code::None;
        }
        return Code::None;
    }

    // From the current point to the point (w, h) away: the pixels from the one corner up
    // to, not including, the other, so that boxes drawn w apart leave no overlap; at
    // least one pixel in each direction.
    void rectangle(double w, double h) {
        const Drawing& d = *draw_;
        Pixel x1 = d.px(d.x), x2 = d.px(d.x + w);
        Pixel y1 = d.py(d.y), y2 = d.py(d.y + h);
        x2 += x2 > x1 ? -1 : x2 < x1 ? 1 : 0;
        y2 += y2 > y1 ? -1 : y2 < y1 ? 1 : 0;
        touch(x1, y1, x2, y2);
        box(canvas(), x1, y1, x2, y2, d.fill, d.pen);
    }

    void write_text(std::string_view s) {
        const Drawing& d = *draw_;
        // A cell is the character height high and three quarters of it wide.
        const Pixel w = std::max<Pixel>(1, to_pixel(d.size * 0.75 * std::fabs(d.sx())));
        const Pixel h = std::max<Pixel>(1, to_pixel(d.size * std::fabs(d.sy())));
        const Pixel total = w * static_cast<Pixel>(s.size());
        Pixel x = d.px(d.x), y = d.py(d.y);
        x -= d.hjust == 2 ? total / 2 : d.hjust == 3 ? total - 1 : 0;
        y -= d.vjust == 2 ? h / 2 : d.vjust == 3 ? h - 1 : 0;
        touch(x - 1, y - 1, x + total, y + h);
        text(canvas(), x, y, w, h, s, d.pen);
    }

    // The pixels a figure may cover, inside the viewport.
    void touch(Pixel x1, Pixel y1, Pixel x2, Pixel y2) {
        const Drawing& d = *draw_;
        const auto clip = [](Pixel v, int lo, int hi) {
            return static_cast<int>(std::clamp<Pixel>(v, lo, hi));
        };
        if (x1 > x2) {
            std::swap(x1, x2);
        }
        if (y1 > y2) {
            std::swap(y1, y2);
        }
        if (x2 < d.vx1 || x1 > d.vx2 || y2 < d.vy1 || y1 > d.vy2) {
            return;
        }
        touched_ = {clip(x1, d.vx1, d.vx2), clip(y1, d.vy1, d.vy2), clip(x2, d.vx1, d.vx2),
                    clip(y2, d.vy1, d.vy2)};
    }
    void touch_viewport() {
        const Drawing& d = *draw_;
        touched_ = {d.vx1, d.vy1, d.vx2, d.vy2};
    }

    void resolution_reply() {
        const uint16_t words[6] = {
            config_.window_width != 0 ? config_.window_width : io_->width(),
            config_.window_height != 0 ? config_.window_height : io_->height(),
            io_->width(),
            io_->height(),
            kBitsPerPixel,
            kLutCount,
        };
        uint8_t bytes[12];
        for (int i = 0; i < 6; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        reply(bytes);
    }

    void reply_text(const std::string& text) {
        reply({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }

    void reply(std::span<const uint8_t> bytes) {
        io_->readback(bytes);
        if (!observers_.empty()) {
            reply_ = reply_line(bytes);
        }
    }

    std::string query_state() const {
        const Drawing& d = *draw_;
        auto r = [](double v) { return format_real(v); };
        return std::string("form ") + (decoder_.hex_form() ? "hex" : "ascii") + ", display " +
               std::to_string(display_) + ", lut " + std::to_string(lut_) + ", colour " +
               std::to_string(d.pen.colour) + ", point " + r(d.x) + "," + r(d.y) + ", window " +
               r(d.wx1) + "," + r(d.wx2) + "," + r(d.wy1) + "," + r(d.wy2) + ", viewport " +
               std::to_string(d.vx1) + " " + std::to_string(d.vx2) + " " + std::to_string(d.vy1) +
               " " + std::to_string(d.vy2) + ", fill " + (d.fill ? "1" : "0") + ", logic " +
               std::to_string(static_cast<int>(d.pen.logic)) + ", size " + r(d.size) +
               ", justify " + std::to_string(d.hjust) + " " + std::to_string(d.vjust) +
               ", reports " + (text_reports_ ? "text" : "code") + "\r";
    }

    FirmwareConfig config_;
    mutable std::mutex mutex_;  // between the board's thread and a viewer's
    Decoder decoder_;
    BoardIo* io_ = nullptr;
    std::optional<Drawing> draw_;
    Clock::time_point paused_until_{};
    bool pause_now_ = false;
    Clock::time_point feed_until_ = Clock::time_point::max();  // of the feed under way
    double work_ = 0;  // drawn since the clock was last read, in this feed (see work())
    int display_ = 0;
    int lut_ = 0;
    bool text_reports_ = false;  // exp 1: errors as text reports
    Counters counters_;
    std::optional<TraceLines> trace_;
    std::optional<Journal> journal_;
    std::vector<FirmwareObserver*> observers_;            // the trace, the journal, the config's
    std::array<std::vector<FirmwareObserver*>, 6> told_;  // of them, those of each kind
    Published published_;
    uint64_t skew_ = 0;  // bytes the board took and a cold reset dropped, before those fed
    PixelBox touched_;   // by the command being carried out
    std::string reply_;  // the reply of the command being carried out, in words
};

struct SavedState final : FirmwareState {
    Decoder decoder;
    Drawing draw;
    int display = 0, lut = 0;
    bool text_reports = false;
    Counters counters;
    uint64_t skew = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    explicit SavedState(const Drawing& d) : draw(d) {}
    size_t size() const override { return sizeof *this + pixels.size(); }
    uint64_t commands() const override { return counters.commands; }
    uint64_t consumed() const override { return decoder.consumed(); }
};

// Called at the start of a feed, between commands: nothing of a pause or of the feed's
// own progress is kept.
std::shared_ptr<const FirmwareState> KxFirmwareImpl::save() const {
    auto s = std::make_shared<SavedState>(*draw_);
    s->decoder = decoder_;
    s->display = display_;
    s->lut = lut_;
    s->text_reports = text_reports_;
    s->counters = counters_;
    s->skew = skew_;
    s->width = io_->width();
    s->height = io_->height();
    s->pixels.assign(io_->framebuffer(), io_->framebuffer() + size_t{io_->width()} * io_->height());
    return s;
}

KxFirmwareImpl::KxFirmwareImpl(const FirmwareConfig& config, const SavedState& from, BoardIo& io)
    : KxFirmwareImpl(config) {
    decoder_ = from.decoder;
    draw_ = from.draw;
    display_ = from.display;
    lut_ = from.lut;
    text_reports_ = from.text_reports;
    counters_ = from.counters;
    skew_ = from.skew;
    io_ = &io;
    std::memcpy(io.framebuffer(), from.pixels.data(),
                std::min(from.pixels.size(), size_t{io.width()} * io.height()));
    publish();
}

}  // namespace

std::unique_ptr<KxFirmware> make_kx_firmware(const FirmwareConfig& config) {
    return std::make_unique<KxFirmwareImpl>(config);
}

std::unique_ptr<KxFirmware> make_kx_firmware(const FirmwareConfig& config,
                                             const FirmwareState& state, BoardIo& io) {
    return std::make_unique<KxFirmwareImpl>(config, static_cast<const SavedState&>(state), io);
}

}  // namespace kxemu
