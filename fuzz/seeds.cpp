// fuzz_seeds DIR: writes a seed corpus for the firmware fuzzer: the demos' streams and
// short streams of every command, good and bad, in both forms.
#include <cstdio>
#include <string>
#include <vector>

#include "emit.hpp"

namespace {

// The fuzzer's three leading bytes: 0 for the ASCII form whole, 1 for a "CX " first;
// then the largest frame buffer, 256 by 192.
std::string seed(bool hex, const std::string& stream) {
    return std::string(1, hex ? '\x01' : '\x00') + "\xFF\xFF" + stream;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    std::vector<std::string> seeds = {
        seed(false, kxtest::chart_stream()),
        seed(false, kxtest::sample_stream(false)),
        seed(false, kxtest::sample_stream(true)),
        seed(false, "M 320,456\nVWP 0 639 456 479\nWI 0,639,456,479\nTS 16\nRR 39,24\n"),
        seed(false, "T \"lut 3\"\nRF\nA\nC 255\nDI 0\nexp 1\nTJ 2 1\nMR -1.5,-0.5\n"),
        seed(false, "QR\nQI\nQS\nRA\nLI 5\nLF 2\nF 9\nCLS 3\nPF 1\nCI 20\nW 1\n"),
        seed(false, "di 1 di 0 c 5 XYZ 1 C 1.5 C 300 M 1 T \"abc\nT 'x\"y'\n"),
        seed(true, std::string("\x10\x40\x01\x00\x00\xC8\x01\x00\x00", 9)),
        seed(true, std::string(
                       "\xB3\x00\x00\x00\x00\x7F\x02\x00\x00\xC8\x01\x00\x00\xDF\x01\x00\x00", 17)),
        seed(true, std::string("\x80\"lut 3\"\x51\x30\x51\x31\x51\x32\xDD\x10\x99\xD0\x02", 16)),
        seed(true, std::string("\x38\x00\x01\x00\x00\xE9\x01\xC0\x05\x01\x00CA \nC 7\n", 20)),
    };
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr ||
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
