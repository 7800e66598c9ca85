// kxterm as a user runs it: on kxboard in a terminal, and with its keys from a pipe.
#include <signal.h>

#include <cstdlib>

#include "monitor.hpp"
#include "process.hpp"

namespace kxtest {
namespace {

// On kxboard with its firmware: the board's answers show up while the user types. Where
// an answer shows relative to the next prompt depends on when it comes; what follows
// it does not.
TEST(Session, ATypedSessionOnKxboardGetsTheBoardsAnswersAndLeavesTheTerminalAsItWas) {
    TempFile file("di 1\n");
    TempFile capture("");
    ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.terminal = true;
    Process term({bin("kxboard"), "--image", unique_image_path(), "--capture", capture.path(), "--",
                  bin("kxterm")},
                 o);
    ASSERT_TRUE(term.wait_for("kxterm>"));
    ASSERT_TRUE(term.wait_key_mode());
    auto answer = [&](const std::string& keys, const std::string& shown) {
        const size_t from = term.mark();
        term.type(keys);
        EXPECT_TRUE(term.wait_for(shown, from)) << testing::PrintToString(term.since(from));
    };
    answer("xyz\r", "Error: Opcode\n\nkxterm>");  // a bad command
    answer("qi\r", "Readback: KX-2400 emulated graphics controller, firmware 1.0\r\n\nkxterm>");
    answer(std::string(kF[10]) + kF[9], "<HEX input mode>\nkxterm>");
    answer("51 30\r", "Readback: 80 02 e0 01 80 02 e0 01 08 00 06 00 \nkxterm>");
    answer(kF[9], "<ASCII input mode>\nkxterm>");
    answer(kF[1] + file.path() + "\r", file.path() + "\nkxterm>");
    term.type("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(read_file(capture.path()),
              "xyz qi CX \x51\x30"
              "CA di 1\n");
    EXPECT_TRUE(same_settings(term.settings(), term.initial_settings()));
}

// Ctrl-Z at the prompt suspends the job as a shell started it (kxboard and kxterm), with
// the terminal as it was found; continued (fg), kxterm takes its key mode again and
// shows its line as it was, and the line goes on from there.
TEST(Session, CtrlZSuspendsAndFgShowsTheLineAgain) {
    TempFile capture("");
    ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.terminal = true;
    Process term({FOREGROUND, bin("kxboard"), "--image", unique_image_path(), "--capture",
                  capture.path(), "--", bin("kxterm")},
                 o);
    ASSERT_TRUE(term.wait_for("kxterm>"));
    ASSERT_TRUE(term.wait_key_mode());
    const size_t at = term.out().find("job ");
    ASSERT_NE(at, std::string::npos) << term.out();
    const pid_t job = static_cast<pid_t>(std::atoi(term.out().c_str() + at + 4));
    term.type("di 1");
    for (int stop = 0; stop < 2; ++stop) {
        size_t from = term.mark();
        term.type("\x1a");  // Ctrl-Z
        ASSERT_TRUE(term.wait_for("stopped\n", from)) << term.since(from);
        EXPECT_TRUE(same_settings(term.settings(), term.initial_settings()));
        from = term.mark();
        ASSERT_EQ(::kill(-job, SIGCONT), 0);  // fg
        EXPECT_TRUE(term.wait_key_mode());
        EXPECT_TRUE(term.wait_for("\rkxterm>di 1", from)) << term.since(from);
    }
    term.type("\r\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(read_file(capture.path()), "di 1 ");
    EXPECT_TRUE(same_settings(term.settings(), term.initial_settings()));
}

TEST(Session, KeysFromAPipeAndItsEndEndTheMonitorAsCtrlCDoes) {
    TempFile capture("");
    ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.input = "di 1\n\x1bOQ";  // a line, then F2 onto the second board
    const auto r =
        run_process({bin("kxboard"), "--image", unique_image_path(), "--board", "D000", "--board",
                     "D040", "--capture", capture.path(), "--", bin("kxterm")},
                    o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              std::string(kBanner) + "kxterm>di 1\nkxterm>Using KX-2400 at 0xd0400000\nkxterm>");
    EXPECT_EQ(read_file(capture.path()), "di 1 ");
}

// At the end of its input kxterm lets the board take everything and shows what it says
// before it ends: a reply, an error, a reply behind a W pause, replies beyond the
// readback FIFO's 255 bytes.
struct PipedEnd {
    const char* name;
    std::string input;
    std::string shows;  // in the output, this many times
    int times;
    friend void PrintTo(const PipedEnd& c, std::ostream* os) { *os << c.name; }
};

class AtTheEndOfItsInput : public ::testing::TestWithParam<PipedEnd> {};

TEST_P(AtTheEndOfItsInput, KxtermShowsTheBoardsLastAnswers) {
    const PipedEnd& c = GetParam();
    for (int run = 0; run < 3; ++run) {
        ProcOptions o;
        o.unset_env = {"KX2401"};
        o.input = c.input;
        const auto r =
            run_process({bin("kxboard"), "--image", unique_image_path(), "--", bin("kxterm")}, o);
        EXPECT_EQ(r.status, 0);
        int seen = 0;
        for (size_t at = r.out.find(c.shows); at != std::string::npos;
             at = r.out.find(c.shows, at + 1)) {
            ++seen;
        }
        EXPECT_EQ(seen, c.times) << "run " << run << ":\n" << r.out;
    }
}

const std::string kWho = "KX-2400 emulated graphics controller, firmware 1.0\r\n";

std::string lines_of_qi(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < 20; ++j) {
            s += j == 0 ? "qi" : " qi";
        }
        s += "\n";
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, AtTheEndOfItsInput,
    ::testing::Values(PipedEnd{"AReply", "qi\n", "Readback: " + kWho, 1},
                      PipedEnd{"AnError", "c 300\n", "Error: Range\n", 1},
                      PipedEnd{"AReplyBehindAPause", "w 300 qi\n", "Readback: " + kWho, 1},
                      PipedEnd{"RepliesBeyondTheFifo", lines_of_qi(3), kWho, 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, WithoutABoardItEndsAfterTheBanner) {
    ProcOptions o;
    o.set_env = {"KXBUS=" + unique_image_path()};
    o.unset_env = {"KX2401"};
    const auto r = run_process({bin("kxterm")}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(kBanner) + "ERROR: no KX2401 found\n");
}

}  // namespace
}  // namespace kxtest
