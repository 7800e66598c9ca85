#include "frame_png.hpp"

#include <png.h>

#include <csetjmp>

namespace view {

namespace {

void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void no_flush(png_structp) {}

// libpng reports failures by a long jump back here; nothing with a destructor lives
// between the setjmp and the calls that may jump.
bool encode(const kxemu::Frame& f, std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    // Speed over size: the page is on this machine or close to it.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
                 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {f.palette[3 * i], f.palette[3 * i + 1], f.palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    // The frame buffer's line 0 is the bottom line; a PNG starts at the top.
    for (int y = f.height - 1; y >= 0; --y) {
        png_write_row(png,
                      const_cast<png_bytep>(f.pixels.data() + static_cast<size_t>(y) * f.width));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> frame_png(const kxemu::Frame& frame) {
    std::vector<uint8_t> out;
    if (!encode(frame, out)) {
        out.clear();
    }
    return out;
}

}  // namespace view
