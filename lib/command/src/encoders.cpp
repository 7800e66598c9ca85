// Argument encoders: binary bytes for the hex form, decimal text for the ASCII form.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kxcmd.h"

void kxhbyte(int16_t v) {
    kxchar(v);
}

void kxhword(int16_t v) {
    kxchar(static_cast<int16_t>(v & 0xFF));
    kxchar(static_cast<int16_t>((v >> 8) & 0xFF));
}

// A 32-bit fixed-point number with 16 fraction bits, x * 65536 truncated toward zero:
// the integer word, then the fraction word. Only the low 32 bits of the product count;
// they are taken exactly for any finite x (a non-finite one gives 0), from the double's
// own bits, so the image tools, which never send a real, need no maths library.
void kxhreal(double x) {
    const auto bits = std::bit_cast<uint64_t>(x);
    const int exponent = static_cast<int>(bits >> 52 & 0x7FF);
    uint32_t v = 0;
    if (exponent != 0x7FF) {
        // |x| = mantissa * 2^shift, so |x * 65536| = mantissa * 2^(shift + 16).
        const uint64_t mantissa =
            (bits & ((uint64_t{1} << 52) - 1)) | (exponent != 0 ? uint64_t{1} << 52 : 0);
        const int shift = (exponent != 0 ? exponent : 1) - 1075 + 16;
        if (shift >= 0) {
            v = shift < 32 ? static_cast<uint32_t>(mantissa << shift) : 0;
        } else {
            v = shift > -64 ? static_cast<uint32_t>(mantissa >> -shift) : 0;
        }
        if (bits >> 63 != 0) {
            v = 0u - v;
        }
    }
    kxhword(static_cast<int16_t>(v >> 16));
    kxhword(static_cast<int16_t>(v & 0xFFFF));
}

void kxaint(int16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%d", v);
    kxstr(text);
}

// "%12.5f" without its leading blanks, its trailing zeros and a bare point. The buffer
// holds the text of any double, so a value beyond the usual range still goes out whole.
void kxareal(double x) {
    static char text[330];
    std::snprintf(text, sizeof text, "%12.5f", x);
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '0') {
        --n;
    }
    if (n > 0 && text[n - 1] == '.') {
        --n;
    }
    text[n] = '\0';
    const char* p = text;
    while (*p == ' ') {
        ++p;
    }
    kxstr(p);
}
