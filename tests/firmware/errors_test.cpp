// Bad commands: each error code from the input that causes it, the board carrying on with
// the next command, and the reports as the error FIFO holds them.
#include <gtest/gtest.h>

#include "local_board.hpp"
#include "rig.hpp"

using kxtest::bytes;
using kxtest::Rig;

namespace {

struct Bad {
    const char* name;
    std::string input;
    std::vector<uint8_t> codes;
    friend void PrintTo(const Bad& b, std::ostream* os) { *os << b.name; }
};

const std::string kHex = "CX ";

const Bad kBad[] = {
    {"UnknownMnemonic", "XYZ 1 2\n", {6}},
    {"MnemonicTooLongToBeOne", "CIRCLEABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF 5\n", {6}},
    {"NumberWhereACommandBelongs", "5\n", {6}},
    {"UnknownOpcode", kHex + bytes({0x99}), {6}},
    {"UnknownSecondByte", kHex + bytes({0x51, 0x39}), {6}},
    {"CNotStartingCaOrCx", kHex + bytes({'C', 'Z'}), {6, 6}},
    {"BadDigit", "C 1x\n", {5}},
    {"SignInsideANumber", "M 1-2,3\n", {5}},
    {"QuoteForANumber", "C \"5\"\n", {5}},
    {"PointInAnInteger", "C 1.5\n", {2}},
    {"ByteAbove255", "C 256\n", {1}},
    {"NegativeByte", "C -1\n", {1}},
    {"FlagOfTwo", "DI 2\n", {1}},
    {"HexFlagOfTwo", kHex + bytes({0xD0, 0x02}), {1}},
    {"NoSuchLookupTable", "LI 6\n", {1}},
    {"Justification", "TJ 0 1\n", {1}},
    {"TextSizeZero", "TS 0\n", {1}},
    {"NegativeRadius", kHex + bytes({0x38, 0xFF, 0xFF, 0, 0}), {1}},
    {"NegativeWait", "W -5\n", {1}},
    {"EmptyWindow", "WI 1,1,0,479\n", {1}},
    {"LogicFunction", "LF 3\n", {1}},
    {"WordOverflow", "W 40000\n", {4}},
    {"RealOverflow", "M 32768,0\n", {4}},
    {"DigitsPastTheBoardsBuffer", "W 000000000000000000000000000000000007\n", {4}},
    {"RelativeMoveOutOfRange", "M 30000,0\nMR 30000,0\n", {4}},
    {"ArgumentMissing", "C\n", {11}},
    {"SecondArgumentMissing", "M 1\n", {11}},
    {"TextNotClosed", "T \"abc\n", {11}},
    {"TextNotQuoted", "T abc\n", {11, 6}},
    {"HexTextWithoutDelimiter", kHex + bytes({0x80, 0x04}), {11}},
    {"TextTooLong", "T \"" + std::string(81, 'x') + "\"\n", {9}},
    {"HexTextTooLong", kHex + "\x80\"" + std::string(200, 'x') + "\"", {9}},
    {"ViewportOutsideFrameBuffer", "VWP 0 640 0 479\n", {10}},
    {"ViewportUpsideDown", kHex + bytes({0xB2, 0, 0, 10, 0, 20, 0, 10, 0}), {10}},
    {"FillFromOutsideTheViewport", "M 1000,0\nA\n", {10}},
};

class BadCommands : public ::testing::TestWithParam<Bad> {};

TEST_P(BadCommands, ReportTheirCodeAndTheBoardCarriesOn) {
    const Bad& b = GetParam();
    Rig rig;
    rig.send(b.input);
    EXPECT_EQ(rig.io.errors, b.codes);
    // The next command is carried out, in whichever form the board is in.
    const bool hex = rig.firmware->hex_form();
    rig.send(hex ? bytes({0x06, 0x07}) : "C 7\n");
    EXPECT_EQ(rig.io.errors, b.codes) << "the good command was refused";
    EXPECT_EQ(rig.trace.back(), "C 7");
}

INSTANTIATE_TEST_SUITE_P(All, BadCommands, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadCommands, LimitsThemselvesAreAccepted) {
    Rig rig;
    rig.send("C 255\nC 0\nW 32767\nW -0\nLI 5\nTJ 3 3\nM -32768,32767.99998\nT \"" +
             std::string(80, 'x') + "\"\nVWP 0 639 0 479\n");
    EXPECT_TRUE(rig.io.errors.empty());
    EXPECT_EQ(rig.commands().size(), 9u);
}

TEST(BadCommands, AMissingArgumentOnAMonitorLineLeavesTheNextLineIntact) {
    Rig rig;
    rig.send("c ");  // typed without its colour
    rig.send("c 9 ");
    EXPECT_EQ(rig.io.errors, std::vector<uint8_t>({11}));
    EXPECT_EQ(rig.commands(), std::vector<std::string>({"C 9"}));
}

TEST(BadCommands, TheRestOfARefusedLineIsPassedOver) {
    Rig rig;
    rig.send("XYZ 1 \"A B\" 2,3\nC 300 M 1,2\n");
    EXPECT_EQ(rig.io.errors, std::vector<uint8_t>({6, 1}));
    EXPECT_EQ(rig.commands(), std::vector<std::string>({"M 1,2"}));
}

TEST(BadCommands, AFillWithoutRoomForItsSpansStopsWithStack) {
    Rig rig;
    // A comb: full lines between lines of single-pixel teeth, so that every line filled
    // leaves hundreds of runs waiting above and below it.
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            rig.io.pixel(x, y) = (y % 2 == 0 || x % 2 == 0) ? 0 : 1;
        }
    }
    rig.send("RF\nC 5\nM 0,0\nA\n");
    EXPECT_EQ(rig.io.errors, std::vector<uint8_t>({8}));
}

// After exp 1 a report is a text: the error's name, what was refused with the value as it
// came, and the terminal's next-line control (ESC E) that shows it on a line of its own.
struct Text {
    const char* name;
    std::string input;
    const char* text;
    friend void PrintTo(const Text& t, std::ostream* os) { *os << t.name; }
};

const Text kTexts[] = {
    {"UnknownMnemonic", "XYZ\n", "Opcode: XYZ"},
    {"ByteOutOfRange", "C 300\n", "Range: C 300"},
    {"TableOutOfRange", "LI 9\n", "Range: LI 9"},
    {"FlagOfTwo", "DI 2\n", "Range: DI 2"},
    {"HexFlagOfTwo", kHex + bytes({0xD0, 0x02}), "Range: DI 2"},
    {"SecondValueOutOfRange", "TJ 1 9\n", "Range: TJ 1 9"},
    {"PointInAnInteger", "C 1.5\n", "Integer: C 1.5"},
    {"BadDigitInTheSecondReal", "M 1,1x\n", "Digit: M 1,1x"},
    {"WordOverflow", "W 40000\n", "Overflow: W 40000"},
    {"MoreDigitsThanTheBoardKeeps", "W " + std::string(40, '1') + "\n",
     "Overflow: W 11111111111111111111111111111111..."},
    {"ArgumentMissing", "C\n", "Missing: C"},
};

class TextReports : public ::testing::TestWithParam<Text> {};

TEST_P(TextReports, NameTheRefusedValue) {
    Rig rig;
    rig.send("exp 1\n" + GetParam().input);
    EXPECT_EQ(rig.io.texts, std::vector<std::string>({std::string(GetParam().text) + "\x1b"
                                                                                     "E"}));
    EXPECT_TRUE(rig.io.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(All, TextReports, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadCommands, Exp0BringsTheCodesBack) {
    Rig rig;
    rig.send("exp 1\nLI 9\nexp 0\nLI 9\n");
    EXPECT_EQ(rig.io.texts, std::vector<std::string>({"Range: LI 9\x1b"
                                                      "E"}));
    EXPECT_EQ(rig.io.errors, std::vector<uint8_t>({1}));
}

TEST(BadCommands, GarbageInEitherFormNeverWedgesTheBoard) {
    // Every byte value in both forms, then a way back: the board takes the next command.
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    for (const std::string& prefix : {std::string(), std::string("CX ")}) {
        Rig rig;
        rig.send(prefix + all + all);
        rig.send("\"\n'\nCA \nC 7\n");
        EXPECT_EQ(rig.trace.back(), "C 7");
    }
}

// Through the board: what a host reads from the error FIFO.
TEST(ErrorFifo, ReportsAreDroppedWhileDisabled) {
    kxtest::LocalBoard b;
    ASSERT_TRUE(b.send("XYZ\n"));
    EXPECT_EQ(b.take_errors(), "");
    b.store(0x308, 1);
    ASSERT_TRUE(b.send("XYZ\nC 1.5\n"));
    EXPECT_EQ(b.take_errors(), bytes({6, 2}));
    b.store(0x308, 0);
    ASSERT_TRUE(b.send("exp 1\nXYZ\n"));
    EXPECT_EQ(b.take_errors(), "");
}

TEST(ErrorFifo, ATextReportArrivesInOneBurst) {
    kxtest::LocalBoard b;
    b.store(0x308, 1);
    ASSERT_TRUE(b.send("exp 1\n"));
    const std::string bad = "TJ 9 9\n";
    for (const char ch : bad) {
        b.store(b.load(0x300), static_cast<uint8_t>(ch));
        b.store(0x300, static_cast<uint8_t>(b.load(0x300) + 1));
    }
    // Poll by poll, the error FIFO's write pointer never shows part of the text.
    const std::string text =
        "Range: TJ 9 9\x1b"
        "E";
    const uint8_t start = b.load(0x304);
    const auto deadline = kxemu::Clock::now() + std::chrono::seconds(10);
    while (b.load(0x304) == start && kxemu::Clock::now() < deadline) {
        b.board().poll();
    }
    EXPECT_EQ(static_cast<uint8_t>(b.load(0x304) - start), text.size());
    EXPECT_EQ(b.take_errors(), text);
}

// Printable but for their end, whatever was refused; texts follow one another at once.
TEST(ErrorFifo, TextReportsArePrintableButTheirEnd) {
    kxtest::LocalBoard b;
    b.store(0x308, 1);
    ASSERT_TRUE(b.send("exp 1\n" + bytes({0x01, 0xFF}) + "\nCX " + bytes({0x99})));
    const std::string reports = b.take_errors();
    EXPECT_EQ(reports,
              "Opcode: \\x01\x1b"
              "EOpcode: 0x99\x1b"
              "E");
}

}  // namespace
