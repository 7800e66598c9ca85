// The board's six colour lookup tables: what colour each of the 256 pixel values shows.
#pragma once

#include <cstdint>

namespace kxemu::fw {

inline constexpr int kLutCount = 6;

struct Rgb {
    uint8_t r, g, b;
};

// Table 0..kLutCount-1.
const Rgb* lut(int table);

}  // namespace kxemu::fw
