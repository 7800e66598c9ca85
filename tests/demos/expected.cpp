/*
 * Builds the reference streams for the two demos from literal bytes and small formatting helpers,
 * without calling the command library, so an encoding mistake there cannot also slip into the
 * expected result. The sample drawing is written out separately in ASCII and in hex, and the file
 * variant is derived from the ASCII one. The chart is built up to a chosen key step, and the full
 * chart adds the closing commands to step 5. The functions keep no state, so they can be called in
 * any order.
 */
#include "expected.hpp"

namespace kxtest {

namespace {

// Takes ints so that computed values and loop counters can stand in the list; the cast keeps only
// the low eight bits.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (const int b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// A whole number 0..32767 as a hex-form real: integer word, then a zero fraction word.
std::string whole(int v) {
    // For example, 639 is 027Fh and gives 7F 02 00 00.
    return bytes({v & 0xFF, v >> 8, 0, 0});
}

std::string text(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

std::string sample_ascii() {
    std::string s =
        "CA \nDI 0\nRF\nexp 1\nF 24\nTJ 2 2\nTS 20\nM 0,200\n"
        "T \"KX-1200 Library sample program\"\nM 0,0\nCI 10\n";
    // Nine passes, 20 to 180. The first gives M 0,0, C 255, CI 20, C 20, MR 19,0 and A.
    for (int v = 20; v < 200; v += 20) {
        const std::string n = std::to_string(v);
        s += "M 0,0\nC 255\nCI " + n + "\nC " + n + "\nMR " + std::to_string(v - 1) + ",0\nA\n";
    }
    return s + "W 300\nDI 1\n";
}

std::string sample_ascii_file() {
    std::string out;
    for (const char c : sample_ascii()) {
        // The source has bare line feeds only, so no carriage return is doubled.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string sample_hex() {
    // CX itself is text; the binary codes begin after its space.
    std::string s = "CX " + bytes({0xD0, 0x00, 0x04, 0xB4, 0x01, 0x07, 0x18, 0x85, 0x02, 0x02}) +
                    bytes({0x81}) + whole(20) + bytes({0x10}) + whole(0) + whole(200) +
                    bytes({0x80}) + text("KX-1200 Library sample program") + bytes({0x10}) +
                    whole(0) + whole(0) + bytes({0x38}) + whole(10);
    for (int v = 20; v < 200; v += 20) {
        // The colour must fit one byte here: the largest, 180, is B4h.
        s += bytes({0x10}) + whole(0) + whole(0) + bytes({0x06, 0xFF, 0x38}) + whole(v) +
             bytes({0x06, v, 0x11}) + whole(v - 1) + whole(0) + bytes({0xC0});
    }
    // W takes a 16-bit word, low byte first: 300 is 012Ch, so 2C 01.
    return s + bytes({0x05, 0x2C, 0x01, 0xD0, 0x01});
}

std::string chart_until_step(int n) {
    std::string s = "CX " + bytes({0x04, 0xB4, 0x01, 0xB3}) + whole(0) + whole(639) + whole(0) +
                    whole(479) + bytes({0x0F, 0x00, 0xD0, 0x00, 0xEC, 0x00}) +
                    bytes({0x06, 24, 0x81}) + whole(16) + bytes({0x10}) + whole(0) + whole(0) +
                    bytes({0x80}) + text("Hit <RETURN>") + bytes({0xE9, 0x01});
    s += bytes({0x81}) + whole(8) + bytes({0x85, 0x02, 0x02});
    // Cells go down each column before moving right. Column 1, row 1 has index 17 and starts at x
    // 40, y 65.
    for (int c = 0; c < 16; ++c) {
        for (int r = 0; r < 16; ++r) {
            const int index = 16 * r + c;
            s += bytes({0xEB, 0x00, 0x06, index, 0x10}) + whole(40 * c) + whole(25 * r + 40) +
                 bytes({0x35}) + whole(39) + whole(24) + bytes({0xEB, 0x01, 0x11}) + whole(20) +
                 whole(12) + bytes({0x80}) + text(std::to_string(index));
        }
    }
    s += bytes({0x81}) + whole(16) + bytes({0xEB, 0x00}) +
         bytes({0xB2, 0x00, 0x00, 0x7F, 0x02, 0xC8, 0x01, 0xDF, 0x01}) + bytes({0xB3}) + whole(0) +
         whole(639) + whole(456) + whole(479);
    // Step n is included, so n = 0 already holds one title line and its LI 0.
    for (int step = 0; step <= n; ++step) {
        s += bytes({0x07, 0x00, 0x85, 0x01, 0x01, 0x10}) + whole(0) + whole(456) +
             bytes({0x06, 24, 0x80}) + text("KX chart") + bytes({0x85, 0x02, 0x01, 0x10}) +
             whole(320) + whole(456) + bytes({0x80}) + text("lut " + std::to_string(step)) +
             bytes({0xEC, step});
    }
    return s;
}

std::string chart_full() {
    // The last four bytes are "CA " and a line feed, so the stream ends by switching back to
    // ASCII.
    return chart_until_step(5) + bytes({0xD0, 0x01, 0xEC, 0x00, 0x04, 0x43, 0x41, 0x20, 0x0A});
}

}  // namespace kxtest
