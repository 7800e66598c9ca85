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
// A hex-form argument of hex_size(kind) bytes. Inline: the decoder calls it for every
// argument.
inline Number decode_binary(const uint8_t* b, Kind kind) {
    switch (kind) {
        case Kind::Byte:
            return {Code::None, static_cast<double>(b[0])};
        case Kind::Flag:
            return b[0] <= 1 ? Number{Code::None, static_cast<double>(b[0])}
                             : Number{Code::Range, 0};
        case Kind::Word:
            return {Code::None, static_cast<double>(static_cast<int16_t>(b[0] | b[1] << 8))};
        case Kind::Real: {
            // Integer word first, then the fraction word, each low byte first.
            const uint32_t bits = static_cast<uint32_t>(b[0] | b[1] << 8) << 16 |
                                  static_cast<uint32_t>(b[2] | b[3] << 8);
            return {Code::None, static_cast<int32_t>(bits) / 65536.0};
        }
        case Kind::Text:
            break;
    }
    return {Code::Digit, 0};
}

// A real as at most five decimals, trailing zeros and point removed ("0", "-12.5").
std::string format_real(double value);

// The 16.16 range: -32768 up to, not including, 32768.
inline bool fits_real(double v) {
    return v >= -32768.0 && v < 32768.0;
}

}  // namespace kxemu::fw
