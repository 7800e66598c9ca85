// Just enough JSON for the view's messages: strings escaped so any byte is safe.
#pragma once

#include <string>
#include <string_view>

namespace view {

// s as a JSON string, quotes included; bytes outside printable ASCII as \u escapes.
inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace view
