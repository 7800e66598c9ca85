// bench_image_ceiling save|load FILE: the least that picsave and picload do, as a whole
// process of its own. It maps the machine image named by KXBUS as the programs do,
// copies the first board's frame buffer once, and writes or reads the raw image file
// with the same calls the programs make (the header, then one call a row, line y2
// first).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine_image.h"

namespace {

unsigned char frame[kximage::kMaxPixelWindow * kximage::kMaxFbLines];

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_image_ceiling: %s\n", what);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const char* image = std::getenv("KXBUS");
    if (argc != 3 || image == nullptr) {
        fail("usage: KXBUS=IMAGE bench_image_ceiling save|load FILE");
    }
    const bool save = std::strcmp(argv[1], "save") == 0;
    const int fd = ::open(image, O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        fail("cannot open the machine image");
    }
    void* map =
        ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        fail("cannot map the machine image");
    }
    auto* base = static_cast<unsigned char*>(map);
    const auto* header = static_cast<const kximage::Header*>(map);
    const kximage::Device& board = header->devices[0];
    unsigned char* fb = base + board.fb_offset;
    const size_t w = board.fb_width;
    const size_t h = board.fb_height;
    unsigned char head[8] = {0,
                             0,
                             0,
                             0,
                             static_cast<unsigned char>(w - 1),
                             static_cast<unsigned char>((w - 1) >> 8),
                             static_cast<unsigned char>(h - 1),
                             static_cast<unsigned char>((h - 1) >> 8)};
    if (save) {
        std::memcpy(frame, fb, w * h);
        std::FILE* f = std::fopen(argv[2], "wb");
        if (f == nullptr) {
            fail("cannot create the file");
        }
        std::fwrite(head, 1, sizeof head, f);
        for (size_t line = h; line-- > 0;) {
            std::fwrite(frame + line * w, 1, w, f);
        }
        return std::fclose(f) == 0 ? 1 : 2;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr || std::fread(head, 1, sizeof head, f) != sizeof head) {
        fail("cannot read the file");
    }
    for (size_t line = h; line-- > 0;) {
        if (std::fread(frame + line * w, 1, w, f) != w) {
            fail("the file is short");
        }
    }
    std::fclose(f);
    std::memcpy(fb, frame, w * h);
    return 1;
}
