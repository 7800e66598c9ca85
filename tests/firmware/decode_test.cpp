// The interpreter reads both command forms: the same command decodes to the same trace
// line from its ASCII text and from its hex bytes, in one piece or split anywhere.
#include <gtest/gtest.h>

#include "emit.hpp"
#include "rig.hpp"

using kxtest::bytes;
using kxtest::Rig;

namespace {

// One command in both forms with the trace line both must give. hex leaves out the "CX " switch,
// which the tests put in front themselves. Both streams are std::string because the hex bytes may
// hold zeros, which would cut a C string short.
struct Example {
    const char* name;
    std::string ascii;  // as the board receives it in the ASCII form
    std::string hex;    // the same command in the hex form
    const char* line;   // the trace line it decodes to
    // gtest finds this by argument-dependent lookup and prints the name in a failure instead of
    // dumping the struct's bytes.
    friend void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }
};

// Words go low byte first: W 300 is 0x012C, sent as 2C 01. A real is a signed whole part and then
// a fraction in 65536ths, so -1.5 is FE FF 00 80: -2 plus 0x8000/65536. In the same way 0x5555
// gives 0.33333. NegativeWord decodes and is then refused, so its expected line is the error,
// worded alike in both forms.
const Example kExamples[] = {
    {"Move", "M 320,456\n", bytes({0x10, 0x40, 0x01, 0, 0, 0xC8, 0x01, 0, 0}), "M 320,456"},
    {"Viewport", "VWP 0 639 456 479\n",
     bytes({0xB2, 0x00, 0x00, 0x7F, 0x02, 0xC8, 0x01, 0xDF, 0x01}), "VWP 0 639 456 479"},
    {"Window", "WI 0,639,456,479\n",
     bytes({0xB3, 0, 0, 0, 0, 0x7F, 0x02, 0, 0, 0xC8, 0x01, 0, 0, 0xDF, 0x01, 0, 0}),
     "WI 0,639,456,479"},
    {"TextSize", "TS 16\n", bytes({0x81, 0x10, 0, 0, 0}), "TS 16"},
    {"Rectangle", "RR 39,24\n", bytes({0x35, 0x27, 0, 0, 0, 0x18, 0, 0, 0}), "RR 39,24"},
    {"Wait", "W 300\n", bytes({0x05, 0x2C, 0x01}), "W 300"},
    {"Text", "T \"lut 3\"\n", "\x80\"lut 3\"", "T \"lut 3\""},
    {"RestoreFormat", "RF\n", bytes({0x04}), "RF"},
    {"AreaFill", "A\n", bytes({0xC0}), "A"},
    {"ColourAsByte", "C 255\n", bytes({0x06, 0xFF}), "C 255"},
    {"Display", "DI 0\n", bytes({0xD0, 0x00}), "DI 0"},
    {"Expanded", "exp 1\n", bytes({0xB4, 0x01}), "exp 1"},
    {"Justify", "TJ 2 1\n", bytes({0x85, 0x02, 0x01}), "TJ 2 1"},
    {"NegativeReals", "MR -1.5,-0.5\n", bytes({0x11, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0, 0x80}),
     "MR -1.5,-0.5"},
    {"Third", "CI 0.33333\n", bytes({0x38, 0, 0, 0x55, 0x55}), "CI 0.33333"},
    {"NegativeWord", "W -1\n", bytes({0x05, 0xFF, 0xFF}), "error 1 Range: W -1"},
    {"SingleQuotes", "T 'say \"hi\"'\n", "\x80'say \"hi\"'", "T 'say \"hi\"'"},
    {"ResolutionQuery", "QR\n", bytes({0x51, 0x30}), "QR"},
    {"RowAccess", "RA\n", bytes({0xDD, 0x10}), "RA"},
};

class WorkedExamples : public ::testing::TestWithParam<Example> {};

TEST_P(WorkedExamples, BothFormsDecodeToTheSameLine) {
    const Example& e = GetParam();
    Rig ascii;
    ascii.send(e.ascii);
    EXPECT_EQ(ascii.trace, std::vector<std::string>({e.line}));

    Rig hex;
    hex.send("CX " + e.hex);
    // The switch is a command too and has its own trace line, so the example's line comes second.
    EXPECT_EQ(hex.trace, std::vector<std::string>({"CX", e.line}));
    EXPECT_TRUE(hex.firmware->hex_form());
}

// Each cut gets a fresh Rig, so nothing carries over from the one before. The cuts also fall
// inside "CX " itself, inside numbers and inside quoted text, which checks that a half-read
// command survives between two sends.
TEST_P(WorkedExamples, SplitAnywhereDecodesTheSame) {
    const Example& e = GetParam();
    for (const std::string& stream : {e.ascii, "CX " + e.hex}) {
        Rig whole;
        whole.send(stream);
        // Running from 1 to size - 1 keeps both pieces non-empty.
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            Rig split;
            split.send(stream.substr(0, cut));
            split.send(stream.substr(cut));
            EXPECT_EQ(split.trace, whole.trace) << "cut after byte " << cut;
        }
    }
}

// The names become part of the test names, so each must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(All, WorkedExamples, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiForm, MonitorLinesEndAtTheBlankAfterTheLastArgument) {
    Rig rig;
    // The monitor sends each typed line with one blank after it and no line feed.
    for (const char* line : {"di 1 ", "di 0 ", "M 320,456 ", "c 7 ", "rf ", "t \"x y\" "}) {
        rig.send(line);
    }
    EXPECT_EQ(rig.trace,
              std::vector<std::string>({"DI 1", "DI 0", "M 320,456", "C 7", "RF", "T \"x y\""}));
}

TEST(AsciiForm, CaseSeparatorsAndNumberSpellings) {
    Rig rig;
    // Tabs, commas and runs of blanks all separate arguments. The trace prints values in one
    // spelling whatever was typed: +12 becomes 12, .5 becomes 0.5, -0 becomes 0 and 007 becomes 7.
    rig.send("Exp 0\nvwp\t0,639 , 456  479\nm +12,.5\nMR 5.,-0\nci 007\n");
    EXPECT_EQ(rig.trace, std::vector<std::string>(
                             {"exp 0", "VWP 0 639 456 479", "M 12,0.5", "MR 5,0", "CI 7"}));
}

TEST(AsciiForm, CommandsJoinedOnOneLineAndCrLfLineEnds) {
    Rig rig;
    // A carriage return counts as a blank, and a new mnemonic may follow the last argument on the
    // same line, so "C 1 C 2" is two commands.
    rig.send("CA \r\nC 1 C 2\r\nRF A\r\n");
    EXPECT_EQ(rig.trace, std::vector<std::string>({"CA", "C 1", "C 2", "RF", "A"}));
}

TEST(Forms, CaAndCxSwitchAtAnyPoint) {
    Rig rig;
    // In the hex form the letters CA still switch back. The second switch, "cx", has no blank
    // after it: 0xEC follows at once and must be read as an opcode, giving LI 2.
    rig.send("C 5\nCX " + bytes({0x06, 0x07}) + "CA \nC 9\ncx" + bytes({0xEC, 0x02}) +
             "ca\nLI 1\n");
    EXPECT_EQ(rig.trace, std::vector<std::string>(
                             {"C 5", "CX", "C 7", "CA", "C 9", "CX", "LI 2", "CA", "LI 1"}));
    EXPECT_FALSE(rig.firmware->hex_form());
    // The byte after "CX " is already the hex form: no line feed is waited for.
    rig.send("CX ");
    EXPECT_TRUE(rig.firmware->hex_form());
    rig.send(bytes({0xEC, 0x04}));
    EXPECT_EQ(rig.trace.back(), "LI 4");
}

TEST(HexForm, TextEndsAtItsDelimiterAndTheNextOpcodeFollows) {
    Rig rig;
    // The byte after 0x80 sets the delimiter, so the double quote inside 'a"b' is plain text. The
    // closing quote needs no separator after it: 0x04 is read at once as RF.
    rig.send("CX " + std::string("\x80\"7\"") + bytes({0x80, '\'', 'a', '"', 'b', '\'', 0x04}));
    EXPECT_EQ(rig.trace, std::vector<std::string>({"CX", "T \"7\"", "T 'a\"b'", "RF"}));
}

TEST(HexForm, EveryByteSplitOfTheSampleDecodesTheSame) {
    // Both demos' streams, fed in pieces of every size from 1 to 7 bytes.
    for (const std::string& stream : {kxtest::sample_stream(true), kxtest::sample_stream(false)}) {
        Rig whole;
        whole.send(stream);
        // Two empty traces would compare equal, so the reference must first show that it decoded a
        // real stream.
        ASSERT_GT(whole.commands().size(), 60u);
        for (size_t piece = 1; piece <= 7; ++piece) {
            Rig split;
            for (size_t at = 0; at < stream.size(); at += piece) {
                split.send(stream.substr(at, piece));
            }
            EXPECT_EQ(split.trace, whole.trace) << "pieces of " << piece;
            // Equal traces show equal decoding; the frame buffer shows that the drawing came out
            // the same as well.
            EXPECT_EQ(split.io.fb, whole.io.fb) << "pieces of " << piece;
        }
    }
}

TEST(Forms, TheSampleInBothFormsGivesTheSameTrace) {
    Rig ascii, hex;
    ascii.send(kxtest::sample_stream(false));
    hex.send(kxtest::sample_stream(true));
    auto a = ascii.trace, h = hex.trace;
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(a.front(), "CA");
    EXPECT_EQ(h.front(), "CX");
    // The first lines differ by design, CA against CX, so they are dropped before the rest is
    // compared. The ASSERTs above must come first, as front() and erase() are undefined on an
    // empty vector.
    a.erase(a.begin());
    h.erase(h.begin());
    EXPECT_EQ(a, h);
}

TEST(Pause, WStopsTheFeedAndPausesTheBoard) {
    kxemu::FirmwareConfig config;  // pauses on
    Rig rig(config);
    const std::string stream = "C 1\nW 250\nC 2\n";
    // Read before the send, so that the pause, which starts later, must end at least 250 ms after
    // this moment.
    const auto before = kxemu::Clock::now();
    const size_t used = rig.send(stream);
    // send returns how many bytes were taken: 4 for "C 1\n" and 6 for "W 250\n". "C 2\n" stays
    // with the caller, who must send it again from that offset.
    EXPECT_EQ(used, std::string("C 1\nW 250\n").size());
    EXPECT_EQ(rig.trace, std::vector<std::string>({"C 1", "W 250"}));
    EXPECT_GE(rig.firmware->paused_until() - before, std::chrono::milliseconds(250));
    rig.send(stream.substr(used));
    EXPECT_EQ(rig.trace.back(), "C 2");
}

}  // namespace
