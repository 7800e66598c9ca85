// The commands the board knows: mnemonic, opcode and argument kinds of each, and the
// look-ups the interpreter makes in both forms.
#pragma once

#include <cstdint>
#include <string_view>

namespace kxemu::fw {

enum class Op : uint8_t {
    A,
    C,
    CA,
    CI,
    CLS,
    CX,
    DI,
    EXP,
    F,
    LF,
    LI,
    M,
    MR,
    PF,
    RF,
    RR,
    T,
    TJ,
    TS,
    VWP,
    W,
    WI,
    QR,
    QI,
    QS,
    RA,
};
inline constexpr Op kLastOp = Op::RA;

enum class Kind : uint8_t { Byte, Flag, Word, Real, Text };

inline constexpr int kMaxArgs = 4;

// What a command may draw, and so what it may cost: the board reads the clock once the
// drawing since it last did may have taken a while. Nothing: the command leaves the
// picture alone. Region: it may cover the whole viewport or frame buffer at once (and a
// change of lookup table recolours the whole picture).
enum class Draws : uint8_t { Nothing, Circle, Box, Text, Region };

struct CommandShape {
    Op op;
    const char* mnemonic;  // as the trace and the documentation write it
    int opcode;            // hex form; -1 for CA and CX, which are text in both forms
    int sub;               // second opcode byte, or -1
    int nargs;
    Kind args[kMaxArgs];
    Draws draws;
};

// Case-insensitive; null when no command has that mnemonic.
const CommandShape* by_mnemonic(std::string_view name);
// The command of a one-byte opcode; null when there is none. Opcodes with a second byte
// give the first command of their family: has_sub() tells.
const CommandShape* by_opcode(uint8_t opcode);
bool has_sub(uint8_t opcode);
const CommandShape* by_opcode(uint8_t opcode, uint8_t sub);
// The row of op: the table is in the order of Op, which the build checks.
const CommandShape& shape(Op op);

// Bytes an argument of this kind takes in the hex form (0 for a text).
constexpr int hex_size(Kind kind) {
    switch (kind) {
        case Kind::Byte:
        case Kind::Flag:
            return 1;
        case Kind::Word:
            return 2;
        case Kind::Real:
            return 4;
        case Kind::Text:
            return 0;
    }
    return 0;
}

}  // namespace kxemu::fw
