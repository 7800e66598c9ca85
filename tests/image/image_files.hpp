// Files for the image tools' tests: raw image headers (and the scratch folders they go in).
#pragma once

#include <string>

#include "scratch.hpp"

namespace kxtest {

// The 8-byte header of a raw image file: four 16-bit words, low byte first.
std::string image_header(int x1, int y1, int x2, int y2);

}  // namespace kxtest
