// The board's picture as PNG files, in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/firmware.hpp"

namespace kxemu {

// 8-bit RGB, top line first: what --snapshot writes. Empty if it did not encode.
std::vector<uint8_t> png_rgb(const uint8_t* rgb, int width, int height);

// Colour-indexed, the lookup table as the palette: the same pixels as png_rgb of the
// frame's picture, made several times faster (less to compress, and compressed for speed
// over size), for a viewer that follows a board as it draws. Empty if it did not encode.
std::vector<uint8_t> png_indexed(const Frame& frame);

// Writes a PNG's bytes to path as write_output_file does (emu/output_file.hpp): a regular
// file or nothing there is replaced complete, anything else written in place. Empty
// bytes (a picture that did not encode) and any failure: false, with error set to one
// line for the user.
bool write_png_file(const std::string& path, const std::vector<uint8_t>& png, std::string& error);

}  // namespace kxemu
