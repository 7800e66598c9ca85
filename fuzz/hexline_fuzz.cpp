// kxterm's hex-line parser on arbitrary lines of up to 255 bytes, in a buffer of exactly
// the size it is promised (the line and one byte behind it). Besides reaching nothing
// outside that buffer, its answer must agree with the line: 0 for blanks only; an error
// offset that is the start of a token; otherwise one byte a token, each the value of a
// token of two hexadecimal digits, or of one digit before a non-digit.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxterm.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The tokens of the line: where each starts, blank-separated.
std::vector<size_t> token_starts(const std::string& line) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) {
            starts.push_back(i);
        }
    }
    return starts;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 255) {
        return 0;
    }
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<char> buffer(size + 1);
    std::memcpy(buffer.data(), data, size);
    const int16_t n = asctohex(buffer.data(), static_cast<int16_t>(size));

    const std::vector<size_t> starts = token_starts(line);
    if (starts.empty()) {
        check(n == 0);
        return 0;
    }
    if (n <= 0) {
        // An error names the start of a token, and only a token that is no number.
        const size_t at = static_cast<size_t>(-n);
        bool is_start = false;
        for (const size_t s : starts) {
            is_start = is_start || s == at;
        }
        check(is_start);
        const char a = line[at];
        const char b = at + 1 < line.size() ? line[at + 1] : ' ';
        check(hex_digit(a) < 0 || (a == '0' && (b == 'x' || b == 'X')));
        return 0;
    }
    check(static_cast<size_t>(n) == starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        const char a = line[starts[i]];
        const char b = starts[i] + 1 < line.size() ? line[starts[i] + 1] : ' ';
        check(!(a == '0' && (b == 'x' || b == 'X')));  // "0x" alone is no number
        const int hi = hex_digit(a);
        if (hi < 0) {
            continue;  // a sign or white space that the C library takes; no oracle here
        }
        const int lo = hex_digit(b);
        const int value = lo < 0 ? hi : hi * 16 + lo;
        check(static_cast<uint8_t>(buffer[i]) == value);
    }
    return 0;
}
