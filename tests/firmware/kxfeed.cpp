// kxfeed FILE...: sends each file's bytes to the board unchanged, for the tests of
// kxboard's views. With -e first, the board's error reports are switched on.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kx.h"

int main(int argc, char** argv) {
    kx_init();
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "-e") == 0) {
        kx_err(1);
        ++i;
    }
    static char chunk[16384];
    for (; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        if (f == nullptr) {
            std::printf("kxfeed: cannot read %s\n", argv[i]);
            return 1;
        }
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            kx_buff(chunk, static_cast<uint16_t>(n));
        }
        std::fclose(f);
    }
    return 0;
}
