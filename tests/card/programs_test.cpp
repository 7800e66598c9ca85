// The five programs that need no row access, run end to end on kxboard --physical with
// KX2401 set: they print the same, end the same and send the board the same bytes as on
// the image bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.hpp"
#include "scratch.hpp"

using kxtest::bin;
using kxtest::read_file;
using kxtest::run_process;

namespace {

struct Program {
    const char* name;
    std::vector<std::string> argv;  // the program's name (built here) and its arguments
    std::string input;
    bool sends = true;  // sends command bytes (kxreset only resets)
    // Where its reports land among its own lines depends on how soon the board answers,
    // which a polled board does later: then its lines are compared in any order.
    bool reports_between = false;
    friend void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
};

struct BoardRun {
    kxtest::ProcResult result;
    std::string capture;
};

// The program under kxboard, on the image (--image) or on a stand-in (--physical).
BoardRun on_board(const Program& p, const char* bus, const kxtest::ScratchDir& dir) {
    const std::string capture = dir.file(std::string(bus + 2) + ".capture");
    std::vector<std::string> argv = {bin("kxboard"), bus,     dir.file(std::string(bus + 2)),
                                     "--capture",    capture, "--"};
    argv.push_back(bin(p.argv[0]));
    argv.insert(argv.end(), p.argv.begin() + 1, p.argv.end());
    kxtest::ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.input = p.input;
    o.cwd = dir.path();
    BoardRun r{run_process(argv, o), ""};
    r.capture = read_file(capture);
    return r;
}

// The lines of a monitor's output without its prompts, sorted.
std::vector<std::string> lines_of(const std::string& monitor) {
    // Each prompt ends a line (copied piecewise: g++ 12 at -O3 warns falsely on replace()).
    std::string out;
    const std::string prompt = "kxterm>";
    size_t start = 0;
    for (size_t at; (at = monitor.find(prompt, start)) != std::string::npos;
         start = at + prompt.size()) {
        out.append(monitor, start, at - start).push_back('\n');
    }
    out.append(monitor, start, std::string::npos);
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        if (end > from) {
            lines.push_back(out.substr(from, end - from));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class OnPhysical : public ::testing::TestWithParam<Program> {};

TEST_P(OnPhysical, RunsAsOnTheImageBus) {
    kxtest::ScratchDir dir;
    dir.write("errors.cmd", "CA\nXYZ\nVW 0\nQQ 1\n");
    const BoardRun image = on_board(GetParam(), "--image", dir);
    const BoardRun physical = on_board(GetParam(), "--physical", dir);
    ASSERT_FALSE(image.result.timed_out);
    ASSERT_FALSE(physical.result.timed_out);
    EXPECT_EQ(physical.result.status, image.result.status);
    if (GetParam().reports_between) {
        EXPECT_EQ(lines_of(physical.result.out), lines_of(image.result.out));
    } else {
        EXPECT_EQ(physical.result.out, image.result.out);
    }
    EXPECT_EQ(physical.result.err, image.result.err);
    EXPECT_EQ(image.capture.empty(), !GetParam().sends);
    EXPECT_TRUE(physical.capture == image.capture) << "the board took other bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OnPhysical,
    ::testing::Values(Program{"Kxreset", {"kxreset"}, "", false},
                      Program{"KxsendWithReports", {"kxsend", "-e", "errors.cmd"}, ""},
                      Program{"KxtermFedByAPipe", {"kxterm"}, "CA\nVW 0\nXYZ\nQQ 1\n", true, true},
                      Program{"KxsampleAscii", {"kxsample"}, "BA"},
                      Program{"KxsampleHex", {"kxsample"}, "BH"},
                      Program{"Kxchart", {"kxchart"}, "\n\n\n\n\n\n"}));

// Row access needs the card's hardware: kxboard says so once when it is asked for.
TEST(OnPhysicalRowAccess, KxboardSaysItCannotBeGiven) {
    kxtest::ScratchDir dir;
    dir.write("rows.cmd", "CX \xDD\x10\xDD\x10");  // row access asked for twice
    kxtest::ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.cwd = dir.path();
    const auto r = run_process(
        {bin("kxboard"), "--physical", dir.file("pm"), "--", bin("kxsend"), "rows.cmd"}, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "kxboard: row access (picload, picsave) needs the card's own hardware; a board in "
              "a stand-in for physical memory cannot give it, so the program that asked waits "
              "in vain\n");
}

}  // namespace

namespace {

// A stand-in's kxboard that ends is noticed as an image's is, in the gentle polling that
// the physical bus waits with.
TEST(OnPhysicalVanish, AWaitingProgramEndsWithOneLine) {
    kxtest::ScratchDir dir;
    kxtest::ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    kxtest::Process p({bin("kxboard"), "--physical", dir.file("pm"), "--stuck-reset", "cold", "--",
                       bin("kxreset")},
                      o);
    ASSERT_TRUE(p.wait_until([&] {
        return kxtest::read_file(dir.file("pm")).size() > 0xD0306 &&
               kxtest::read_file(dir.file("pm"))[0xD0306] == 1;
    }));
    ::kill(p.pid(), SIGKILL);  // kxboard; kxreset waits on
    EXPECT_TRUE(p.wait_err("kxreset: the board at 0xd0000000 went away (its kxboard ended)\n"));
}

}  // namespace

namespace {

// The card owners' check, tried on a stand-in: every step it can make there sees what it
// should, and the round trip is passed over for want of a pixel window.
TEST(CardCheck, OnAStandInSeesWhatItShould) {
    kxtest::ScratchDir dir;
    const std::string pm = dir.file("pm");
    const std::string bindir = bin("kxreset").substr(0, bin("kxreset").rfind('/'));
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    const auto r =
        run_process({bin("kxboard"), "--physical", pm, "--", KX_CARD_CHECK, "--bus", "mem:" + pm,
                     "--segment", "0xD000", "--bin", bindir, "--timeout", "20"},
                    o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line :
         {"\nreset: the card finished a cold reset\n",
          "\nsample: the sample drawing was sent and taken: look at the card's display\n",
          "\nroundtrip: passed over: a stand-in has no pixel window (docs/card.md)\n",
          "\nerrors: the card reported the unknown command:\n    | Error: ",
          "\ncard-check: every step saw what it should\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

}  // namespace
