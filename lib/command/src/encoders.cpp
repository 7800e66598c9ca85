// Argument encoders: binary bytes for the hex form, decimal text for the ASCII form.
#include <cmath>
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
// they are taken exactly for any finite x (a non-finite one gives 0).
void kxhreal(double x) {
    const double two32 = 4294967296.0;
    double low = std::fmod(std::trunc(x * 65536.0), two32);
    if (low < 0) {
        low += two32;
    }
    if (!(low >= 0 && low < two32)) {
        low = 0;
    }
    const auto v = static_cast<uint32_t>(low);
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
