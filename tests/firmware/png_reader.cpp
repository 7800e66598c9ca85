/*
 * Loads a PNG file into memory as RGB through libpng's simplified API.
 */
#include "png_reader.hpp"

#include <png.h>

#include <cstdio>

namespace kxtest {

bool read_png(const std::string& path, Png& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The stored format is checked before it is overwritten below: libpng converts to whatever is
    // asked for, so a grey file or one with alpha would otherwise pass as RGB.
    bool ok = png_image_begin_read_from_stdio(&image, f) != 0 &&
              (image.format & PNG_FORMAT_FLAG_COLOR) != 0 &&
              (image.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    if (ok) {
        image.format = PNG_FORMAT_RGB;
        out.width = static_cast<int>(image.width);
        out.height = static_cast<int>(image.height);
        out.rgb.resize(PNG_IMAGE_SIZE(image));
        ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    }
    png_image_free(&image);
    std::fclose(f);
    return ok;
}

}  // namespace kxtest
