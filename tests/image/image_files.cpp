#include "image_files.hpp"

namespace kxtest {

std::string image_header(int x1, int y1, int x2, int y2) {
    std::string h;
    for (const int v : {x1, y1, x2, y2}) {
        h.push_back(static_cast<char>(v & 0xFF));
        h.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return h;
}

}  // namespace kxtest
