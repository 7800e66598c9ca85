// The board's error codes, as they go into the error FIFO, and their names, which the
// board's text reports use.
#pragma once

#include <cstdint>

namespace kxemu::fw {

enum class Code : uint8_t {
    None = 0,
    Range = 1,     // a value outside what the argument allows
    Integer = 2,   // a number with a point where an integer is needed
    Memory = 3,    // not reported by this board
    Overflow = 4,  // a number outside the board's number formats
    Digit = 5,     // a malformed number
    Opcode = 6,    // an unknown mnemonic or opcode
    Running = 7,   // not reported by this board
    Stack = 8,     // an area fill ran out of room for the spans it still had to visit
    TooLong = 9,   // a text longer than the board takes
    Area = 10,     // a viewport outside the frame buffer; a fill from outside the viewport
    Missing = 11,  // an argument or a closing quote missing
};

// What ends a text report: ESC E, the terminal's next-line control. The two programs that
// show reports print a text's bytes as they come: kxterm adds a line end after each
// carriage return and reads on until the FIFO stays quiet, kxsend ends a text at a line
// feed, which it does not print. A carriage return leaves kxsend's next report on the
// same line, a line feed makes kxterm print an empty line; ESC E gives both one report a
// line.
inline constexpr char kTextReportEnd[] =
    "\x1b"
    "E";

inline const char* code_name(Code code) {
    static const char* const kNames[] = {"",         "Range",    "Integer", "Memory",
                                         "Overflow", "Digit",    "Opcode",  "Running",
                                         "Stack",    "Too long", "Area",    "Missing"};
    const auto i = static_cast<unsigned>(code);
    return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "";
}

}  // namespace kxemu::fw
