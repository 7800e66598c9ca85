// Reading PNG files that come from outside: every length is checked before it is used,
// libpng's failures come back here as one line, and what is decoded is bounded by the
// caller's size before any pixel memory is taken.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "emu/picture.hpp"

namespace kxemu {

namespace {

struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    std::vector<png_bytep> rows;
    char error[160] = "";
};

void read_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (n > r->bytes.size() - r->at) {
        png_error(png, "the file ends early");
    }
    std::memcpy(data, r->bytes.data() + r->at, n);
    r->at += n;
}

void on_error(png_structp png, png_const_charp message) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(r->error, sizeof r->error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Ancillary chunks (text, colour profiles) are read but never needed: none may take more.
constexpr png_alloc_size_t kMaxChunk = 8u << 20;

}  // namespace

PngRead decode_png(std::span<const uint8_t> bytes, int max_width, int max_height, Picture& out,
                   std::string& error) {
    out = Picture{};
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        error = "not a PNG file";
        return PngRead::Bad;
    }
    // The size, from the header chunk that must come first, before libpng takes anything.
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
               bytes[at + 3];
    };
    if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0 &&
        (be32(16) > static_cast<uint32_t>(max_width) ||
         be32(20) > static_cast<uint32_t>(max_height))) {
        out.width = static_cast<int>(std::min<uint32_t>(be32(16), INT32_MAX));
        out.height = static_cast<int>(std::min<uint32_t>(be32(20), INT32_MAX));
        error = "larger than the picture it is compared with";
        return PngRead::TooLarge;
    }
    Reader reader;
    reader.bytes = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (png == nullptr) {
        error = "out of memory";
        return PngRead::Bad;
    }
    png_infop info = png_create_info_struct(png);
    // libpng reports its failures by a long jump back here; nothing with a destructor is
    // made between the setjmp and the calls that may jump, and what they change lives in
    // reader, which libpng holds too.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        error = info == nullptr ? "out of memory" : reader.error;
        png_destroy_read_struct(&png, &info, nullptr);
        out = Picture{};
        return PngRead::Bad;
    }
    png_set_read_fn(png, &reader, read_bytes);
    png_set_chunk_malloc_max(png, kMaxChunk);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width > static_cast<png_uint_32>(max_width) ||
        height > static_cast<png_uint_32>(max_height)) {
        png_error(png, "a header that disagrees with itself");  // checked above
    }
    png_set_expand(png);  // palette and grey of fewer bits to 8 bits, transparency to alpha
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = static_cast<size_t>(width) * 3;
    if (png_get_rowbytes(png, info) != stride || png_get_bit_depth(png, info) != 8) {
        png_error(png, "an unexpected pixel layout");
    }
    out.rgb.resize(stride * height);
    reader.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        reader.rows[y] = out.rgb.data() + stride * y;
    }
    png_read_image(png, reader.rows.data());
    png_read_end(png, nullptr);  // a file is whole up to its end chunk, every checksum right
    png_destroy_read_struct(&png, &info, nullptr);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return PngRead::Ok;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    // Not blocking, so that a FIFO given as a picture is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
    } else if (static_cast<unsigned long long>(st.st_size) > kMaxPngFile) {
        error = "cannot read " + path + ": larger than " + std::to_string(kMaxPngFile >> 20) +
                " MB, not a picture";
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        ok = true;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A file that shrank while read is read as it is now.
                if (n < 0) {
                    error = "cannot read " + path + ": " + std::strerror(errno);
                    ok = false;
                }
                break;
            }
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace kxemu
