/*
 * Puts commands and refusals into words. Both describe functions build on with_args, which writes
 * the mnemonic and a given number of arguments: describe asks for all of them, describe_refused
 * stops before the bad one and appends it as it was written. Text from the command stream passes
 * through printable, so a control byte cannot break the line.
 */
#include "describe.hpp"

#include <algorithm>
#include <cstdio>

#include "emu/firmware_events.hpp"
#include "errors.hpp"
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

namespace {

// The mnemonic and the first n arguments; sep(i) is what goes before argument i.
char separator(const Command& c, int i) {
    // Reals follow one another with a comma, everything else with a blank.
    const Kind kind = c.shape->args[i];
    return i > 0 && kind == Kind::Real && c.shape->args[i - 1] == Kind::Real ? ',' : ' ';
}

std::string with_args(const Command& c, int n) {
    std::string s = c.shape->mnemonic;
    for (int i = 0; i < n; ++i) {
        const Kind kind = c.shape->args[i];
        s += separator(c, i);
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

}  // namespace

std::string describe(const Command& c) {
    return with_args(c, c.shape->nargs);
}

// arg is both the number of arguments already accepted and the index of the refused one: with arg
// 1, argument 0 comes from c and the next from written.
std::string describe_refused(const Command& c, int arg, std::string_view written, bool cut) {
    return with_args(c, arg) + separator(c, arg) + printable(written) + (cut ? "..." : "");
}

}  // namespace kxemu::fw

namespace kxemu {

std::string command_text(const fw::Command& command) {
    return fw::describe(command);
}

// An empty box on either side is dealt with first, so its corners never enter the min and max.
// Adding 5..9 to 0..3 gives 0..9, gap included.
void PixelBox::add(const PixelBox& b) {
    if (b.empty()) {
        return;
    }
    if (empty()) {
        *this = b;
        return;
    }
    x1 = std::min(x1, b.x1);
    y1 = std::min(y1, b.y1);
    x2 = std::max(x2, b.x2);
    y2 = std::max(y2, b.y2);
}

std::string refusal_line(const FirmwareEvent& refused) {
    return "error " + std::to_string(refused.code) + " " + std::string(refused.text);
}

}  // namespace kxemu
