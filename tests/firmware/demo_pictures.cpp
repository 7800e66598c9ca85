#include "demo_pictures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kxtest {

int Frame::count(int x1, int y1, int x2, int y2, uint8_t value) const {
    int n = 0;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            n += pixel(x, y) == value;
        }
    }
    return n;
}

void expect_chart_picture(const Frame& f) {
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    for (int c = 0; c < 16; ++c) {
        for (int r = 0; r < 16; ++r) {
            const auto index = static_cast<uint8_t>(16 * r + c);
            const auto ink = static_cast<uint8_t>(~index);  // labels invert what they cover
            const int x = 40 * c, y = 40 + 25 * r;
            SCOPED_TRACE("cell " + std::to_string(index));
            // 39 by 24 pixels of the cell's colour, but for its label in the middle.
            const int label = f.count(x, y, x + 38, y + 23, ink);
            EXPECT_GT(label, 5);
            EXPECT_EQ(f.count(x, y, x + 38, y + 23, index) + label, 39 * 24);
            EXPECT_EQ(f.count(x + 8, y + 6, x + 30, y + 17, ink), label);
            // The one-pixel gaps to the next cells keep the background.
            EXPECT_EQ(f.count(x + 39, y, x + 39, y + 24, 0), 25);
            EXPECT_EQ(f.count(x, y + 24, x + 39, y + 24, 0), 40);
        }
    }
    // The title strip, cleared on every step, holds "KX chart" at the left and the last
    // label in the middle, in colour 24, and nothing else.
    const int title = f.count(0, 456, 100, 479, 24);
    const int label = f.count(270, 456, 370, 479, 24);
    EXPECT_GT(title, 50);
    EXPECT_GT(label, 50);
    EXPECT_EQ(f.count(0, 456, 639, 479, 24), title + label);
    EXPECT_EQ(f.count(0, 456, 639, 479, 0), 640 * 24 - title - label);
    // The prompt at the bottom left, 16 high, and nothing between it and the cells.
    EXPECT_GT(f.count(0, 0, 200, 15, 24), 50);
    EXPECT_EQ(f.count(0, 16, 639, 39, 0), 640 * 24);
}

void expect_sample_picture(const Frame& f) {
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    const int cx = 320, cy = 240;  // the origin of the board's default window
    for (int v = 20; v < 200; v += 20) {
        SCOPED_TRACE("ring " + std::to_string(v));
        for (int a = 0; a < 16; ++a) {
            const double angle = a * M_PI / 8;
            const double r = v - 5;  // each ring runs from the circle before up to v
            const int x = cx + static_cast<int>(std::lround(r * std::cos(angle)));
            const int y = cy + static_cast<int>(std::lround(r * std::sin(angle)));
            EXPECT_EQ(f.pixel(x, y), v) << "at angle " << a << "/16 pi";
        }
        EXPECT_EQ(f.pixel(cx + v, cy), 255);  // its rim
        EXPECT_EQ(f.pixel(cx, cy - v), 255);
    }
    // Inside the first circle and outside the last one, the background of F 24.
    EXPECT_EQ(f.pixel(cx, cy), 24);
    EXPECT_EQ(f.pixel(cx + 190, cy), 24);
    EXPECT_EQ(f.pixel(0, 0), 24);
    // The title: ink of colour 255 centred on y 200 above the rings, nothing else there.
    const int ink = f.count(0, cy + 185, 639, 479, 255);
    EXPECT_GT(ink, 300);
    EXPECT_EQ(f.count(0, cy + 185, 639, 479, 24) + ink, 640 * (480 - cy - 185));
    EXPECT_EQ(f.count(0, cy + 185, 80, 479, 255), 0);
    EXPECT_EQ(f.count(560, cy + 185, 639, 479, 255), 0);
}

}  // namespace kxtest
