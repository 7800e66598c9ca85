// What the demos' pictures must hold, checked on any frame buffer: one the in-process
// firmware drew from a stream, or the one a real demo left on a board.
#pragma once

#include <cstdint>

namespace kxtest {

struct Frame {
    const uint8_t* fb;
    int width, height;
    uint8_t pixel(int x, int y) const { return fb[y * width + x]; }
    int count(int x1, int y1, int x2, int y2, uint8_t value) const;
};

// kxchart's: 16 by 16 cells in their colour indices with their labels, under its title
// strip, above its prompt.
void expect_chart_picture(const Frame& f);
// kxsample's: rings each in its value, around the board's default origin, under its
// title.
void expect_sample_picture(const Frame& f);

}  // namespace kxtest
