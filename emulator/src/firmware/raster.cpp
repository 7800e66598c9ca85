#include "raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "font.hpp"

namespace kxemu::fw {

namespace {

// n pixels from p on, n at least 1.
inline void paint(uint8_t* p, size_t n, const Pen& pen) {
    if (pen.logic != Logic::Replace) {
        for (size_t i = 0; i < n; ++i) {
            p[i] = pen.apply(p[i]);
        }
    } else if (n <= 8) {
        // An outline's few pixels: no call, and no loop. Two stores that may overlap
        // cover any count from 2 to 8.
        const uint64_t v = pen.colour * 0x0101010101010101ull;
        if (n >= 4) {
            const auto four = static_cast<uint32_t>(v);
            std::memcpy(p, &four, 4);
            std::memcpy(p + n - 4, &four, 4);
        } else if (n >= 2) {
            const auto two = static_cast<uint16_t>(v);
            std::memcpy(p, &two, 2);
            std::memcpy(p + n - 2, &two, 2);
        } else {
            p[0] = pen.colour;
        }
    } else {
        std::memset(p, pen.colour, n);
    }
}

// Pixels x1..x2 (x1 <= x2) of a line y that lies inside the clip rectangle.
inline void run(const Canvas& c, Pixel y, Pixel x1, Pixel x2, const Pen& pen) {
    x1 = std::max<Pixel>(x1, c.x1);
    x2 = std::min<Pixel>(x2, c.x2);
    if (x1 > x2) {
        return;
    }
    paint(&c.at(x1, y), static_cast<size_t>(x2 - x1 + 1), pen);
}

}  // namespace

void span(const Canvas& c, Pixel y, Pixel x1, Pixel x2, const Pen& pen) {
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y >= c.y1 && y <= c.y2) {
        run(c, y, x1, x2, pen);
    }
}

void box(const Canvas& c, Pixel x1, Pixel y1, Pixel x2, Pixel y2, bool filled, const Pen& pen) {
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y1 > y2) {
        std::swap(y1, y2);
    }
    const Pixel from = std::max<Pixel>(y1, c.y1);
    const Pixel to = std::min<Pixel>(y2, c.y2);
    if (filled) {
        // Every line the same run: clipped once, then a line at a time.
        const Pixel left = std::max<Pixel>(x1, c.x1);
        const Pixel right = std::min<Pixel>(x2, c.x2);
        if (left > right) {
            return;
        }
        const auto n = static_cast<size_t>(right - left + 1);
        for (Pixel y = from; y <= to; ++y) {
            paint(&c.at(left, y), n, pen);
        }
        return;
    }
    for (Pixel y = from; y <= to; ++y) {
        if (filled || y == y1 || y == y2) {
            run(c, y, x1, x2, pen);
        } else {
            run(c, y, x1, x1, pen);
            if (x2 != x1) {
                run(c, y, x2, x2, pen);
            }
        }
    }
}

void ellipse(const Canvas& c, Pixel cx, Pixel cy, Pixel rx, Pixel ry, bool filled, const Pen& pen) {
    const Pixel from = std::max<Pixel>(-ry, c.y1 - cy);
    const Pixel to = std::min<Pixel>(ry, c.y2 - cy);
    if (from > to) {
        return;
    }
    // Pixels whose centres lie within half a pixel outside the true curve belong to the
    // figure; half_width(k) is its half-width on the line k lines from the centre.
    const double ax = static_cast<double>(rx) + 0.5;
    const double ay = static_cast<double>(ry) + 0.5;
    auto half_width = [&](Pixel k) {
        const double t = static_cast<double>(k) / ay;
        const double x = ax * std::sqrt(std::max(0.0, 1.0 - t * t));
        const auto whole = static_cast<Pixel>(x);  // the floor, without a call
        return whole - (static_cast<double>(whole) > x ? 1 : 0);
    };
    // Each line needs its own half-width and, for the outline, the next one out; both
    // sides of the centre need the same ones. Worked out once each: for a small figure
    // all of them, kept for the next figure of its size (markers come in runs of the
    // same size); else for the distances the visible lines have (at most the clip
    // rectangle's height and one more).
    constexpr Pixel kSmall = 64;
    struct Small {
        Pixel rx = -1, ry = -1;
        Pixel half[kSmall + 1];
    };
    static thread_local Small small[16];
    static thread_local std::vector<Pixel> halves;
    const Pixel* table = nullptr;
    Pixel kmin = 0;
    if (ry <= kSmall) {
        Small& kept = small[static_cast<size_t>(ry + (rx - ry) * 5) & 15];
        if (kept.rx != rx || kept.ry != ry) {
            kept.rx = rx;
            kept.ry = ry;
            for (Pixel k = 0; k <= ry; ++k) {
                kept.half[k] = half_width(k);
            }
        }
        table = kept.half;
    } else {
        kmin = from <= 0 && to >= 0 ? 0 : std::min(from < 0 ? -from : from, to < 0 ? -to : to);
        const Pixel kmax = std::max(from < 0 ? -from : from, to < 0 ? -to : to);
        const auto count = static_cast<size_t>(kmax - kmin + 2);
        if (halves.size() < count) {
            halves.resize(count);
        }
        const Pixel known = filled ? kmax : std::min(kmax + 1, ry);
        for (Pixel k = kmin; k <= known; ++k) {
            halves[static_cast<size_t>(k - kmin)] = half_width(k);
        }
        table = halves.data();
    }
    auto half = [&](Pixel k) { return table[k - kmin]; };
    for (Pixel dy = from; dy <= to; ++dy) {
        const Pixel k = dy < 0 ? -dy : dy;
        const Pixel outer = half(k);
        // The outline on this line runs from just past the next line's half-width out
        // to this one's, so that the lines join and nothing leaks between them.
        const Pixel inner = filled || k == ry ? 0 : std::min(half(k + 1) + 1, outer);
        // The lines from and to lie inside the clip rectangle.
        if (inner == 0) {
            run(c, cy + dy, cx - outer, cx + outer, pen);
        } else {
            run(c, cy + dy, cx - outer, cx - inner, pen);
            run(c, cy + dy, cx + inner, cx + outer, pen);
        }
    }
}

FillResult area_fill(const Canvas& c, Pixel x, Pixel y, const Pen& pen) {
    if (!c.inside(x, y)) {
        return FillResult::Outside;
    }
    const uint8_t target = c.at(x, y);
    const uint8_t repl = pen.apply(target);
    if (repl == target) {
        return FillResult::Done;
    }
    // Seeds of runs still to fill. Every run filled turns pixels away from the target
    // colour, so the work ends after at most one pass per pixel.
    struct Seed {
        int x, y;
    };
    constexpr int kSeeds = 1 << 14;
    // On the heap, once a thread fills: a thread-local array would be zeroed in every
    // thread kxboard starts, on the way to every command it runs.
    static thread_local std::vector<Seed> seeds(kSeeds);
    int top = 0;
    bool overflow = false;
    seeds[top++] = {static_cast<int>(x), static_cast<int>(y)};
    while (top > 0) {
        const Seed s = seeds[--top];
        if (c.at(s.x, s.y) != target) {
            continue;
        }
        int lx = s.x, rx = s.x;
        while (lx > c.x1 && c.at(lx - 1, s.y) == target) {
            --lx;
        }
        while (rx < c.x2 && c.at(rx + 1, s.y) == target) {
            ++rx;
        }
        for (int i = lx; i <= rx; ++i) {
            c.at(i, s.y) = repl;
        }
        for (const int ny : {s.y - 1, s.y + 1}) {
            if (ny < c.y1 || ny > c.y2) {
                continue;
            }
            bool in_run = false;
            for (int i = lx; i <= rx; ++i) {
                const bool hit = c.at(i, ny) == target;
                if (hit && !in_run) {
                    if (top < kSeeds) {
                        seeds[top++] = {i, ny};
                    } else {
                        overflow = true;
                    }
                }
                in_run = hit;
            }
        }
    }
    return overflow ? FillResult::Stack : FillResult::Done;
}

namespace {

// Where the cells of a text fall: which glyph column each cell column shows, and which
// glyph row each cell line, worked out once for the whole text. Cell column dx shows
// glyph column dx * kGlyphColumns / w, and cell line dy (from the bottom) glyph row
// kGlyphRows - 1 - dy * kGlyphRows / h.
class CellMap {
  public:
    static constexpr Pixel kMax = 256;  // cells larger than this are mapped as they are drawn

    CellMap(Pixel w, Pixel h) : w_(w), h_(h) {
        for (Pixel dx = 0; dx < std::min(w, kMax); ++dx) {
            mask_[dx] = column_mask(dx);
        }
        for (Pixel dy = 0; dy < std::min(h, kMax); ++dy) {
            row_[dy] = static_cast<uint8_t>(kGlyphRows - 1 - dy * kGlyphRows / h);
        }
    }
    Pixel width() const { return w_; }
    Pixel height() const { return h_; }
    // The bit of a glyph row that cell column dx shows; 0 for the blank column.
    uint8_t mask(Pixel dx) const { return dx < kMax ? mask_[dx] : column_mask(dx); }
    int row(Pixel dy) const {
        return dy < kMax ? row_[dy] : static_cast<int>(kGlyphRows - 1 - dy * kGlyphRows / h_);
    }

  private:
    uint8_t column_mask(Pixel dx) const {
        const Pixel col = dx * kGlyphColumns / w_;
        return col < kGlyphBits ? static_cast<uint8_t>(1 << (kGlyphBits - 1 - col)) : 0;
    }
    Pixel w_, h_;
    // Only the entries of the cell's own columns and lines are set, and only they are read.
    uint8_t mask_[kMax];
    uint8_t row_[kMax];
};

// The ink of a glyph row across a cell: for each of the 32 rows a glyph can hold, a byte
// a cell column, 0xFF where that column shows ink, then 0 for eight more. Made for a row
// when a text first needs it, so that a cell line is drawn as one pass over the masks
// with no test a pixel. Kept from text to text while the cell's size stays.
class CellInk {
  public:
    static constexpr Pixel kPad = 8;

    // The map and masks of a cell of w by h pixels, w at most CellMap::kMax.
    static CellInk& of(Pixel w, Pixel h) {
        static thread_local std::unique_ptr<CellInk> kept;
        if (!kept || kept->map.width() != w || kept->map.height() != h) {
            kept = std::make_unique<CellInk>(w, h);
        }
        return *kept;
    }

    CellInk(Pixel w, Pixel h) : map(w, h) {}
    const uint8_t* operator[](uint8_t bits) {
        uint8_t* m = masks_[bits];
        if ((made_ >> bits & 1) == 0) {
            made_ |= uint32_t{1} << bits;
            const Pixel w = map.width();
            for (Pixel dx = 0; dx < w; ++dx) {
                m[dx] = (bits & map.mask(dx)) != 0 ? 0xFF : 0;
            }
            std::memset(m + w, 0, kPad);
        }
        return m;
    }

    const CellMap map;

  private:
    static_assert(kGlyphBits <= 5, "a glyph row is one of 32");
    uint32_t made_ = 0;
    uint8_t masks_[32][CellMap::kMax + kPad];
};

inline uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store8(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// The pen's logic on a pixel, or on eight at once, under a mask that is all ones where
// the glyph has ink and zero where the pixel must stay as it was.
struct ReplaceInk {
    uint64_t colour;  // the colour in every byte
    uint8_t operator()(uint8_t p, uint8_t m) const {
        return static_cast<uint8_t>((p & ~m) | (static_cast<uint8_t>(colour) & m));
    }
    uint64_t operator()(uint64_t p, uint64_t m) const { return (p & ~m) | (colour & m); }
};
struct InvertInk {
    uint8_t operator()(uint8_t p, uint8_t m) const { return static_cast<uint8_t>(p ^ m); }
    uint64_t operator()(uint64_t p, uint64_t m) const { return p ^ m; }
};
struct XorInk {
    uint64_t colour;
    uint8_t operator()(uint8_t p, uint8_t m) const {
        return static_cast<uint8_t>(p ^ (static_cast<uint8_t>(colour) & m));
    }
    uint64_t operator()(uint64_t p, uint64_t m) const { return p ^ (colour & m); }
};

// Calls cell(left, rows, dx0, dx1) for each character of s whose cell meets the clip
// rectangle (lines dy0 to dy1 of the cells do): the cell's left column, the character's
// glyph rows, and the first and last of the cell's columns inside the rectangle.
template <typename Cell>
void each_cell(const Canvas& c, Pixel x, Pixel w, Pixel dy0, Pixel dy1, std::string_view s,
               Cell cell) {
    for (size_t i = 0; i < s.size(); ++i) {
        const Pixel left = x + static_cast<Pixel>(i) * w;
        if (left > c.x2 || left + w - 1 < c.x1 || dy0 > dy1) {
            continue;
        }
        cell(left, glyph(static_cast<unsigned char>(s[i])), std::max<Pixel>(0, c.x1 - left),
             std::min<Pixel>(w - 1, c.x2 - left));
    }
}

// The text with the pen's logic fixed, so that the pixel loop does not choose it again
// for every pixel.
template <typename Ink>
void draw_text(const Canvas& c, Pixel x, Pixel y, Pixel w, Pixel h, std::string_view s, Ink ink) {
    const Pixel dy0 = std::max<Pixel>(0, c.y1 - y);
    const Pixel dy1 = std::min<Pixel>(h - 1, c.y2 - y);
    if (w > CellMap::kMax) {
        const CellMap map(w, h);
        each_cell(c, x, w, dy0, dy1, s, [&](Pixel left, const uint8_t* rows, Pixel dx0, Pixel dx1) {
            for (Pixel dy = dy0; dy <= dy1; ++dy) {
                const uint8_t bits = rows[map.row(dy)];
                uint8_t* line = &c.at(0, y + dy);
                for (Pixel dx = dx0; bits != 0 && dx <= dx1; ++dx) {
                    if ((bits & map.mask(dx)) != 0) {
                        line[left + dx] = ink(line[left + dx], uint8_t{0xFF});
                    }
                }
            }
        });
        return;
    }
    CellInk& cell = CellInk::of(w, h);
    each_cell(c, x, w, dy0, dy1, s, [&](Pixel left, const uint8_t* rows, Pixel dx0, Pixel dx1) {
        // Eight pixels at a time; the last few too when the cell is not clipped on the
        // right and eight fit in the frame buffer's line (past the cell the mask is zero,
        // so those pixels are written unchanged).
        const bool whole_words = dx1 == w - 1 && left + w + CellInk::kPad <= c.width;
        for (Pixel dy = dy0; dy <= dy1; ++dy) {
            const uint8_t bits = rows[cell.map.row(dy)];
            if (bits == 0) {
                continue;
            }
            uint8_t* p = &c.at(0, y + dy) + (left + dx0);
            const uint8_t* m = cell[bits] + dx0;
            Pixel n = dx1 - dx0 + 1;
            for (; n >= 8; n -= 8, p += 8, m += 8) {
                store8(p, ink(load8(p), load8(m)));
            }
            if (n > 0 && whole_words) {
                store8(p, ink(load8(p), load8(m)));
            } else {
                for (Pixel k = 0; k < n; ++k) {
                    p[k] = ink(p[k], m[k]);
                }
            }
        }
    });
}

}  // namespace

void text(const Canvas& c, Pixel x, Pixel y, Pixel w, Pixel h, std::string_view s, const Pen& pen) {
    const uint64_t colour = pen.colour * 0x0101010101010101ull;
    switch (pen.logic) {
        case Logic::Replace:
            draw_text(c, x, y, w, h, s, ReplaceInk{colour});
            return;
        case Logic::Invert:
            draw_text(c, x, y, w, h, s, InvertInk{});
            return;
        case Logic::Xor:
            draw_text(c, x, y, w, h, s, XorInk{colour});
            return;
    }
}

}  // namespace kxemu::fw
