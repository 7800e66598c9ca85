// The function keys: sending a file, the other board address, resets, display, modes.
#include <sys/stat.h>

#include "board_hand.hpp"
#include "deadline.hpp"
#include "monitor.hpp"

namespace kxtest {
namespace {

using kximage::comm::kColdReset;
using kximage::comm::kErrEnable;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return s;
}

// A file of two full chunks and 100 bytes more. The test takes the bytes by hand, so it
// sees what the monitor has read from the report FIFOs at each chunk's end: five error
// codes and one reply wait from the start, a second reply comes during the second chunk.
TEST_F(Monitor, F1SendsAFileInChunksAndLooksAtEachReportFifoOnceAfterEach) {
    start();
    const std::string content = pattern(2 * 16384 + 100);
    TempFile file(content);
    expect_reply(kF[1], "<Send file> File name ? ");
    board_runs(false);
    BoardHand hand(board());
    const size_t from = term().mark();
    term().type(file.path() + "\r");
    ASSERT_TRUE(hand.hold_at(255));
    hand.errors("\x01\x02\x03\x04\x05");
    hand.replies("a");

    ASSERT_TRUE(hand.hold_at(16383));  // inside the first chunk: nothing read yet
    EXPECT_EQ(hand.errors_read(), 0);
    EXPECT_EQ(hand.replies_read(), 0);
    ASSERT_TRUE(hand.hold_at(16385));  // after it: one report and the reply taken
    EXPECT_EQ(hand.errors_read(), 1);
    EXPECT_EQ(hand.replies_read(), 1);
    hand.replies("b");
    ASSERT_TRUE(hand.hold_at(32767));
    EXPECT_EQ(hand.errors_read(), 1);
    EXPECT_EQ(hand.replies_read(), 1);
    ASSERT_TRUE(hand.hold_at(32769));
    EXPECT_EQ(hand.errors_read(), 2);
    EXPECT_EQ(hand.replies_read(), 2);
    ASSERT_TRUE(hand.take_all(content.size()));

    const std::string shown = file.path() +
                              "\nError: Range\nReadback: aError: Integer\nReadback: b"
                              "Error: Memory\nError: Overflow\nError: Digit\n\nkxterm>";
    EXPECT_TRUE(term().wait_for(shown, from));
    EXPECT_EQ(term().since(from), shown);
    board_runs(true);
    EXPECT_TRUE(hand.taken() == content) << "the file did not arrive byte for byte";
    EXPECT_EQ(took(), "");  // nothing after it
}

TEST_F(Monitor, F1SendsTheFileUnchangedInHexModeAndAnEmptyFileSendsNothing) {
    start();
    expect_reply(kF[9], "<HEX input mode>\nkxterm>");
    EXPECT_EQ(took(), "CX ");
    const std::string content("zz 12\n\0\xff", 8);
    TempFile file(content);
    expect_reply(kF[1] + file.path() + "\r",
                 "<Send file> File name ? " + file.path() + "\nkxterm>");
    EXPECT_EQ(took(), content);
    TempFile empty("");
    expect_reply(kF[1] + empty.path() + "\r",
                 "<Send file> File name ? " + empty.path() + "\nkxterm>");
    EXPECT_EQ(took(), "");
}

TEST_F(Monitor, F1CancelledWithCtrlCOrAnEmptyAnswer) {
    start();
    expect_reply(kF[1] + std::string("abc\x03"), "<Send file> File name ? abckxterm>");
    expect_reply(kF[1] + std::string("\r"), "<Send file> File name ? \nkxterm>");
    expect_reply("x\r", "x\nkxterm>");  // the monitor goes on
    EXPECT_EQ(took(), "x ");
}

TEST_F(Monitor, F1QuestionIgnoresFunctionKeysAndTakesAtMost40Characters) {
    start();
    const std::string name(40, 'n');
    expect_reply(kF[1] + std::string(kF[9]) + name + "xyz\r",
                 "<Send file> File name ? " + name + "\nkxterm: cannot read " + name + "\nkxterm>");
    EXPECT_EQ(took(), "");
}

TEST_F(Monitor, F1WithAFileThatCannotBeRead) {
    start();
    const std::string missing = unique_image_path() + ".none";
    expect_reply(kF[1] + missing + "\r", "<Send file> File name ? " + missing +
                                             "\nkxterm: cannot read " + missing + "\nkxterm>");
    const std::string dir = unique_image_path() + ".dir";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    expect_reply(kF[1] + dir + "\r",
                 "<Send file> File name ? " + dir + "\nkxterm: cannot read " + dir + "\nkxterm>");
    ::rmdir(dir.c_str());
    EXPECT_EQ(took(), "");
}

kxemu::MachineConfig boards(std::initializer_list<uint16_t> segments) {
    kxemu::MachineConfig c;
    for (const uint16_t s : segments) {
        c.boards.push_back(one_board(s).boards[0]);
    }
    return c;
}

TEST_F(Monitor, F2SwitchesBetweenTheTwoAddresses) {
    start(boards({0xD000, 0xD040}));
    expect_reply(kF[2], "Using KX-2400 at 0xd0400000\nkxterm>");
    expect_reply("a\r", "a\nkxterm>");
    expect_reply(kF[2], "Using KX-2400 at 0xd0000000\nkxterm>");
    expect_reply("b\r", "b\nkxterm>");
    EXPECT_EQ(took(0), "b ");
    EXPECT_EQ(took(1), "a ");
}

TEST_F(Monitor, F2FromAScanPositionEndingIn80AlternatesBetween40And00) {
    start(boards({0xD000, 0xD040, 0xD080}), {}, "0xD080");
    expect_reply(kF[2], "Using KX-2400 at 0xd0400000\nkxterm>");
    expect_reply(kF[2], "Using KX-2400 at 0xd0000000\nkxterm>");
    expect_reply(kF[2], "Using KX-2400 at 0xd0400000\nkxterm>");
}

TEST_F(Monitor, F2OntoAnAddressWithoutABoardEndsWithTheChecksMessage) {
    start();
    const size_t from = term().mark();
    term().type(kF[2]);
    EXPECT_EQ(term().wait_exit(), 255);
    EXPECT_EQ(term().since(from),
              "Using KX-2400 at \nkxinit : KX not responding at address 0xd0400000");
    EXPECT_TRUE(same_settings(term().settings(), term().initial_settings()));
}

TEST_F(Monitor, F3ColdResetsSwitchesReportsOnAgainAndTheInputModeToAscii) {
    start();
    const CountingFirmware& counts = count_resets();
    expect_reply(kF[9], "<HEX input mode>\nkxterm>");
    expect_reply(kF[10], "<HEX output mode>\nkxterm>");
    EXPECT_EQ(took(), "CX ");
    expect_reply(kF[3], "<Cold reset>\nkxterm>");
    EXPECT_EQ(counts.cold, 1);
    EXPECT_EQ(board().load(kErrEnable), 1);  // the reset cleared it; the monitor set it again
    EXPECT_EQ(took(), "");                   // no "CA " is sent
    expect_reply("ab\r", "ab\nkxterm>");
    EXPECT_EQ(took(), "ab ");
    const size_t from = term().mark();
    board().readback(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("A"), 1));
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Readback: 41 \nkxterm>");  // the display mode stays
}

TEST_F(Monitor, F4WarmResetsAndLeavesTheModes) {
    start();
    const CountingFirmware& counts = count_resets();
    expect_reply(kF[9], "<HEX input mode>\nkxterm>");
    expect_reply(kF[4], "<Warm reset>\nkxterm>");
    EXPECT_EQ(counts.warm, 1);
    EXPECT_EQ(counts.cold, 0);
    expect_reply("12\r", "12\nkxterm>");
    EXPECT_EQ(took(), "CX \x12");
}

TEST_F(Monitor, AResetTheBoardNeverFinishesKeepsTheMonitorWaiting) {
    auto config = one_board();
    config.boards[0].faults.cold_stuck = true;
    start(config);
    expect_reply(kF[3], "<Cold reset>\n");
    const size_t from = term().mark();
    term().type("x");
    // The notice is printed before the flag is raised.
    ASSERT_TRUE(until([&] { return board().load(kColdReset) == 1; }));
    term().drain();
    EXPECT_EQ(term().since(from), "");  // no prompt, no echo while the flag is up
    board().store(kColdReset, 0);       // done at last
    EXPECT_TRUE(term().wait_for("kxterm>x", from));
    EXPECT_EQ(term().since(from), "kxterm>x");
}

// Keys that switch the display or the input mode, or do nothing: each step is a key or
// a line typed, what the screen shows then, and what the board has taken since the last
// look (nullptr: not looked at after this step).
struct Step {
    std::string typed;
    const char* shown;
    const char* took = nullptr;
};

struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class ModeKeys : public Monitor, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ModeKeys, ShowTheirNoticeAndSendWhatTheySwitchTo) {
    start();
    for (const Step& s : GetParam().steps) {
        expect_reply(s.typed, s.shown);
        if (s.took != nullptr) {
            EXPECT_EQ(took(), s.took) << "after " << s.shown;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ModeKeys,
    ::testing::Values(KeyCase{"F5AndF6DoNothing", {{kF[5], "kxterm>"}, {kF[6], "kxterm>", ""}}},
                      // The display command goes as text in either input mode.
                      KeyCase{"F7AndF8SendTheDisplayCommandAsTextInEitherInputMode",
                              {{kF[7], "<CGA display>\nkxterm>", "di 1 "},
                               {kF[9], "<HEX input mode>\nkxterm>"},
                               {kF[8], "<High-res graphics display>\nkxterm>", "CX di 0 "}}},
                      KeyCase{"F9SwitchesTheInputModeBackAndForth",
                              {{kF[9], "<HEX input mode>\nkxterm>"},
                               {"41\r", "41\nkxterm>"},
                               {kF[9], "<ASCII input mode>\nkxterm>"},
                               {"41\r", "41\nkxterm>", "CX ACA 41 "}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxtest
