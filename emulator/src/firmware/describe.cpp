#include "describe.hpp"

#include <cstdio>

#include "numbers.hpp"

namespace kxemu::fw {

std::string printable(std::string_view raw) {
    std::string s;
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127) {
            s += c;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", u);
            s += esc;
        }
    }
    return s;
}

std::string describe(const Command& c) {
    std::string s = c.shape->mnemonic;
    for (int i = 0; i < c.shape->nargs; ++i) {
        const Kind kind = c.shape->args[i];
        // Reals follow one another with a comma, everything else with a blank.
        s += i > 0 && kind == Kind::Real && c.shape->args[i - 1] == Kind::Real ? ',' : ' ';
        if (kind == Kind::Real) {
            s += format_real(c.num[i]);
        } else if (kind == Kind::Text) {
            s += c.quote + printable(c.text_view()) + c.quote;
        } else {
            s += std::to_string(c.arg(i));
        }
    }
    return s;
}

}  // namespace kxemu::fw
