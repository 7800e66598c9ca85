// The board's picture as PNG files, in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/firmware.hpp"

namespace kxemu {

// 8-bit RGB, top line first: what --snapshot writes. Empty if it did not encode.
std::vector<uint8_t> png_rgb(const uint8_t* rgb, int width, int height);

// Colour-indexed, the lookup table as the palette: the same pixels as png_rgb of the
// frame's picture, made several times faster (less to compress, and compressed for speed
// over size), for a viewer that follows a board as it draws. Empty if it did not encode.
std::vector<uint8_t> png_indexed(const Frame& frame);

}  // namespace kxemu
