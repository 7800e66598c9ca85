// A picture compared with its reference, and the diff picture that shows where they differ.
#include <algorithm>
#include <cstdlib>

#include "emu/picture.hpp"

namespace kxemu {

namespace {

// The largest difference of one channel between two pixels.
int distance(const uint8_t* a, const uint8_t* b) {
    // The bytes are promoted to int before the subtraction, so it can go negative. Pixels (10,
    // 200, 30) and (12, 190, 30) are 10 apart.
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Does no range check: x and y must lie inside the picture.
void put(Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = p.rgb.data() + (static_cast<size_t>(y) * p.width + x) * 3;
    px[0] = r;
    px[1] = g;
    px[2] = b;
}

// Copies row by row because the two pictures differ in width. The target must be at least as high
// as the source and have room for its width from left on.
void copy_into(Picture& to, const Picture& from, int left) {
    for (int y = 0; y < from.height; ++y) {
        std::copy_n(from.rgb.data() + static_cast<size_t>(y) * from.width * 3, from.width * 3,
                    to.rgb.data() + (static_cast<size_t>(y) * to.width + left) * 3);
    }
}

// Between the panels of the diff picture.
constexpr int kGap = 4;

}  // namespace

// A mask includes its left and top edges and excludes the right and bottom ones, so one of zero
// width covers nothing.
bool masked(const Comparison& how, int x, int y) {
    return std::any_of(how.masks.begin(), how.masks.end(), [&](const Rect& m) {
        return x >= m.x && y >= m.y && x - m.x < m.width && y - m.y < m.height;
    });
}

// Both pictures must have the same size, as offsets computed from the actual one index both.
Difference compare(const Picture& reference, const Picture& actual, const Comparison& how) {
    Difference d;
    // An inverted box: the first differing pixel replaces all four limits.
    int x1 = actual.width, y1 = actual.height, x2 = -1, y2 = -1;
    for (int y = 0; y < actual.height; ++y) {
        const size_t line = static_cast<size_t>(y) * actual.width * 3;
        for (int x = 0; x < actual.width; ++x) {
            const size_t at = line + static_cast<size_t>(x) * 3;
            const int dist = distance(reference.rgb.data() + at, actual.rgb.data() + at);
            if (dist <= how.tolerance || masked(how, x, y)) {
                continue;
            }
            ++d.pixels;
            d.distance = std::max(d.distance, dist);
            x1 = std::min(x1, x);
            x2 = std::max(x2, x);
            y1 = std::min(y1, y);
            y2 = std::max(y2, y);
        }
    }
    if (d.pixels > 0) {
        // The limits are inclusive, hence the 1: columns 5 to 7 give a width of 3. Without
        // differences the box keeps its default.
        d.box = {x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    }
    return d;
}

Picture diff_picture(const Picture& reference, const Picture& actual, const Comparison& how) {
    const int w = actual.width, h = actual.height;
    Picture out;
    // Three panels side by side: for a width of 720 they start at 0, 724 and 1448, in a picture
    // 2168 wide.
    out.width = 3 * w + 2 * kGap;
    out.height = h;
    out.rgb.assign(static_cast<size_t>(out.width) * h * 3, 0x40);  // the gaps mid grey
    copy_into(out, reference, 0);
    copy_into(out, actual, w + kGap);
    const int left = 2 * (w + kGap);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t at = (static_cast<size_t>(y) * w + x) * 3;
            const uint8_t* a = actual.rgb.data() + at;
            // Tested before the difference, so a masked pixel shows stripes even where the
            // pictures differ.
            if (masked(how, x, y)) {
                // Blue and dark diagonal stripes, 4 pixels wide.
                const bool stripe = ((x + y) / 4) % 2 == 0;
                put(out, left + x, y, 0, stripe ? 0x30 : 0x10, stripe ? 0xA0 : 0x40);
            } else if (distance(reference.rgb.data() + at, a) > how.tolerance) {
                put(out, left + x, y, 0xFF, 0x00, 0xFF);
            } else {
                // The weights add up to 10, so dividing by 20 halves the brightness: white becomes
                // 127, and the marks stand out.
                const auto grey = static_cast<uint8_t>((a[0] * 3 + a[1] * 6 + a[2]) / 20);
                put(out, left + x, y, grey, grey, grey);
            }
        }
    }
    // The box around the differences, a pixel clear of them where there is room, so
    // that a single pixel is found at a glance.
    const Difference d = compare(reference, actual, how);
    if (d.pixels > 0) {
        // A single differing pixel at column 10 gets lines at columns 8 and 12. At column 0 the
        // left line is clamped to 0 and covers the pixel itself.
        const int x1 = std::max(d.box.x - 2, 0), y1 = std::max(d.box.y - 2, 0);
        const int x2 = std::min(d.box.x + d.box.width + 1, w - 1);
        const int y2 = std::min(d.box.y + d.box.height + 1, h - 1);
        for (int x = x1; x <= x2; ++x) {
            put(out, left + x, y1, 0xFF, 0xFF, 0x00);
            put(out, left + x, y2, 0xFF, 0xFF, 0x00);
        }
        for (int y = y1; y <= y2; ++y) {
            put(out, left + x1, y, 0xFF, 0xFF, 0x00);
            put(out, left + x2, y, 0xFF, 0xFF, 0x00);
        }
    }
    return out;
}

}  // namespace kxemu
