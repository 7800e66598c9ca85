// kxboard as a user runs it: its options, the command it runs, its image, its faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "deadline.hpp"
#include "kx.h"
#include "kxboard_run.hpp"
#include "platform/farmem.h"
#include "process.hpp"
#include "scratch.hpp"
#include "test_machine.hpp"

namespace {

using kxtest::bin;
using kxtest::exists;
using kxtest::kxboard;
using kxtest::random_bytes;
using kxtest::ready_line;
using kxtest::run_process;
using namespace std::chrono_literals;

TEST(Kxboard, CaptureHoldsEveryByteInOrder) {
    const std::string capture = kxtest::unique_image_path() + ".capture";
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.input = random_bytes(300000, 1);
    const auto r = kxboard({"--capture", capture, "--", std::string(TEST_FEED)}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\n");
    EXPECT_TRUE(kxtest::read_file(capture) == o.input) << "the capture differs";
    ::unlink(capture.c_str());
}

struct Command {
    const char* name;
    std::vector<std::string> argv;
    int status;
    const char* err;
    friend void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }
};

class RunsCommand : public ::testing::TestWithParam<Command> {};

TEST_P(RunsCommand, AndExitsWithItsStatus) {
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), GetParam().argv.begin(), GetParam().argv.end());
    const auto r = kxboard(args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RunsCommand,
    ::testing::Values(
        Command{"True", {"true"}, 0, ""}, Command{"False", {"false"}, 1, ""},
        Command{"Seven", {"sh", "-c", "exit 7"}, 7, ""},
        Command{"Killed", {"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
        Command{"CannotRun",
                {"/nonexistent/kxprog", "x"},
                127,
                "kxboard: cannot run /nonexistent/kxprog: No such file or directory\n"},
        Command{"NotOnThePath",
                {"no-such-kxprog", "x"},
                127,
                "kxboard: cannot run no-such-kxprog: No such file or directory\n"},
        Command{"ADirectory", {"/"}, 127, "kxboard: cannot run /: Permission denied\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kxboard, TheCommandSeesTheImageInKxbus) {
    const std::string image = kxtest::unique_image_path();
    const auto r = run_process({bin("kxboard"), "--image", image, "--", "sh", "-c",
                                "printf %s \"$KXBUS\"; test -f \"$KXBUS\""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, image);
    EXPECT_FALSE(exists(image));
}

// The command starts as it would from a shell: KXBUS names this board's image whatever
// KXBUS said before, the rest of the environment is passed on, and no signal is blocked
// or ignored that was not so for kxboard itself.
TEST(Kxboard, TheCommandStartsAsFromAShell) {
    const std::string image = kxtest::unique_image_path();
    // grep reads its own status: the mask and the ignored signals it was started with.
    const std::string script =
        "printf '%s|%s|' \"$KXBUS\" \"$KX_TEST_MARK\"; "
        "exec grep -E '^Sig(Blk|Ign):' /proc/self/status";
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=/elsewhere/kxbus.img", "KX_TEST_MARK=kept"};
    const auto plain = run_process({"/bin/sh", "-c", script}, o);
    ASSERT_EQ(plain.status, 0);
    const auto r = run_process({bin("kxboard"), "--image", image, "--snapshot", image + ".png",
                                "--", "/bin/sh", "-c", script},
                               o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image + "|kept|" + plain.out.substr(plain.out.find("Sig")));
    EXPECT_EQ(plain.out.rfind("/elsewhere/kxbus.img|kept|", 0), 0u);
    ::unlink((image + ".png").c_str());
}

// A file without an interpreter line is run by the shell, as a shell runs it.
TEST(Kxboard, AScriptWithoutInterpreterLineRuns) {
    const std::string script = kxtest::unique_image_path() + ".sh";
    { std::ofstream(script) << "exit 5\n"; }
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    const auto r = kxboard({"--", script});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "");
    ::unlink(script.c_str());
}

// The files kxboard writes are its own: the command it runs does not inherit them.
TEST(Kxboard, TheCommandInheritsNeitherCaptureNorTrace) {
    const std::string capture = kxtest::unique_image_path() + ".cap";
    const std::string trace = kxtest::unique_image_path() + ".trace";
    const auto r = kxboard(
        {"--capture", capture, "--trace-file", trace, "--", "sh", "-c", "ls -l /proc/$$/fd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.out.find(capture), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(trace), std::string::npos) << r.out;
    ::unlink(capture.c_str());
    ::unlink(trace.c_str());
}

class StopsOn : public ::testing::TestWithParam<int> {};

// In the background it serves every program until a signal, then removes its image.
TEST_P(StopsOn, SignalAndRemovesItsImage) {
    const std::string image = kxtest::unique_image_path();
    kxtest::Process board({bin("kxboard"), "--image", image});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    EXPECT_TRUE(exists(image));
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image};
    o.unset_env = {"KX2401"};
    const auto reset = run_process({bin("kxreset")}, o);
    EXPECT_EQ(reset.status, 0);
    EXPECT_EQ(reset.err, "Base Address used: 0xd0000000\n");

    board.signal(GetParam());
    EXPECT_EQ(board.wait_exit(10s), 0);
    EXPECT_FALSE(exists(image));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopsOn, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// Stopped right after a program left work behind, kxboard carries out what is in the
// command FIFO (W pauses cut short) before it writes its files: the capture, the trace
// and the snapshot hold everything, as after a board that was let finish.
struct StopAfter {
    const char* name;
    int sig;
    std::string pause;  // put in before the last commands
    bool with_command;  // kxsend run by kxboard, which is stopped as kxsend ends
    friend void PrintTo(const StopAfter& c, std::ostream* os) { *os << c.name; }
};

class StoppedRightAfter : public ::testing::TestWithParam<StopAfter> {};

std::string fills() {
    std::string s;
    for (int i = 1; i <= 100; ++i) {
        s += "C " + std::to_string(i) + "\nA\n";
    }
    return s;
}

const std::string kLast = "PF 1\nC 200\nM 0,0\nCI 100\n";

std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

TEST_P(StoppedRightAfter, AProgramTheBoardCarriesOutWhatItWasSent) {
    const StopAfter& c = GetParam();
    kxtest::ScratchDir dir;
    const std::string sent = fills() + c.pause + kLast;
    const std::string file = dir.write("fills.cmd", sent);
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.cwd = dir.path();
    // What a board that was let finish shows.
    ASSERT_EQ(kxboard({"--snapshot", "ref.png", "--", bin("kxsend"),
                       dir.write("ref.cmd", fills() + kLast)},
                      o)
                  .status,
              0);

    const std::string image = dir.file("b.img");
    std::vector<std::string> args = {bin("kxboard"), "--image", image,        "--capture", "c",
                                     "--trace-file", "t",       "--snapshot", "s.png"};
    if (c.with_command) {  // the command ends by itself, whatever kxboard passes on to it
        const std::string sig = sigabbrev_np(c.sig);
        args.insert(args.end(), {"--", "sh", "-c",
                                 "trap '' " + sig + "; " + bin("kxsend") +
                                     " fills.cmd >/dev/null; kill -" + sig + " $PPID"});
    }
    kxtest::ProcOptions bo;
    bo.cwd = dir.path();
    kxtest::Process board(args, bo);
    if (!c.with_command) {
        ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
        o.set_env = {"KXBUS=" + image};
        ASSERT_EQ(run_process({bin("kxsend"), "fills.cmd"}, o).status, 0);
        board.signal(c.sig);
    }
    EXPECT_EQ(board.wait_exit(20s), 0) << board.err();
    EXPECT_EQ(kxtest::read_file(dir.file("c")), sent);
    EXPECT_EQ(last_line(kxtest::read_file(dir.file("t"))), "CI 100");
    EXPECT_TRUE(kxtest::read_file(dir.file("s.png")) == kxtest::read_file(dir.file("ref.png")))
        << "the snapshot lacks what the board was sent last";
    EXPECT_EQ(board.err().find("stopped before"), std::string::npos) << board.err();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedRightAfter,
    ::testing::Values(StopAfter{"Int", SIGINT, "", false}, StopAfter{"Term", SIGTERM, "", false},
                      StopAfter{"IntDuringAPause", SIGINT, "W 30000\n", false},
                      StopAfter{"IntAfterTheCommand", SIGINT, "", true},
                      StopAfter{"TermAfterTheCommand", SIGTERM, "W 30000\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same for the sample's drawing, sent to the board in the hex form, with kxboard
// stopped the moment the sample ends: the trace and the picture are those of a board
// that was let finish.
TEST(Kxboard, StoppedAsTheSampleEndsItCarriesOutAllTheSampleSent) {
    kxtest::ScratchDir dir;
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.cwd = dir.path();
    const std::string sample = "printf BH | " + bin("kxsample") + " >/dev/null";
    ASSERT_EQ(
        kxboard({"--snapshot", "ref.png", "--trace-file", "ref.trace", "--", "sh", "-c", sample}, o)
            .status,
        0);
    ASSERT_EQ(kxboard({"--snapshot", "s.png", "--trace-file", "s.trace", "--", "sh", "-c",
                       "trap '' INT; " + sample + "; kill -INT $PPID"},
                      o)
                  .status,
              0);
    EXPECT_EQ(kxtest::read_file(dir.file("s.trace")), kxtest::read_file(dir.file("ref.trace")));
    EXPECT_TRUE(kxtest::read_file(dir.file("s.png")) == kxtest::read_file(dir.file("ref.png")));
}

// The board carries out what it was sent for about a second at most once stopped, and a
// second stop request ends that at once: either way, one line says so, and kxboard cleans
// up and ends as stopped.
TEST(Kxboard, ASecondStopEndsWhatTheBoardStillCarriesOut) {
    kxtest::ScratchDir dir;
    std::string backlog = "RF\nLF 1\nW 30000\n";  // then tens of seconds of fills
    for (int i = 0; i < 20000; ++i) {
        backlog += "A\n";
    }
    dir.write("fills.cmd", backlog);
    const std::string image = dir.file("b.img");
    kxtest::Process board({bin("kxboard"), "--image", image, "--snapshot", dir.file("s.png")});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image};
    o.unset_env = {"KX2401"};
    o.cwd = dir.path();
    ASSERT_EQ(run_process({bin("kxsend"), "fills.cmd"}, o).status, 0);
    board.signal(SIGINT);
    board.signal(SIGINT);
    EXPECT_EQ(board.wait_exit(20s), 0);
    EXPECT_NE(board.err().find("kxboard: stopped before the board had carried out everything it "
                               "was sent\n"),
              std::string::npos)
        << board.err();
    EXPECT_FALSE(exists(image));
    EXPECT_TRUE(exists(dir.file("s.png")));
}

struct Loss {
    const char* name;
    void (*apply)(const std::string& image);
    const char* what;
    bool file_left;
};

void replace_with_other(const std::string& image) {
    { std::ofstream(image + ".other") << "another file"; }
    ASSERT_EQ(::rename((image + ".other").c_str(), image.c_str()), 0);
}

class Loses : public ::testing::TestWithParam<Loss> {};

// Once its image is gone no program can reach the board: kxboard says so in one line and
// ends with status 1, removing only a file that is still its own.
TEST_P(Loses, ItsImageAndStops) {
    const std::string image = kxtest::unique_image_path();
    kxtest::Process board({bin("kxboard"), "--image", image});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    GetParam().apply(image);
    EXPECT_EQ(board.wait_exit(10s), 1);
    board.wait_events([&] { return board.outputs_closed(); }, 1s);  // the rest of its errors
    EXPECT_EQ(board.err(), ready_line(image) + "kxboard: the image " + image + " " +
                               GetParam().what + "; the board stops\n");
    EXPECT_EQ(exists(image), GetParam().file_left);
    if (GetParam().file_left) {
        EXPECT_EQ(kxtest::read_file(image), "another file");
    }
    ::unlink(image.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Loses,
    ::testing::Values(Loss{"Removed",
                           [](const std::string& i) { ASSERT_EQ(::unlink(i.c_str()), 0); },
                           "was removed", false},
                      Loss{"Replaced", replace_with_other, "was replaced by another file", true},
                      Loss{"TruncatedToNothing",
                           [](const std::string& i) { ASSERT_EQ(::truncate(i.c_str(), 0), 0); },
                           "was truncated", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A board started on the path of one whose image was removed keeps its image when the
// first one stops.
TEST(Kxboard, ABoardStoppingAfterItsImageWasRemovedLeavesTheNextOnesImage) {
    const std::string image = kxtest::unique_image_path();
    kxtest::Process first({bin("kxboard"), "--image", image});
    ASSERT_TRUE(first.wait_err(ready_line(image), 10s)) << first.err();
    ASSERT_EQ(::unlink(image.c_str()), 0);
    kxtest::Process second({bin("kxboard"), "--image", image});
    ASSERT_TRUE(second.wait_err(ready_line(image), 10s)) << second.err();
    first.signal(SIGTERM);
    // 0 when the signal came first, 1 when it had seen its image go.
    const int status = first.wait_exit(10s);
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_TRUE(exists(image));
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    EXPECT_EQ(run_process({bin("kxreset")}, o).status, 0);
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(10s), 0);
    EXPECT_FALSE(exists(image));
}

// A trace whose reader has gone ends with the trace; the board serves on and stops as
// usual, image removed.
TEST(Kxboard, ATraceReaderGoingAwayEndsOnlyTheTrace) {
    const std::string image = kxtest::unique_image_path();
    kxtest::Process board({bin("kxboard"), "--image", image, "--trace"});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    board.close_err();
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    std::string lines;
    for (int i = 0; i < 2000; ++i) {
        lines += "C 1\n";
    }
    o.input = lines;
    EXPECT_EQ(run_process({std::string(TEST_FEED)}, o).status, 0);
    o.input.clear();
    EXPECT_EQ(run_process({bin("kxreset")}, o).status, 0);  // the board still answers
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(10s), 0);
    EXPECT_FALSE(exists(image));
}

// Refused before it touches anything: not the running board's image, nor its capture or
// its trace.
TEST(Kxboard, ASecondBoardOnTheSameImageIsRefused) {
    const std::string image = kxtest::unique_image_path();
    const std::string capture = image + ".capture", trace = image + ".trace";
    kxtest::Process first(
        {bin("kxboard"), "--image", image, "--capture", capture, "--trace-file", trace});
    ASSERT_TRUE(first.wait_err(ready_line(image), 10s)) << first.err();
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    const std::string sent = "M 10,10\nD 20,20\n" + random_bytes(100000, 4);
    o.input = sent;
    EXPECT_EQ(run_process({std::string(TEST_FEED)}, o).status, 0);
    // The trace is written line by line as the board goes.
    ASSERT_TRUE(kxtest::until([&] { return !kxtest::read_file(trace).empty(); }, 10s));
    const std::string traced = kxtest::read_file(trace);

    const auto second = run_process({bin("kxboard"), "--image", image, "--capture", capture,
                                     "--trace-file", trace, "--", "sh", "-c", "echo ran"});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "kxboard: a board is already running on " + image +
                              " (kxboard, process " + std::to_string(first.pid()) +
                              "); stop it, or give kxboard another --image\n");
    EXPECT_TRUE(exists(image));
    EXPECT_EQ(kxtest::read_file(trace).substr(0, traced.size()), traced);
    o.input.clear();
    EXPECT_EQ(run_process({bin("kxreset")}, o).status, 0);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(10s), 0);
    EXPECT_TRUE(kxtest::read_file(capture) == sent) << "the first board's capture was spoilt";
    ::unlink(capture.c_str());
    ::unlink(trace.c_str());
}

// Stopped while its command runs, kxboard stops the command too and still cleans up.
TEST(Kxboard, TermDuringTheCommandEndsBoth) {
    const std::string image = kxtest::unique_image_path();
    kxtest::Process board(
        {bin("kxboard"), "--image", image, "--", "sh", "-c", "echo started >&2; exec sleep 60"});
    ASSERT_TRUE(board.wait_err("started\n", 10s)) << board.err();
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(10s), 128 + SIGTERM);
    EXPECT_FALSE(exists(image));
}

// --stall-after: the board takes that many bytes and then no more, so a writer blocks
// once the ring is full; what the board took is all the capture holds.
TEST(Faults, StallAfterBlocksTheWriter) {
    const std::string image = kxtest::unique_image_path();
    const std::string capture = image + ".capture";
    kxtest::Process board(
        {bin("kxboard"), "--image", image, "--stall-after", "300", "--capture", capture});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    o.input = random_bytes(1000, 2);
    o.timeout = 1500ms;
    EXPECT_TRUE(run_process({std::string(TEST_FEED)}, o).timed_out);
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(10s), 0);
    EXPECT_TRUE(kxtest::read_file(capture) == o.input.substr(0, 300));
    ::unlink(capture.c_str());
}

// With a command, kxboard does not wait for a board that has stopped taking bytes.
TEST(Faults, StallAfterWithACommandEndsWithIt) {
    const std::string capture = kxtest::unique_image_path() + ".capture";
    kxtest::ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.input = random_bytes(200, 3);
    o.timeout = 10s;
    const auto r =
        kxboard({"--stall-after", "10", "--capture", capture, "--", std::string(TEST_FEED)}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(kxtest::read_file(capture) == o.input.substr(0, 10));
    ::unlink(capture.c_str());
}

class BadStatus : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(BadStatus, FailsTheCheckAboveOne) {
    kxtest::ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    const auto r =
        kxboard({"--bad-status", std::to_string(GetParam().first), "--", bin("kxreset")}, o);
    EXPECT_EQ(r.status, GetParam().second);
    EXPECT_EQ(r.out,
              GetParam().second == 0 ? "" : "\nkxinit : KX not responding at address 0xd0000000");
}

INSTANTIATE_TEST_SUITE_P(Values, BadStatus,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 255},
                                           std::pair{255, 255}));

// The host side of the bus on a kxboard in the background: a reset flag the board is
// told never to clear stays raised, the other one is cleared as usual.
class StuckReset : public ::testing::TestWithParam<const char*> {};

TEST_P(StuckReset, KeepsOnlyThatFlagRaised) {
    const bool cold = std::string(GetParam()) == "cold";
    const std::string image = kxtest::unique_image_path();
    kxtest::Process board({bin("kxboard"), "--image", image, "--stuck-reset", GetParam()});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    ::setenv("KXBUS", image.c_str(), 1);
    bus_reopen();
    constexpr uint32_t kCold = 0xD0000306UL, kWarm = 0xD0000307UL;
    const uint32_t stuck = cold ? kCold : kWarm;
    const uint32_t works = cold ? kWarm : kCold;
    auto cleared_within = [](uint32_t flag, std::chrono::milliseconds d) {
        return kxtest::until([&] { return peekb(flag) == 0; }, d);
    };
    pokeb(works, 1);
    EXPECT_TRUE(cleared_within(works, 10s));
    if (cold) {  // kxreset raises it and then waits, without a time limit
        kxtest::ProcOptions o;
        o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
        o.timeout = 500ms;
        EXPECT_TRUE(run_process({bin("kxreset")}, o).timed_out);
    } else {
        pokeb(stuck, 1);
    }
    EXPECT_FALSE(cleared_within(stuck, 300ms));
    bus_reopen();
    ::unsetenv("KXBUS");
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StuckReset, ::testing::Values("cold", "warm"));

// --late: an error report reaches the error FIFO no sooner than that many milliseconds
// after the board refused the command.
class Late : public ::testing::TestWithParam<int> {};

TEST_P(Late, HoldsReportsBack) {
    const int late = GetParam();
    const std::string image = kxtest::unique_image_path();
    kxtest::Process board({bin("kxboard"), "--image", image, "--late", std::to_string(late)});
    ASSERT_TRUE(board.wait_err(ready_line(image), 10s)) << board.err();
    ::setenv("KXBUS", image.c_str(), 1);
    ::setenv("KX2401", "0xD000", 1);
    bus_reopen();
    ASSERT_EQ(kx_init(), 1);
    kx_err(1);
    const auto sent = std::chrono::steady_clock::now();
    kx_str("C 300\n");  // out of range: error code 1
    unsigned char code = 0;
    kxtest::until([&] { return kx_gerr(&code, 1) != 0; }, 10s);
    const auto waited = std::chrono::steady_clock::now() - sent;
    bus_reopen();
    ::unsetenv("KXBUS");
    ::unsetenv("KX2401");
    EXPECT_EQ(code, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(late));
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Delays, Late, ::testing::Values(0, 300));

}  // namespace
