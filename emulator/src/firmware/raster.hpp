// Drawing in the 8-bit frame buffer, in pixels: spans, boxes, ellipses, area fill and
// text, all clipped to a rectangle of the frame buffer (the viewport). Line 0 is the
// bottom line. Coordinates are 64-bit so that figures far outside stay exact.
#pragma once

#include <cstdint>
#include <string_view>

namespace kxemu::fw {

using Pixel = long long;

// How a drawn pixel combines with the one it covers.
enum class Logic : uint8_t { Replace = 0, Invert = 1, Xor = 2 };

struct Pen {
    uint8_t colour = 255;
    Logic logic = Logic::Replace;

    uint8_t apply(uint8_t under) const {
        switch (logic) {
            case Logic::Invert:
                return static_cast<uint8_t>(~under);
            case Logic::Xor:
                return static_cast<uint8_t>(under ^ colour);
            case Logic::Replace:
                break;
        }
        return colour;
    }
};

struct Canvas {
    uint8_t* fb;
    int width, height;
    int x1, x2, y1, y2;  // clip rectangle, inclusive, inside the frame buffer

    bool inside(Pixel x, Pixel y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
    uint8_t& at(Pixel x, Pixel y) const { return fb[y * width + x]; }
};

// Pixels x1..x2 of line y (either order).
void span(const Canvas& c, Pixel y, Pixel x1, Pixel x2, const Pen& pen);
// The box between two corners, inclusive: filled, or its edge only.
void box(const Canvas& c, Pixel x1, Pixel y1, Pixel x2, Pixel y2, bool filled, const Pen& pen);
// The ellipse around (cx, cy) with half-axes rx and ry: filled, or its outline only.
// The outline is closed for a fill that spreads to the four neighbours of a pixel.
void ellipse(const Canvas& c, Pixel cx, Pixel cy, Pixel rx, Pixel ry, bool filled, const Pen& pen);

enum class FillResult : uint8_t { Done, Outside, Stack };
// Recolours the region of equal pixels around (x, y), reached through the four neighbours
// of each pixel, inside the clip rectangle. Stack: it ran out of room for the spans it
// still had to visit and stopped part-way.
FillResult area_fill(const Canvas& c, Pixel x, Pixel y, const Pen& pen);

// Text with its bottom-left corner at (x, y), each character a cell of w by h pixels.
void text(const Canvas& c, Pixel x, Pixel y, Pixel w, Pixel h, std::string_view s, const Pen& pen);

}  // namespace kxemu::fw
