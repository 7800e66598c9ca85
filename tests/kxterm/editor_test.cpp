// The command line: start-up, typed lines in both input modes, the editor's keys.
#include <signal.h>

#include "monitor.hpp"

namespace kxtest {
namespace {

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    const char* notice;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case name instead
    // of the raw bytes of the struct.
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class Startup : public Monitor, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Startup, ShowsTheBannerThenThePrompt) {
    start(one_board(), GetParam().args);
    EXPECT_EQ(term().out(), std::string(kBanner) + GetParam().notice + "kxterm>");
    EXPECT_EQ(board().load(kximage::comm::kErrEnable), 1);  // error reports on
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Startup,
    ::testing::Values(StartCase{"None", {}, ""},
                      StartCase{"NoticeFirst", {"-a"}, "-a option not used on this version\n"},
                      StartCase{"SecondPlaceIgnored", {"x", "-a"}, ""},
                      StartCase{"OtherIgnored", {"-e", "file"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, AnAsciiLineGoesOutWithOneBlank) {
    start();
    expect_reply("di 1\r", "di 1\nkxterm>");
    // Return itself is not sent: the board gets the typed characters and a blank in its place.
    EXPECT_EQ(took(), "di 1 ");
}

TEST_F(Monitor, ReturnOnAnEmptyLineOnlyShowsThePromptAgain) {
    start();
    expect_reply("\r\r", "\nkxterm>\nkxterm>");
    // With nothing typed, not even the closing blank goes to the board.
    EXPECT_EQ(took(), "");
}

TEST_F(Monitor, TheLineStopsTakingCharactersAt72) {
    start();
    // Of the 80 characters only 72 are echoed and kept. Backspace then leaves 71, so b fills the
    // last place and c is refused without an echo; with the closing blank, 73 bytes are sent.
    expect_reply(std::string(80, 'a'), std::string(72, 'a'));
    expect_reply(std::string(kBackspace) + "bc", "\b \bb");
    expect_reply("\r", "\nkxterm>");
    EXPECT_EQ(took(), std::string(71, 'a') + "b ");
}

TEST_F(Monitor, BackspaceAndCursorLeftTakeBackACharacter) {
    start();
    expect_reply(std::string(kBackspace) + kLeft, "");  // nothing to take back on an empty line
    // Both keys erase on screen with back, blank, back: abc loses c, then b, and x lands after a.
    expect_reply("abc" + std::string(kBackspace) + kLeft + "x\r", "abc\b \b\b \bx\nkxterm>");
    EXPECT_EQ(took(), "ax ");
}

TEST_F(Monitor, ControlKeysAndUnknownExtendedKeysAreIgnored) {
    start();
    // The NUL is added as a string of its own, since appending from a char pointer stops at the
    // first NUL. The extended keys after it must be swallowed whole, or a stray [A would show
    // between a and b.
    const std::string keys = std::string("a\t\x01\x1a\x1b\x1b", 6) + std::string(1, '\0') +
                             "\x1b[A"     // cursor up
                             "\x1b[23~"   // F11
                             "\x1b[1;5D"  // Ctrl-Left
                             "b\r";
    expect_reply(keys, "ab\nkxterm>");
    EXPECT_EQ(took(), "ab ");
}

TEST_F(Monitor, AFunctionKeyWipesTheUnfinishedLineAndDropsIt) {
    start();
    // One erase for each pending character comes before the notice; the board then gets the mode
    // command without abc.
    expect_reply("abc" + std::string(kF[9]), "abc\b \b\b \b\b \b<HEX input mode>\nkxterm>");
    EXPECT_EQ(took(), "CX ");
}

TEST_F(Monitor, CtrlCAtThePromptEndsWithStatus0AndTheTerminalAsItWas) {
    start();
    const size_t from = term().mark();
    term().type("abc\x03");
    // The exit is awaited first, so that the settings compared below are the ones left behind.
    EXPECT_EQ(term().wait_exit(), 0);
    EXPECT_EQ(term().since(from), "abc");  // nothing shown after Ctrl-C
    EXPECT_TRUE(same_settings(term().settings(), term().initial_settings()));
    EXPECT_EQ(took(), "");
}

TEST_F(Monitor, ASignalEndsItWithTheTerminalAsItWas) {
    start();
    ::kill(term().pid(), SIGTERM);
    EXPECT_EQ(term().wait_exit(), 128 + SIGTERM);
    EXPECT_TRUE(same_settings(term().settings(), term().initial_settings()));
}

struct HexCase {
    const char* name;
    const char* line;
    const char* shown;  // after the echoed line
    // A std::string can hold the 00 byte that the NulByte case sends; a plain char pointer would
    // end there.
    std::string sent;
    friend void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }
};

class HexLine : public Monitor, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexLine, SendsItsBytesOrPointsAtTheBadToken) {
    const HexCase& c = GetParam();
    start();
    expect_reply(kF[9], "<HEX input mode>\nkxterm>");
    // Takes the mode command off the record, so the last check sees just the bytes of the line.
    EXPECT_EQ(took(), "CX ");
    expect_reply(std::string(c.line) + "\r", std::string(c.line) + "\n" + c.shown + "kxterm>");
    EXPECT_EQ(took(), c.sent);
}

// The caret stands under the first bad token, shifted by the 7 characters of the prompt: zz in "12
// zz 34" is at offset 3, so 10 blanks precede it. One bad token holds back the whole line, even
// the good 12 before it. At most two characters of a token count: 123 gives 12, and 0X41 is cut to
// 0X, hence an error. A sign is accepted, and -1 gives ff, its low byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, HexLine,
    ::testing::Values(HexCase{"Good", "12 34", "", "\x12\x34"},
                      HexCase{"LeadingBlanksAndLongToken", "  0a 123 ff", "", "\x0a\x12\xff"},
                      HexCase{"NulByte", "00 7f", "", std::string("\0\x7f", 2)},
                      HexCase{"OneDigitAndTrailingGarbage", "1 2g", "", "\x01\x02"},
                      HexCase{"BadTokenInTheMiddle", "12 zz 34", "          ^ Input error\n", ""},
                      HexCase{"BadTokenFirst", "zz 12", "       ^ Input error\n", ""},
                      HexCase{"BadTokenLast", "12  34 g", "              ^ Input error\n", ""},
                      HexCase{"OnlyBlanks", "   ", "       ^ Input error\n", ""},
                      // "0x" is only the start of a number, not one: no byte 00 for it.
                      HexCase{"PrefixAlone", "12 0x", "          ^ Input error\n", ""},
                      HexCase{"PrefixedNumber", "0X41 12", "       ^ Input error\n", ""},
                      HexCase{"SignedToken", "-1 +f", "", "\xff\x0f"},
                      // The first byte is stored over the first token: a blank (20) must
                      // not cut that token short.
                      HexCase{"BlankAsTheFirstByte", "20 06", "", "\x20\x06"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxtest
