// A picture as the board shows it (8-bit RGB, top line first), read from a PNG file, and
// compared with another one for picture tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kxemu {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, top line first
};

// Files larger than this are not read as pictures: the largest frame buffer's PNG is far
// smaller, whatever it was compressed with.
inline constexpr size_t kMaxPngFile = 64u << 20;

// Decodes a PNG held in memory into 8-bit RGB, whatever its colour type, bit depth or
// interlacing: a palette or grey is expanded, 16 bits become 8, alpha and gamma are
// ignored, so that two encodings of the same pixels read the same. Only a picture at most
// max_width by max_height is decoded: a larger one is TooLarge, with out.width and
// out.height set from its header and no pixels. Bad, with error set to a few words (no
// file name) and out empty, when the bytes are not such a PNG (truncated, corrupt, hostile).
enum class PngRead { Ok, TooLarge, Bad };
PngRead decode_png(std::span<const uint8_t> bytes, int max_width, int max_height, Picture& out,
                   std::string& error);

// Reads a regular file of at most kMaxPngFile bytes; false with error set to one line
// naming the file.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// A rectangle in picture coordinates: x from the left, y from the top line.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// How a picture is compared with its reference: areas left out, and the largest colour
// distance (per channel, 0 to 255) that still counts as equal.
struct Comparison {
    std::vector<Rect> masks;
    int tolerance = 0;
};

// What differs between two pictures of the same size. A pixel differs when one of its
// channels differs by more than the tolerance, outside every mask; distance is the largest
// channel difference among the pixels that differ.
struct Difference {
    uint64_t pixels = 0;
    Rect box;  // the smallest rectangle holding them; empty when none differ
    int distance = 0;
};

bool masked(const Comparison& how, int x, int y);

// Both pictures must be of the same size.
Difference compare(const Picture& reference, const Picture& actual, const Comparison& how);

// The diff picture: the reference, the actual picture and, beside them, the actual picture
// dimmed to grey with the differing pixels in magenta, the masked areas hatched and the box
// of the differences outlined in yellow. Both pictures must be of the same size.
Picture diff_picture(const Picture& reference, const Picture& actual, const Comparison& how);

}  // namespace kxemu
