// kxboard --replay end to end: the picture after the last command of a replay is the live
// run's --snapshot, byte for byte, for kxchart and for generated streams in both forms
// with cold resets between; --until N is the picture of the run that sent only the first
// N commands; a capture's resets file that does not fit, or a replay without an output,
// is one line and status 2. And --trace-time: each line with its time, in order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "kxboard_run.hpp"
#include "scratch.hpp"

namespace {

using kxtest::bin;
using kxtest::kxboard;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ASCII commands, then the hex form with random bytes (W and the row-access opcode left
// out: they would wait), then the ASCII form again.
std::string generated(unsigned seed) {
    std::mt19937 r(seed);
    auto n = [&](int lo, int hi) {
        return std::to_string(lo + static_cast<int>(r() % (hi - lo + 1)));
    };
    std::string s;
    for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < 60; ++i) {
            const std::string cmds[] = {"C " + n(0, 300),
                                        "M " + n(-330, 330) + "," + n(-250, 250),
                                        "RR " + n(-90, 90) + "," + n(-90, 90),
                                        "CI " + n(-3, 60),
                                        "PF " + n(0, 2),
                                        "LF " + n(0, 3),
                                        "LI " + n(0, 6),
                                        "A",
                                        "T \"k" + n(0, 99) + "\"",
                                        "QS",
                                        "XYZ"};
            s += cmds[r() % std::size(cmds)] + (r() % 2 ? "\n" : " ");
        }
        s += "CX ";
        for (int i = 0; i < 300; ++i) {
            uint8_t b = static_cast<uint8_t>(r());
            if (b == 0x05 || b == 0xDD) {
                b = 0x06;
            }
            s += static_cast<char>(b);
        }
        s += "\nCA \n";
    }
    return s;
}

struct Case {
    const char* what;
    std::string script;  // for sh -c, in the scratch folder
    std::string input;
};

TEST(Replay, TheLastPictureIsTheLiveRunsSnapshot) {
    kxtest::ScratchDir dir;
    dir.write("a.cmd", generated(1));
    dir.write("b.cmd", generated(2));
    const std::string send = bin("kxsend"), reset = bin("kxreset");
    const Case cases[] = {
        {"kxchart's six tables", bin("kxchart"), "\n\n\n\n\n\n"},
        {"generated, both forms, a cold reset between",
         send + " a.cmd; " + reset + "; " + send + " b.cmd", ""},
        {"a cold reset in the middle of the hex form, twice",
         send + " b.cmd; " + reset + "; " + send + " a.cmd; " + reset + "; " + send + " b.cmd", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::ProcOptions o;
        o.cwd = dir.path();
        o.input = c.input;
        const auto live = kxboard({"--capture", dir.file("run.cap"), "--snapshot",
                                   dir.file("live.png"), "--", "sh", "-c", c.script},
                                  o);
        ASSERT_TRUE(kxtest::exists(dir.file("run.cap.resets"))) << live.err;
        const auto replay =
            kxboard({"--replay", dir.file("run.cap"), "--snapshot", dir.file("replay.png")});
        ASSERT_EQ(replay.status, 0) << replay.err;
        EXPECT_EQ(replay.err, "");
        const std::string picture = slurp(dir.file("live.png"));
        ASSERT_FALSE(picture.empty());
        EXPECT_TRUE(picture == slurp(dir.file("replay.png"))) << "the replay's picture differs";
    }
}

TEST(Replay, UntilIsThePictureOfTheFirstCommandsAlone) {
    kxtest::ScratchDir dir;
    dir.write("a.cmd", generated(3));
    dir.write("b.cmd", generated(4));
    kxtest::ProcOptions o;
    o.cwd = dir.path();
    // The first part alone: its picture, and how many commands it carried out.
    const auto first = kxboard({"--trace-file", dir.file("a.trace"), "--snapshot",
                                dir.file("a.png"), "--", bin("kxsend"), "a.cmd"},
                               o);
    ASSERT_EQ(first.status, 0) << first.err;
    std::istringstream trace(slurp(dir.file("a.trace")));
    int commands = 0;
    for (std::string line; std::getline(trace, line);) {
        commands += line.rfind("error ", 0) != 0;
    }
    ASSERT_GT(commands, 100);
    const auto both = kxboard(
        {"--capture", dir.file("ab.cap"), "--", "sh", "-c", bin("kxsend") + " a.cmd b.cmd"}, o);
    ASSERT_EQ(both.status, 0) << both.err;
    const auto until = kxboard({"--replay", dir.file("ab.cap"), "--until", std::to_string(commands),
                                "--snapshot", dir.file("until.png")});
    ASSERT_EQ(until.status, 0) << until.err;
    EXPECT_TRUE(slurp(dir.file("a.png")) == slurp(dir.file("until.png")));
}

TEST(Replay, WhatCannotBeReplayedIsOneLine) {
    kxtest::ScratchDir dir;
    const std::string cap = dir.write("c.cap", "C 5\nRR 10,10\n");
    struct Bad {
        std::vector<std::string> args;
        std::string resets;  // written beside c.cap first; empty: none
        std::string err;
    };
    const Bad bad[] = {
        {{"--replay", cap}, "", "kxboard: --replay needs --snapshot FILE or --view PORT\n"},
        {{"--replay", cap, "--snapshot", dir.file("x.png"), "--", "true"},
         "",
         "kxboard: --replay runs no command\n"},
        {{"--until", "3"}, "", "kxboard: --until needs --replay\n"},
        {{"--replay", cap, "--until", "0", "--snapshot", dir.file("x.png")},
         "",
         "kxboard: --until takes a command's number, from 1\n"},
        {{"--replay", dir.file("none.cap"), "--snapshot", dir.file("x.png")},
         "",
         "kxboard: cannot read " + dir.file("none.cap") + ": No such file or directory\n"},
        {{"--replay", cap, "--snapshot", dir.file("x.png")},
         "cold 99 0\n",
         "kxboard: " + cap + ".resets:1: not a reset of this capture: cold 99 0\n"},
        {{"--replay", cap, "--snapshot", dir.file("x.png")},
         "warm 4 0\nbad\n",
         "kxboard: " + cap + ".resets:2: not a reset of this capture: bad\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.err);
        std::remove((cap + ".resets").c_str());
        if (!b.resets.empty()) {
            dir.write("c.cap.resets", b.resets);
        }
        const auto r = kxboard(b.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, b.err);
    }
}

TEST(TraceTime, EachLineBeginsWithItsTimeInOrder) {
    kxtest::ScratchDir dir;
    kxtest::ProcOptions o;
    o.cwd = dir.path();
    dir.write("a.cmd", "C 5\nXYZ\nRR 10,10\n");
    const auto r =
        kxboard({"--trace-time", "--trace-file", dir.file("t"), "--", bin("kxsend"), "a.cmd"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream trace(slurp(dir.file("t")));
    // Each line: seconds with six decimals, one blank, the line as the trace has it.
    const auto digits = [](const std::string& s, size_t from, size_t to) {
        return to > from && to <= s.size() &&
               std::all_of(s.begin() + from, s.begin() + to,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<std::string> texts;
    double before = 0;
    for (std::string l; std::getline(trace, l);) {
        const size_t dot = l.find('.');
        ASSERT_TRUE(dot != std::string::npos && digits(l, 0, dot) && digits(l, dot + 1, dot + 7) &&
                    l.size() > dot + 7 && l[dot + 7] == ' ')
            << l;
        const double t = std::stod(l.substr(0, dot + 7));
        EXPECT_GE(t, before);
        before = t;
        texts.push_back(l.substr(dot + 8));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"C 5", "error 6 Opcode: XYZ", "RR 10,10"}));
}

}  // namespace
