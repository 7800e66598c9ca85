#include "emu/png.hpp"

#include <png.h>

#include <csetjmp>

namespace kxemu {

namespace {

void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void no_flush(png_structp) {}

struct Layout {
    int width, height;
    int colour_type;           // PNG_COLOR_TYPE_RGB or PNG_COLOR_TYPE_PALETTE
    const png_color* palette;  // 256 entries, for a palette
    bool fast;                 // compression for speed over size
    const uint8_t* pixels;     // the first line in memory
    size_t stride;             // bytes from one line to the next
    bool bottom_up;            // the first line in memory is the picture's bottom line
};

// libpng reports its failures by a long jump back here; nothing with a destructor lives
// between the setjmp and the calls that may jump.
bool encode(const Layout& l, std::vector<uint8_t>& out) {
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
    if (l.fast) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(l.width), static_cast<png_uint_32>(l.height),
                 8, l.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (l.palette != nullptr) {
        png_set_PLTE(png, info, l.palette, 256);
    }
    png_write_info(png, info);
    for (int y = 0; y < l.height; ++y) {
        const int line = l.bottom_up ? l.height - 1 - y : y;
        png_write_row(png, l.pixels + static_cast<size_t>(line) * l.stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<uint8_t> encoded(const Layout& l) {
    std::vector<uint8_t> out;
    if (!encode(l, out)) {
        out.clear();
    }
    return out;
}

}  // namespace

std::vector<uint8_t> png_rgb(const uint8_t* rgb, int width, int height) {
    return encoded({width, height, PNG_COLOR_TYPE_RGB, nullptr, false, rgb,
                    static_cast<size_t>(width) * 3, false});
}

std::vector<uint8_t> png_indexed(const Frame& frame) {
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {frame.palette[3 * i], frame.palette[3 * i + 1], frame.palette[3 * i + 2]};
    }
    // The frame buffer's line 0 is the bottom line.
    return encoded({frame.width, frame.height, PNG_COLOR_TYPE_PALETTE, palette, true,
                    frame.pixels.data(), static_cast<size_t>(frame.width), true});
}

}  // namespace kxemu
