// Reads back the PNG files kxboard writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top line first
};

// False if the file is not an 8-bit RGB PNG.
bool read_png(const std::string& path, Png& out);

}  // namespace kxtest
