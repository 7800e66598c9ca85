// fuzz_seeds TARGET DIR: writes a seed corpus for one fuzz target into DIR.
//   firmware     the demos' streams and short streams of every command, good and bad,
//                in both forms
//   hexline      typed hex lines: good ones, bad tokens, prefixes, signs, long tokens
//   keys         what terminals send for the keys the programs know, and others
//   pic_header   raw image headers with resolution replies, and moves
//   image_check  machine images as kxboard makes them, small
//   png_read     small pictures as the board's snapshot and its view write them
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emit.hpp"
#include "emu/machine.hpp"
#include "emu/png.hpp"

namespace {

using kxtest::bytes;

// The firmware fuzzer's three leading bytes: 0 for the ASCII form whole, 1 for a "CX "
// first; then the largest frame buffer, 256 by 192.
std::string firmware_seed(bool hex, const std::string& stream) {
    // The count-and-char constructor is needed for the mode byte: a "\x00" literal would convert
    // to an empty string and shift the two size bytes into its place.
    return std::string(1, hex ? '\x01' : '\x00') + "\xFF\xFF" + stream;
}

// The hex streams mirror the ASCII ones where they can: after opcode 0x10, the low-first pairs 40
// 01 and C8 01 are 0x0140 = 320 and 0x01C8 = 456, the numbers of "M 320,456". The last stream
// leaves the hex form with "CA " and a line feed, so its "C 7" is read as text and one input
// crosses both forms.
std::vector<std::string> firmware() {
    return {
        firmware_seed(false, kxtest::chart_stream()),
        firmware_seed(false, kxtest::sample_stream(false)),
        firmware_seed(false, kxtest::sample_stream(true)),
        firmware_seed(false, "M 320,456\nVWP 0 639 456 479\nWI 0,639,456,479\nTS 16\nRR 39,24\n"),
        firmware_seed(false, "T \"lut 3\"\nRF\nA\nC 255\nDI 0\nexp 1\nTJ 2 1\nMR -1.5,-0.5\n"),
        firmware_seed(false, "QR\nQI\nQS\nRA\nLI 5\nLF 2\nF 9\nCLS 3\nPF 1\nCI 20\nW 1\n"),
        firmware_seed(false, "di 1 di 0 c 5 XYZ 1 C 1.5 C 300 M 1 T \"abc\nT 'x\"y'\n"),
        firmware_seed(true, bytes({0x10, 0x40, 0x01, 0x00, 0x00, 0xC8, 0x01, 0x00, 0x00})),
        firmware_seed(true, bytes({0xB3, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x02, 0x00, 0x00, 0xC8, 0x01,
                                   0x00, 0x00, 0xDF, 0x01, 0x00, 0x00})),
        firmware_seed(true, "\x80\"lut 3\"" + bytes({0x51, 0x30, 0x51, 0x31, 0x51, 0x32, 0xDD, 0x10,
                                                     0x99, 0xD0, 0x02})),
        firmware_seed(true,
                      bytes({0x38, 0x00, 0x01, 0x00, 0x00, 0xE9, 0x01, 0xC0, 0x05, 0x01, 0x00}) +
                          "CA \nC 7\n"),
    };
}

std::vector<std::string> hexline() {
    // The explicit length 6 keeps the NUL after "00 7f"; built from the bare literal, the string
    // would stop at 5 characters.
    return {"12 34",    "  0a 123 ff", std::string("00 7f\0", 6),
            "1 2g",     "12 zz 34",    "zz 12",
            "12  34 g", "   ",         "12 0x",
            "0X41 12",  "-1 +f",       "20 06",
            "51 30",    "\t5 6",       std::string(72, 'f')};
}

std::vector<std::string> keys() {
    // The first byte: bit 0 set when every key press is to count.
    std::vector<std::string> k;
    // Each key string is stored twice, once behind each mode byte, so 7 strings give 14 seeds.
    for (const char mode : {'\0', '\1'}) {
        // The strings mix complete sequences, unfinished ones, doubled escapes and a number too
        // long for a 64-bit integer. The one ending in NUL needs its length of 10 spelled out.
        for (const std::string& keys : std::vector<std::string>{
                 "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[D", "\x1b[11~\x1b[12~\x1bOD",
                 "\x1b[[A\x1b[[E", "\x1b[23~\x1b[1;5D\x1b[1;2P\x1bO5D\x1b[A", "\x1b\x1bx\x1bxy",
                 std::string("a~ \x7f\x08\r\n\x03\x09\0", 10), "\x1b[999999999999999999~k"}) {
            k.push_back(mode + keys);
        }
    }
    return k;
}

// Packs each number as 16 bits, low byte first, the order in which the pic_header fuzzer's word()
// reads them. 480 (0x01E0) becomes E0 01, and -5 becomes FB FF, which reads back as -5.
std::string words(std::initializer_list<int> ws) {
    std::string s;
    for (const int w : ws) {
        s += static_cast<char>(w & 0xFF);
        s += static_cast<char>((w >> 8) & 0xFF);
    }
    return s;
}

std::vector<std::string> pic_header() {
    const std::string reply = words({640, 480, 640, 480, 8, 6});
    return {
        words({0, 0, 639, 479}) + reply,
        words({10, 20, 30, 40}) + reply + words({600, 479}),
        words({0, 0, 767, 8191}) + words({768, 8192, 768, 8192, 8, 0}),
        words({5, 5, 4, 4}) + reply,
        words({-1, 0, 10, 10}) + words({100, 100, 100, 100, 8, 0}) + words({-5, 200}),
        words({0, 0, 2047, 0}) + words({2048, 1, 4096, 1, 8, 0}),
    };
}

std::vector<std::string> image_check() {
    std::vector<kxemu::MachineConfig> configs(4);
    configs[0].boards.push_back({.segment = 0xD000, .width = 16, .height = 4});
    configs[1].boards.push_back({.segment = 0xD000, .width = 8, .height = 2});
    configs[1].rams.push_back({.segment = 0xC000, .size = 0x40});
    // Segments 0xC000 and 0xC040 are 0x40 paragraphs apart, so the two 1 KB windows touch without
    // overlapping.
    configs[2].boards.push_back({.segment = 0xC000, .width = 1, .height = 1});
    configs[2].boards.push_back({.segment = 0xC040, .width = 2, .height = 3});
    configs[3].rams.push_back({.segment = 0xE000, .size = 0x100});
    std::vector<std::string> images;
    // The process id keeps concurrent runs from sharing the file; within a run, every
    // configuration uses the same path, so each image must be read before the next is made.
    const std::string path = "/tmp/kx-fuzz-seed-" + std::to_string(::getpid()) + ".img";
    for (const auto& config : configs) {
        std::string error;
        auto machine = kxemu::Machine::create(path, config, error);
        if (!machine) {
            std::fprintf(stderr, "fuzz_seeds: cannot make an image: %s\n", error.c_str());
            // A failed configuration costs only its own seed; if all fail, the empty list makes
            // main end with status 2.
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        images.push_back(s.str());
    }
    return images;
}

std::vector<std::string> png_read() {
    std::vector<std::string> pngs;
    auto add = [&](const std::vector<uint8_t>& png) { pngs.emplace_back(png.begin(), png.end()); };
    // Each size yields two files, one RGB and one indexed, all well inside the 256 by 256 bound
    // the png_read fuzzer sets.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{16, 16}}) {
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < rgb.size(); ++i) {
            // The cast wraps modulo 256, so byte 7 is 259 - 256 = 3; neighbouring bytes differ,
            // which makes a shifted or swapped channel visible.
            rgb[i] = static_cast<uint8_t>(i * 37);
        }
        add(kxemu::png_rgb(rgb.data(), w, h));
        kxemu::Frame frame;
        frame.width = w;
        frame.height = h;
        frame.pixels.assign(static_cast<size_t>(w) * h, 0);
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            frame.pixels[i] = static_cast<uint8_t>(i * 11);
        }
        for (size_t i = 0; i < frame.palette.size(); ++i) {
            frame.palette[i] = static_cast<uint8_t>(i * 3);
        }
        add(kxemu::png_indexed(frame));
    }
    return pngs;
}

// The requests vary in framing: bare line feeds mixed with CR LF, an empty line before the request
// line, and two requests in one input. The POST's Content-Length of 4 matches its body "LI 1"
// exactly, so a change to either must be made to both.
std::vector<std::string> http() {
    const std::string host = "Host: 127.0.0.1:8024\r\n";
    return {
        "GET /?token=0123456789abcdef0123456789abcdef HTTP/1.1\r\n" + host + "\r\n",
        "GET /board/0/events?token=x HTTP/1.1\r\n" + host +
            "Accept: text/event-stream\r\nConnection: keep-alive\r\n\r\n",
        "GET /boards.json HTTP/1.0\n" + host + "Content-Length: 0\n\n",
        "\r\nPOST / HTTP/1.1\r\n" + host + "Content-Length: 4\r\nConnection: close\r\n\r\nLI 1",
        "GET /a HTTP/1.1\r\n" + host + "\r\nGET /b HTTP/1.1\r\n" + host + "\r\n",
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds TARGET DIR\n");
        return 2;
    }
    const std::string target = argv[1];
    std::vector<std::string> seeds;
    if (target == "firmware") {
        seeds = firmware();
    } else if (target == "hexline") {
        seeds = hexline();
    } else if (target == "keys") {
        seeds = keys();
    } else if (target == "pic_header") {
        seeds = pic_header();
    } else if (target == "image_check") {
        seeds = image_check();
    } else if (target == "png_read") {
        seeds = png_read();
    } else if (target == "http") {
        seeds = http();
    }
    // An unknown target matches no branch and ends here too, with the same message and status.
    if (seeds.empty()) {
        std::fprintf(stderr, "fuzz_seeds: no seeds for %s\n", target.c_str());
        return 2;
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[2]) + "/seed" + std::to_string(i);
        // DIR must already exist, since fopen creates no directories; an existing seed file of the
        // same number is replaced.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // Writing by size keeps NUL bytes inside a seed. The fclose result counts as well, because
        // buffered bytes may fail to reach the disk only then.
        if (f == nullptr ||
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
