// Numbers as the board reads them: decimal text in the ASCII form, little-endian words
// and 16.16 fixed-point reals in the hex form; and reals as the trace writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command_set.hpp"
#include "errors.hpp"

namespace kxemu::fw {

struct Number {
    Code fault = Code::None;
    double value = 0;
};

// A decimal argument: optional sign, digits, optional point and digits. Checked against
// the kind: a byte 0..255, a flag 0 or 1, a word -32768..32767, a real in the 16.16
// range (and cut to it, toward zero, as the hex form would carry it).
Number parse_decimal(std::string_view token, Kind kind);
// A hex-form argument of hex_size(kind) bytes.
Number decode_binary(const uint8_t* bytes, Kind kind);

// A real as at most five decimals, trailing zeros and point removed ("0", "-12.5").
std::string format_real(double value);

// The 16.16 range: -32768 up to, not including, 32768.
inline bool fits_real(double v) {
    return v >= -32768.0 && v < 32768.0;
}

}  // namespace kxemu::fw
