// bench_image_touch FILE: creates (or empties) FILE and writes 9 bytes into it with the
// calls picsave makes for a one-pixel window, and nothing else: what the file itself
// costs a one-pixel save.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_image_touch FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        return 2;
    }
    const unsigned char bytes[9] = {};
    std::fwrite(bytes, 1, sizeof bytes, f);
    return std::fclose(f) == 0 ? 1 : 2;
}
