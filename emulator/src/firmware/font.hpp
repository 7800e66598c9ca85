// The board's own bitmap font: 5 by 7 glyphs (with a line below for descenders) in a cell
// of 6 by 8, for the printable ASCII characters. Others show as a hollow box.
#pragma once

#include <cstdint>

namespace kxemu::fw {

inline constexpr int kGlyphRows = 8;     // rows of a cell, top row first
inline constexpr int kGlyphColumns = 6;  // columns of a cell, the last one blank
inline constexpr int kGlyphBits = 5;     // drawn columns: bit 4 is the leftmost

// kGlyphRows rows of the character's glyph.
const uint8_t* glyph(unsigned char c);

}  // namespace kxemu::fw
