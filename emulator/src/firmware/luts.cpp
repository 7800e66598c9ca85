#include "luts.hpp"

#include <array>
#include <cstddef>

namespace kxemu::fw {

namespace {

using Table = std::array<Rgb, 256>;

constexpr uint8_t scale(int v, int max) {
    return static_cast<uint8_t>(v * 255 / max);
}

constexpr Rgb kCga[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// A hue wheel at full brightness: 0 is black, 1..255 run once around from red.
constexpr Rgb hue(int i) {
    if (i == 0) {
        return {0, 0, 0};
    }
    const int h = (i - 1) * 1530 / 255;  // 0..1529: six sectors of 255 steps
    const auto up = static_cast<uint8_t>(h % 255);
    const auto down = static_cast<uint8_t>(255 - h % 255);
    switch (h / 255) {
        case 0:
            return {255, up, 0};
        case 1:
            return {down, 255, 0};
        case 2:
            return {0, 255, up};
        case 3:
            return {0, down, 255};
        case 4:
            return {up, 0, 255};
        default:
            return {255, 0, down};
    }
}

constexpr Rgb heat(int i) {
    if (i < 85) {
        return {static_cast<uint8_t>(i * 3), 0, 0};
    }
    if (i < 170) {
        return {255, static_cast<uint8_t>((i - 85) * 3), 0};
    }
    return {255, 255, static_cast<uint8_t>(i >= 255 ? 255 : (i - 170) * 3)};
}

struct Tables {
    std::array<Table, kLutCount> t{};
    constexpr Tables() {
        for (int i = 0; i < 256; ++i) {
            // 0: red, green and blue in 3, 3 and 2 bits of the pixel value.
            t[0][i] = {scale(i >> 5 & 7, 7), scale(i >> 2 & 7, 7), scale(i & 3, 3)};
            // 1: a grey ramp.
            t[1][i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
            t[2][i] = hue(i);
            // 3: black through red and yellow to white.
            t[3][i] = heat(i);
            // 4: the sixteen CGA colours, over and over.
            t[4][i] = kCga[i & 15];
            // 5: blue, green and red in 3, 3 and 2 bits.
            t[5][i] = {scale(i & 3, 3), scale(i >> 2 & 7, 7), scale(i >> 5 & 7, 7)};
        }
    }
};

constexpr Tables kTables;

}  // namespace

const Rgb* lut(int table) {
    return kTables.t[static_cast<size_t>(table) % kLutCount].data();
}

}  // namespace kxemu::fw
