/*
 * Keeps one constant table of the commands and answers look-ups in it by mnemonic, by opcode and
 * by Op. From that table the build derives an index for the mnemonics and one for the first opcode
 * byte, so both look-ups cost an array access rather than a search. A hex opcode may need two
 * steps: has_sub tells whether a second byte belongs to it, and the two-byte by_opcode then picks
 * the member of the family. The tables are constants, so the pointers and references handed out
 * stay valid for the whole run.
 */
#include "command_set.hpp"

namespace kxemu::fw {

namespace {

using K = Kind;
using D = Draws;

// clang-format off
constexpr CommandShape kCommands[] = {
    {Op::A,   "A",   0xC0, -1,   0, {},                                   D::Region},
    {Op::C,   "C",   0x06, -1,   1, {K::Byte},                            D::Nothing},
    {Op::CA,  "CA",  -1,   -1,   0, {},                                   D::Nothing},
    {Op::CI,  "CI",  0x38, -1,   1, {K::Real},                            D::Circle},
    {Op::CLS, "CLS", 0x0F, -1,   1, {K::Byte},                            D::Region},
    {Op::CX,  "CX",  -1,   -1,   0, {},                                   D::Nothing},
    {Op::DI,  "DI",  0xD0, -1,   1, {K::Flag},                            D::Nothing},
    {Op::EXP, "exp", 0xB4, -1,   1, {K::Byte},                            D::Nothing},
    {Op::F,   "F",   0x07, -1,   1, {K::Byte},                            D::Region},
    {Op::LF,  "LF",  0xEB, -1,   1, {K::Byte},                            D::Nothing},
    {Op::LI,  "LI",  0xEC, -1,   1, {K::Byte},                            D::Region},
    {Op::M,   "M",   0x10, -1,   2, {K::Real, K::Real},                   D::Nothing},
    {Op::MR,  "MR",  0x11, -1,   2, {K::Real, K::Real},                   D::Nothing},
    {Op::PF,  "PF",  0xE9, -1,   1, {K::Flag},                            D::Nothing},
    {Op::RF,  "RF",  0x04, -1,   0, {},                                   D::Nothing},
    {Op::RR,  "RR",  0x35, -1,   2, {K::Real, K::Real},                   D::Box},
    {Op::T,   "T",   0x80, -1,   1, {K::Text},                            D::Text},
    {Op::TJ,  "TJ",  0x85, -1,   2, {K::Byte, K::Byte},                   D::Nothing},
    {Op::TS,  "TS",  0x81, -1,   1, {K::Real},                            D::Nothing},
    {Op::VWP, "VWP", 0xB2, -1,   4, {K::Word, K::Word, K::Word, K::Word}, D::Nothing},
    {Op::W,   "W",   0x05, -1,   1, {K::Word},                            D::Nothing},
    {Op::WI,  "WI",  0xB3, -1,   4, {K::Real, K::Real, K::Real, K::Real}, D::Nothing},
    {Op::QR,  "QR",  0x51, 0x30, 0, {},                                   D::Nothing},
    {Op::QI,  "QI",  0x51, 0x31, 0, {},                                   D::Nothing},
    {Op::QS,  "QS",  0x51, 0x32, 0, {},                                   D::Nothing},
    {Op::RA,  "RA",  0xDD, 0x10, 0, {},                                   D::Nothing},
};
// clang-format on

constexpr size_t kCount = sizeof kCommands / sizeof kCommands[0];

// shape(Op) takes the row at Op's place.
constexpr bool in_order() {
    // The count is tied to kLastOp, so adding a command at the end means changing the enumerator,
    // the row and kLastOp together.
    for (size_t i = 0; i < kCount; ++i) {
        if (static_cast<size_t>(kCommands[i].op) != i) {
            return false;
        }
    }
    return kCount == static_cast<size_t>(kLastOp) + 1;
}
static_assert(in_order(), "kCommands must list the commands in the order of Op, each once");

// Sizes the slot table. A mnemonic of four letters would index past its end, which stops the build
// until this is raised.
constexpr int kLongest = 3;  // letters of the longest mnemonic

// Upper case for a letter; anything else stays outside 'A'..'Z'.
constexpr uint8_t upper(char c) {
    // Clearing bit 0x20 folds 'l' (0x6C) to 'L' (0x4C), while '1' (0x31) becomes 0x11, which is no
    // letter.
    return static_cast<uint8_t>(c) & 0xDF;
}

// Mnemonics are told apart by their length, first and last letter: a slot for each, so
// a look-up is one index and one compare instead of a search through the table.
constexpr int slot_of(uint8_t length, uint8_t first, uint8_t last) {
    // CLS gives ((3 - 1) * 26 + 2) * 26 + 18 = 1422. Callers must pass a length of 1 to kLongest
    // and upper case letters, or the index leaves the table.
    return ((length - 1) * 26 + (first - 'A')) * 26 + (last - 'A');
}

// Packs the folded letters, last one lowest: "ci" and "CI" both give 0x4349. Four letters at most
// fit.
constexpr uint32_t key_of(std::string_view letters) {
    uint32_t k = 0;
    for (const char c : letters) {
        k = k << 8 | upper(c);
    }
    return k;
}

struct Tables {
    uint32_t key[kCount] = {};
    int8_t slot[kLongest * 26 * 26] = {};  // index into kCommands, or -1
    // The command of every first opcode byte, or -1.
    int8_t first[256] = {};
};

constexpr Tables make_tables() {
    Tables t;
    // Zero is a valid index, the row of A, so the empty places have to be marked before any are
    // filled.
    for (int8_t& s : t.slot) {
        s = -1;
    }
    for (int8_t& f : t.first) {
        f = -1;
    }
    for (size_t i = 0; i < kCount; ++i) {
        const std::string_view m = kCommands[i].mnemonic;
        t.key[i] = key_of(m);
        int8_t& s =
            t.slot[slot_of(static_cast<uint8_t>(m.size()), upper(m.front()), upper(m.back()))];
        if (s >= 0) {
            throw "two mnemonics share a slot";  // stops the build
        }
        s = static_cast<int8_t>(i);
        const int op = kCommands[i].opcode;
        // The first row of a family keeps the place: 0x51 leads to QR, not to QI or QS. CA and CX
        // have no opcode and are left out.
        if (op >= 0 && t.first[op] < 0) {
            t.first[op] = static_cast<int8_t>(i);
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

const CommandShape* by_mnemonic(std::string_view name) {
    const size_t n = name.size();
    // Checked before anything else, because the shift below and the slot index both depend on a
    // length of 1 to 3.
    if (n == 0 || n > kLongest) {
        return nullptr;
    }
    const uint32_t key = key_of(name);
    const auto first = static_cast<uint8_t>(key >> (8 * (n - 1)));
    const auto last = static_cast<uint8_t>(key);
    // A character below 'A' gives a negative difference, which turns into a huge unsigned number,
    // so one compare rejects both sides of the range.
    if (static_cast<unsigned>(first - 'A') >= 26 || static_cast<unsigned>(last - 'A') >= 26) {
        return nullptr;
    }
    // The slot ignores the middle letter: "cxs" lands on 1422 like CLS, and only the compare of
    // the keys turns it away.
    const int i = kTables.slot[slot_of(static_cast<uint8_t>(n), first, last)];
    // The whole name must match: only letters have an upper case that is a letter.
    return i >= 0 && kTables.key[i] == key ? &kCommands[i] : nullptr;
}

const CommandShape* by_opcode(uint8_t opcode) {
    const int i = kTables.first[opcode];
    return i < 0 ? nullptr : &kCommands[i];
}

bool has_sub(uint8_t opcode) {
    const CommandShape* c = by_opcode(opcode);
    // The first row speaks for its whole family, so rows that share an opcode must all have a
    // second byte.
    return c != nullptr && c->sub >= 0;
}

const CommandShape* by_opcode(uint8_t opcode, uint8_t sub) {
    for (const CommandShape& c : kCommands) {
        // A row without a second byte holds -1, which no uint8_t equals, so one-byte commands are
        // never found here.
        if (c.opcode == opcode && c.sub == sub) {
            return &c;
        }
    }
    return nullptr;
}

const CommandShape& shape(Op op) {
    // No search and no range check: this relies on the order asserted above and on op being one of
    // the enumerators.
    return kCommands[static_cast<size_t>(op)];
}

}  // namespace kxemu::fw
