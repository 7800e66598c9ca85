// kxboard's command line: its help and version, the two forms of a value, bad options,
// where a board can be put, and the image path the command gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kx_version.h"
#include "kxboard_run.hpp"
#include "test_machine.hpp"

namespace {

using kxtest::bin;
using kxtest::kxboard;
using kxtest::run_process;

TEST(Options, HelpExplainsEveryOption) {
    for (const char* help : {"--help", "-h"}) {
        const auto r = kxboard({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* option :
             {"--image",        "--physical",    "--board",         "--resolution",  "--window",
              "--ram",          "--capture",     "--snapshot",      "--trace",       "--trace-file",
              "--view",         "--stuck-reset", "--bad-status",    "--stall-after", "--late",
              "--expect",       "--diff",        "--mask",          "--tolerance",   "--update",
              "--keep-failure", "--timeout",     "--refused-fails", "-h, --help",    "--version",
              "-- COMMAND"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << help << " " << option;
        }
    }
}

TEST(Options, VersionIsTheSuites) {
    const auto r = kxboard({"--version", "--board", "zz"});  // handled where it stands
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kxboard ") + KX_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// A value as the next argument or after '=' means the same: the board is found there.
class ValueForms : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ValueForms, MeanTheSame) {
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"--", bin("kxreset")});
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    const auto r = kxboard(args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Base Address used: 0xc4000000\n");
}

INSTANTIATE_TEST_SUITE_P(Options, ValueForms,
                         ::testing::Values(std::vector<std::string>{"--board", "C400"},
                                           std::vector<std::string>{"--board=C400"},
                                           std::vector<std::string>{"--board=C400",
                                                                    "--resolution=2x2"}));

class BadValue : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadValue, GivesOneLineAndStatus2) {
    // A command after the options, so that a value wrongly taken ends the run at once.
    std::vector<std::string> args = GetParam();
    if (args != std::vector<std::string>{"--"}) {
        args.insert(args.end(), {"--", "true"});
    }
    const auto r = kxboard(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kxboard: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadValue,
    ::testing::Values(
        std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"--"},
        std::vector<std::string>{"--board"}, std::vector<std::string>{"--board", "G000"},
        std::vector<std::string>{"--board", "12345"}, std::vector<std::string>{"--board", ""},
        std::vector<std::string>{"--board", "D000", "--board", "D020"},
        std::vector<std::string>{"--board", "C000", "--ram", "C000"},
        std::vector<std::string>{"--resolution", "640"},
        std::vector<std::string>{"--resolution", "0x480"},
        std::vector<std::string>{"--resolution", "769x480"},
        std::vector<std::string>{"--resolution", "640x8193"},
        std::vector<std::string>{"--window", "x"}, std::vector<std::string>{"--ram", "C000:0"},
        std::vector<std::string>{"--ram", "C000:65537"}, std::vector<std::string>{"--ram", "zz"},
        std::vector<std::string>{"--stuck-reset", "hot"},
        std::vector<std::string>{"--bad-status", "256"},
        std::vector<std::string>{"--bad-status", "-1"},
        std::vector<std::string>{"--stall-after", "many"},
        std::vector<std::string>{"--late", "60001"}, std::vector<std::string>{"--late", "-5"},
        std::vector<std::string>{"--capture", "/nonexistent/dir/capture"},
        // Options that cannot work: a window beyond the frame buffer, an empty file name.
        std::vector<std::string>{"--window", "641x480"},
        std::vector<std::string>{"--window", "640x481"},
        std::vector<std::string>{"--resolution", "320x200", "--window", "640x480"},
        std::vector<std::string>{"--capture", ""}, std::vector<std::string>{"--capture="},
        std::vector<std::string>{"--trace-file", ""}, std::vector<std::string>{"--snapshot", ""},
        // Picture tests: the options that need --expect, and values that cannot work.
        std::vector<std::string>{"--diff", "d.png"}, std::vector<std::string>{"--update"},
        std::vector<std::string>{"--mask", "0,0,1,1"}, std::vector<std::string>{"--tolerance", "3"},
        std::vector<std::string>{"--expect", "r.png", "--mask", "1,2,3"},
        std::vector<std::string>{"--expect", "r.png", "--mask", "1,2,0,4"},
        std::vector<std::string>{"--expect", "r.png", "--mask", "1,2,3,4,5"},
        std::vector<std::string>{"--expect", "r.png", "--mask", "-1,2,3,4"},
        std::vector<std::string>{"--expect", "r.png", "--tolerance", "256"},
        std::vector<std::string>{"--timeout", "0"}, std::vector<std::string>{"--timeout", "1s"},
        std::vector<std::string>{"--keep-failure="},
        std::vector<std::string>{"--keep-failure", "/dev/null"},
        std::vector<std::string>{"--expect", "/nonexistent/dir/r.png"},
        std::vector<std::string>{"--expect", "/proc/r.png", "--update"},
        // The '=' form and option names: matched in full, values only where one belongs.
        std::vector<std::string>{"--board="}, std::vector<std::string>{"--trace=yes"},
        std::vector<std::string>{"--help=me"}, std::vector<std::string>{"--boa", "D000"},
        std::vector<std::string>{"-x"}, std::vector<std::string>{"board"},
        std::vector<std::string>{"--late=-5"},
        // The board's memory named twice, or a stand-in's board outside its area.
        std::vector<std::string>{"--image", "/tmp/i", "--physical", "/tmp/p"},
        std::vector<std::string>{"--physical", "/tmp/p", "--image", "/tmp/i"},
        std::vector<std::string>{"--physical", "/tmp/p", "--physical", "/tmp/q"},
        std::vector<std::string>{"--physical", kxtest::unique_image_path(), "--board", "F000"}));

// The picture tests' options judge a command's run: without one they end kxboard at once.
TEST(Options, PictureTestsNeedACommand) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--expect", "r.png"},
                                                 {"--keep-failure", "dir"},
                                                 {"--timeout", "5"},
                                                 {"--refused-fails"}}) {
        const auto r = kxboard(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err,
                  "kxboard: --expect, --keep-failure, --timeout and --refused-fails need -- "
                  "COMMAND\n")
            << args[0];
    }
}

struct Placement {
    const char* segment;
    bool warned;
};

class Placed : public ::testing::TestWithParam<Placement> {};

// A board the scan never finds still runs, with one warning line; programs find it
// through KX2401.
TEST_P(Placed, WarnsWhereTheScanNeverLooks) {
    const std::string seg = GetParam().segment;
    kxtest::ProcOptions o;
    o.set_env = {"KX2401=0x" + seg};
    const auto r = kxboard({"--board", seg, "--", bin("kxreset")}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning =
        "kxboard: warning: the programs' board scan (C000 to EFC0 in 1 KB "
        "steps) never finds the board at " +
        seg + "; programs will need KX2401=0x" + seg + "\n";
    EXPECT_EQ(r.err, GetParam().warned ? warning : "");
}

INSTANTIATE_TEST_SUITE_P(Segments, Placed,
                         ::testing::Values(Placement{"C000", false}, Placement{"EFC0", false},
                                           Placement{"D440", false}, Placement{"D010", true},
                                           Placement{"B000", true}, Placement{"F000", true},
                                           Placement{"EFF0", true}),
                         [](const auto& info) { return std::string(info.param.segment); });

// A relative --image reaches the command as an absolute path, so the command finds the
// board from any directory.
TEST(Options, ARelativeImageReachesTheCommandAbsolute) {
    const std::string dir = kxtest::unique_image_path() + ".d";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    kxtest::ProcOptions o;
    o.cwd = dir;
    const auto r = run_process({bin("kxboard"), "--image", "rel.img", "--", "sh", "-c",
                                "cd / && test -f \"$KXBUS\" && printf %s \"$KXBUS\""},
                               o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir + "/rel.img");
    EXPECT_NE(::access((dir + "/rel.img").c_str(), F_OK), 0) << "image left behind";
    EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

}  // namespace
