#include "image_files.hpp"

#include "pic.h"

namespace kxtest {

// The programs' own encoder; the literal bytes of its test in pic_test.cpp check it.
std::string image_header(int x1, int y1, int x2, int y2) {
    const pic_window w{x1, y1, x2, y2};
    unsigned char bytes[PIC_HEADER];
    pic_header_put(bytes, &w);
    return std::string(reinterpret_cast<const char*>(bytes), PIC_HEADER);
}

}  // namespace kxtest
