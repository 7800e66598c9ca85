// The board's picture as a PNG file.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emu/firmware.hpp"

namespace kxemu {

namespace {

// libpng reports its failures by a long jump back here; nothing with a destructor lives
// between the setjmp and the calls that may jump.
bool encode(std::FILE* out, const uint8_t* rgb, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_snapshot(const std::string& path, const KxFirmware& firmware, BoardIo& io,
                    std::string& error) {
    const std::vector<uint8_t> rgb = firmware.picture(io);
    // A fresh file beside the target, renamed over it once complete.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode any new file of the user's gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    const bool encoded = encode(out, rgb.data(), io.width(), io.height());
    const bool flushed = std::fflush(out) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = std::fclose(out) == 0;
    if (!encoded || !flushed || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " +
                (encoded ? std::strerror(flushed ? errno : saved) : "the picture did not encode");
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace kxemu
