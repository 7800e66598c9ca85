#include "numbers.hpp"

#include <cmath>
#include <cstdio>

namespace kxemu::fw {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

double to_fixed(double v) {
    return std::trunc(v * 65536.0) / 65536.0 + 0.0;  // + 0.0 turns -0 into 0
}

// A byte, flag or word without a fraction: what is left once the digits are taken.
Number checked_integer(double v, Kind kind) {
    if (v < -32768 || v > 32767) {
        return {Code::Overflow, 0};
    }
    if ((kind == Kind::Byte && (v < 0 || v > 255)) || (kind == Kind::Flag && v != 0 && v != 1)) {
        return {Code::Range, 0};
    }
    return {Code::None, v + 0.0};
}

}  // namespace

Number parse_decimal(std::string_view token, Kind kind) {
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    // Whole part, capped well past every range so that long numbers cannot overflow
    // (and so that it stays exact as a double).
    constexpr long long kHuge = 1000000000;
    long long whole = 0;
    const size_t first_digit = i;
    for (; i < token.size() && digit(token[i]); ++i) {
        if (whole < kHuge) {
            whole = whole * 10 + (token[i] - '0');
        }
    }
    int digits = static_cast<int>(i - first_digit);
    if (i == token.size() && digits > 0) {
        // No point: a whole number, the usual case. A real of whole units is its own
        // 16.16 value.
        const double v = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
        if (kind == Kind::Real) {
            return fits_real(v) ? Number{Code::None, v + 0.0} : Number{Code::Overflow, 0};
        }
        return checked_integer(v, kind);
    }
    bool point = false;
    double fraction = 0, scale = 1;
    if (i < token.size() && token[i] == '.') {
        point = true;
        for (++i; i < token.size() && digit(token[i]); ++i, ++digits) {
            if (scale < 1e12) {
                scale *= 10;
                fraction += (token[i] - '0') / scale;
            }
        }
    }
    if (digits == 0 || i != token.size()) {
        return {Code::Digit, 0};
    }
    const double w = static_cast<double>(whole);
    const double v = negative ? -(w + fraction) : w + fraction;
    if (kind == Kind::Real) {
        if (!fits_real(v)) {
            return {Code::Overflow, 0};
        }
        return {Code::None, to_fixed(v)};
    }
    if (point) {
        return {Code::Integer, 0};
    }
    return checked_integer(v, kind);
}

std::string format_real(double value) {
    char text[48];
    int n = std::snprintf(text, sizeof text, "%.5f", value);
    while (n > 0 && text[n - 1] == '0') {
        --n;
    }
    if (n > 0 && text[n - 1] == '.') {
        --n;
    }
    if (n == 2 && text[0] == '-' && text[1] == '0') {
        return "0";
    }
    return std::string(text, static_cast<size_t>(n));
}

}  // namespace kxemu::fw
