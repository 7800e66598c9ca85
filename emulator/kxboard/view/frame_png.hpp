// The live picture for the page: the frame buffer as a colour-indexed PNG with the
// lookup table as its palette. It decodes to the same pixels as the snapshot's RGB PNG
// and encodes several times faster, so the view keeps up with a board that draws.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/firmware.hpp"

namespace view {

// Empty if it did not encode.
std::vector<uint8_t> frame_png(const kxemu::Frame& frame);

}  // namespace view
