/*
 * Answers a page's questions about a board's history in two stages. The exported functions check
 * the query's numbers at once and return a 400 when they do not fit; otherwise they wrap the real
 * work in a closure set as the answer's later. That closure asks the History and builds JSON or a
 * PNG, and a step or pixel lookup that fails becomes a 404 carrying the History's own error line.
 * The closures hold copies of the numbers but only a reference to the History, so it must outlive
 * every answer still being made.
 */
#include "history_routes.hpp"

#include <cstdio>
#include <memory>

#include "emu/png.hpp"
#include "json.hpp"

namespace view {

namespace {

constexpr size_t kMostLines = 2000;

http::Answer text(int status, const std::string& line) {
    http::Answer a;
    a.status = status;
    a.type = "text/plain; charset=utf-8";
    a.body = http::Body::text("kxboard view: " + line + "\n");
    return a;
}

http::Answer json(const Json& j) {
    http::Answer a;
    a.type = "application/json";
    a.body = http::Body::text(j.text());
    return a;
}

// A parameter that must be a whole number; false when it is missing or is none.
bool number(const http::Request& req, const char* name, uint64_t& out) {
    const std::string v = req.param(name);
    // At most 18 digits, so the sum below cannot overflow: the largest, 999999999999999999, is
    // well under the 64-bit limit. Leading zeros count towards the 18.
    if (v.empty() || v.size() > 18) {
        return false;
    }
    out = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The one-letter kind a page sees in JSON. Both resets leave the switch and share 'R', as does a
// kind the switch does not name.
char letter(kxemu::HistoryLine::Kind kind) {
    using K = kxemu::HistoryLine::Kind;
    switch (kind) {
        case K::Command:
            return 't';
        case K::Refused:
            return 'x';
        case K::Report:
            return 'e';
        case K::Reply:
            return 'r';
        case K::ColdReset:
        case K::WarmReset:
            break;
    }
    return 'R';
}

// Writes the History's range and size as four keys into the object the caller has open, and leaves
// that object open so that the caller can go on chaining keys.
Json& held(Json& j, const kxemu::History& h) {
    return j.key("first")
        .num(h.first())
        .key("last")
        .num(h.last())
        .key("size")
        .num(h.size())
        .key("limit")
        .num(h.limit());
}

// An answer made off the server's thread by make(abandoned).
template <class Make>
http::Answer later(Make make) {
    http::Answer a;
    a.later = std::move(make);
    return a;
}

http::Answer lines_json(const kxemu::History& h, uint64_t from, uint64_t to) {
    const auto lines = h.lines(from, to, kMostLines);
    Json j;
    j.open('{');
    held(j, h).key("lines").open('[');
    for (const kxemu::HistoryLine& l : lines) {
        // Each line is an array read by position: kind letter, command number, offset, time in
        // microseconds (2500000 ns gives 2500) and text. Changing the order changes the format.
        j.open('[').str(std::string(1, letter(l.kind))).num(l.number).num(l.offset);
        j.num(l.time_ns / 1000).str(l.text).close();
    }
    j.close().close();
    return json(j);
}

http::Answer step_png(const kxemu::History& h, uint64_t k) {
    kxemu::HistoryStep step;
    std::string error;
    if (!h.step(k, step, error)) {
        return text(404, error);
    }
    // The encoded bytes sit in a shared vector because the body is sent after this function has
    // returned; the body takes over the pointer instead of copying the picture.
    auto png = std::make_shared<const std::vector<uint8_t>>(kxemu::png_indexed(step.frame));
    if (png->empty()) {
        return text(500, "the picture did not encode");
    }
    http::Answer a;
    a.type = "image/png";
    a.body = http::Body::of(std::move(png));
    return a;
}

http::Answer step_json(const kxemu::History& h, uint64_t k) {
    kxemu::HistoryStep step;
    std::string error;
    if (!h.step(k, step, error)) {
        return text(404, error);
    }
    Json j;
    j.open('{').key("k").num(k).key("state").str(step.state).key("display").num(step.display);
    j.key("lut").num(step.lut);
    held(j, h).close();
    return json(j);
}

http::Answer pixel_json(const kxemu::History& h, uint64_t x, uint64_t y, uint64_t k, int height,
                        const std::atomic<bool>& abandoned) {
    std::vector<kxemu::PixelChange> changes;
    std::string error;
    // The page counts lines from the top, the frame buffer from the bottom.
    if (!h.pixel(static_cast<int>(x), height - 1 - static_cast<int>(y), k, changes, error,
                 &abandoned)) {
        return text(404, error);
    }
    Json j;
    j.open('{').key("x").num(x).key("y").num(y).key("k").num(k);
    held(j, h).key("changes").open('[');
    for (const kxemu::PixelChange& c : changes) {
        // Room for "#ff8000": seven characters and the terminating zero.
        char rgb[8];
        std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x", c.rgb[0], c.rgb[1], c.rgb[2]);
        j.open('[').str(std::string(1, letter(c.kind))).num(c.number).str(c.text);
        j.num(c.before).num(c.after).str(rgb).close();
    }
    j.close().close();
    return json(j);
}

}  // namespace

http::Answer history_lines(const kxemu::History& h, const http::Request& req) {
    uint64_t from = 0, to = 0;
    if (!number(req, "from", from) || !number(req, "to", to) || to < from) {
        return text(400, "history.json needs ?from=A&to=B, whole numbers with A <= B");
    }
    return later([&h, from, to](const std::atomic<bool>&) { return lines_json(h, from, to); });
}

http::Answer history_step_png(const kxemu::History& h, const http::Request& req) {
    uint64_t k = 0;
    if (!number(req, "k", k)) {
        return text(400, "step.png needs ?k=K, a command's number");
    }
    return later([&h, k](const std::atomic<bool>&) { return step_png(h, k); });
}

http::Answer history_step_json(const kxemu::History& h, const http::Request& req) {
    uint64_t k = 0;
    if (!number(req, "k", k)) {
        return text(400, "step.json needs ?k=K, a command's number");
    }
    return later([&h, k](const std::atomic<bool>&) { return step_json(h, k); });
}

http::Answer history_pixel(const kxemu::History& h, const http::Request& req, int height) {
    uint64_t x = 0, y = 0, k = 0;
    if (!number(req, "x", x) || !number(req, "y", y) || !number(req, "k", k) ||
        y >= static_cast<uint64_t>(height)) {
        return text(400, "pixel.json needs ?x=X&y=Y&k=K, a pixel of the board and a command");
    }
    // Here the abandoned flag is passed on, so that the pixel search can see that nobody waits for
    // it any more.
    return later([&h, x, y, k, height](const std::atomic<bool>& abandoned) {
        return pixel_json(h, x, y, k, height, abandoned);
    });
}

}  // namespace view
