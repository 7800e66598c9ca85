// kxchart against the emulated board: the whole stream, its landmarks, the key loop one
// key at a time, the -a notice, and the ways it ends early.
#include <gtest/gtest.h>

#include <thread>

#include "deadline.hpp"
#include "emit.hpp"
#include "process.hpp"
#include "test_machine.hpp"

using kxtest::bin;
using kxtest::run_process;

namespace {

const std::string kSixKeys = "\n\n\n\n\n\n";

kxtest::ProcResult chart_on_board(const std::vector<std::string>& args, const std::string& keys,
                                  const std::string& capture) {
    std::vector<std::string> argv = {
        bin("kxboard"), "--capture",   capture, "--image", kxtest::unique_image_path(),
        "--",           bin("kxchart")};
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.input = keys;
    return run_process(argv, o);
}

struct ArgCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;
    friend void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }
};

class KxchartArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(KxchartArgs, DrawTheWholeChart) {
    const std::string capture = kxtest::unique_image_path() + ".cap";
    const auto r = chart_on_board(GetParam().args, kSixKeys, capture);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\n");
    EXPECT_EQ(kxtest::read_file(capture), kxtest::chart_stream());
    std::remove(capture.c_str());
}

const char kNotice[] = "-a option not used on this version\n";

INSTANTIATE_TEST_SUITE_P(All, KxchartArgs,
                         ::testing::Values(ArgCase{"None", {}, ""}, ArgCase{"A", {"-a"}, kNotice},
                                           ArgCase{"UpperCaseA", {"-A"}, ""},
                                           ArgCase{"AThenMore", {"-a", "x"}, kNotice},
                                           ArgCase{"SecondA", {"x", "-a"}, ""},
                                           ArgCase{"LongerA", {"-ab"}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cells' colour indices in the order sent: each cell begins LF 0, C index.
std::vector<int> cell_order(const std::string& s) {
    std::vector<int> order;
    const std::string cell_start("\xEB\x00\x06", 3);
    for (size_t at = s.find(cell_start); at != std::string::npos; at = s.find(cell_start, at + 1)) {
        order.push_back(static_cast<unsigned char>(s[at + 3]));
    }
    return order;
}

TEST(Kxchart, StreamLandmarks) {
    const std::string capture = kxtest::unique_image_path() + ".cap";
    const auto r = chart_on_board({}, "abcdef", capture);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0);
    const std::string got = kxtest::read_file(capture);
    std::remove(capture.c_str());
    ASSERT_GT(got.size(), 16u);
    EXPECT_EQ(got.substr(0, 7), "\x43\x58\x20\x04\xB4\x01\xB3");
    EXPECT_EQ(got.substr(got.size() - 9), std::string("\xD0\x01\xEC\x00\x04\x43\x41\x20\x0A", 9));
    std::vector<int> expected;
    for (int c = 0; c < 16; ++c) {
        for (int r = 0; r < 16; ++r) {
            expected.push_back(16 * r + c);
        }
    }
    EXPECT_EQ(cell_order(got), expected);
    EXPECT_NE(got.find("\x80\"7\""), std::string::npos);
    EXPECT_NE(got.find("\x80\"255\""), std::string::npos);
}

// Waits until the board has received exactly `want`, or the deadline passes.
bool board_holds(kxemu::Board& board, const std::string& want) {
    kxtest::until([&] { return board.received().size() >= want.size(); });
    const auto got = board.received();
    return std::string(got.begin(), got.end()) == want;
}

// Each key advances the title line to the next label and its LI; the sixth ends the run.
// From a pipe, extended keys (a 0 and a scan code) count once and nothing is printed; at
// a terminal every key press is one step (Escape, keys the console has no code for:
// cursor up, F12, Alt-x, Page Down, and a known one alike) and the terminal's settings
// come back as they were.
struct KeyCase {
    const char* name;
    bool terminal;
    std::vector<std::string> keys;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KxchartKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KxchartKeys, OneStepPerKey) {
    const KeyCase& c = GetParam();
    kxtest::TestMachine m;
    m.board().set_recording(true);
    m.start();
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + m.path(), "KX2401=0xD000"};
    o.terminal = c.terminal;
    kxtest::Process chart({bin("kxchart")}, o);
    ASSERT_EQ(c.keys.size(), 6u);
    for (int n = 0; n < 6; ++n) {
        ASSERT_TRUE(board_holds(m.board(), kxtest::chart_until_step(n))) << "step " << n;
        if (c.terminal) {
            ASSERT_TRUE(chart.wait_key_mode());
        }
        chart.type(c.keys[n]);
    }
    EXPECT_EQ(chart.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(board_holds(m.board(), kxtest::chart_stream()));
    if (c.terminal) {
        EXPECT_TRUE(kxtest::same_settings(chart.settings(), chart.initial_settings()));
    } else {
        EXPECT_EQ(chart.out(), "");
        EXPECT_EQ(chart.err(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KxchartKeys,
    ::testing::Values(
        KeyCase{"FromAPipe", false, {"\n", "\x1b[11~", "a", "\x1b[D", " ", "\n"}},
        KeyCase{"AtATerminal", true, {"\x1b", "\x1b[A", "\x1b[24~", "\x1bx", "\x1b[6~", "\x1bOP"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kxchart, EndOfInputEndsTheKeyLoop) {
    const std::string capture = kxtest::unique_image_path() + ".cap";
    const auto r = chart_on_board({}, "\n\n", capture);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "kxchart: end of input\n");
    EXPECT_EQ(kxtest::read_file(capture), kxtest::chart_until_step(2));
    std::remove(capture.c_str());
}

TEST(Kxchart, WithoutABoardSendsNothing) {
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.set_env = {"KXBUS=" + kxtest::unique_image_path()};
    o.input = kSixKeys;
    const auto r = run_process({bin("kxchart"), "-a"}, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(kNotice) + "ERROR: no KX2401 found\n");
}

}  // namespace
