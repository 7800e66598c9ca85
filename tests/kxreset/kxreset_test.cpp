// kxreset as a user runs it: against kxboard, with and without KX2401 and its faults.
#include <gtest/gtest.h>

#include "process.hpp"
#include "test_machine.hpp"

using kxtest::bin;
using kxtest::run_process;

namespace {

// Everything before "--" goes to kxboard and everything after it to kxreset. The result is
// kxboard's own, so the expected status and streams hold only as long as kxboard passes on those
// of the program it runs.
kxtest::ProcResult kxreset_on_board(const std::vector<std::string>& board_options,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
    std::vector<std::string> argv = {bin("kxboard"), "--image", kxtest::unique_image_path()};
    argv.insert(argv.end(), board_options.begin(), board_options.end());
    argv.push_back("--");
    argv.push_back(bin("kxreset"));
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::ProcOptions o;
    o.set_env = env;
    // Keeps a KX2401 from the tester's environment out of the run. Cases that list it in env still
    // count on it being set, so set_env has to outlast this.
    o.unset_env = {"KX2401"};
    return run_process(argv, o);
}

struct Case {
    const char* name;
    std::vector<std::string> board;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* out;
    const char* err;
    // GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its
    // raw bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class KxresetRuns : public ::testing::TestWithParam<Case> {};

TEST_P(KxresetRuns, PrintsAndExitsAsAUserSeesIt) {
    const Case& c = GetParam();
    const auto r = kxreset_on_board(c.board, c.args, c.env);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// The segment is the upper half of the address shown: 0xD000 gives 0xd0000000. This notice is
// expected on stderr, kNotResponding on stdout.
const char kFound[] = "Base Address used: 0xd0000000\n";
const char kNotResponding[] = "\nkxinit : KX not responding at address 0xd0000000";

INSTANTIATE_TEST_SUITE_P(
    All, KxresetRuns,
    ::testing::Values(
        Case{"Configured", {}, {}, {"KX2401=0xD000"}, 0, "", ""},
        Case{"Scanned", {}, {}, {}, 0, "", kFound},
        Case{"NoticeFirst",
             {},
             {"-a"},
             {"KX2401=0xD000"},
             0,
             "-a option not useful on this version\n",
             ""},
        Case{"UpperCaseA", {}, {"-A"}, {"KX2401=0xD000"}, 0, "", ""},
        Case{"SecondA", {}, {"x", "-a"}, {"KX2401=0xD000"}, 0, "", ""},
        Case{"LongerA", {}, {"-ab"}, {}, 0, "", kFound},
        Case{"StatusOutOfRange", {"--bad-status", "2"}, {}, {}, 255, kNotResponding, kFound},
        Case{"ConfiguredWhereNoBoardIs",
             {},
             {},
             {"KX2401=0xC000"},
             255,
             "\nkxinit : KX not responding at address 0xc0000000",
             ""},
        Case{"MalformedVariable",
             {},
             {},
             {"KX2401=D000"},
             255,
             "ERROR: KX2401=D000 is not a segment of the form 0x and up to four hex digits\n",
             ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A running board that never clears the cold-reset flag, and kxreset's options for it.
class StuckReset : public ::testing::Test {
  protected:
    // The fault has to be in the configuration before the machine is built, hence the lambda in
    // the initializer.
    StuckReset()
        : m([] {
              auto c = kxtest::one_board();
              c.boards[0].faults.cold_stuck = true;
              return c;
          }()) {
        m.start();
        o.set_env = {"KXBUS=" + m.path(), "KX2401=0xD000"};
    }
    kxtest::TestMachine m;
    kxtest::ProcOptions o;
};

// A board that never finishes a reset keeps kxreset waiting; the flag it leaves raised
// makes the next run fail the check.
TEST_F(StuckReset, WaitsAndThenFailsTheCheck) {
    // This run is meant to hit its limit, so the limit is short; the second should end by itself
    // and gets ample time.
    o.timeout = std::chrono::milliseconds(500);
    const auto first = run_process({bin("kxreset")}, o);
    EXPECT_TRUE(first.timed_out);
    o.timeout = std::chrono::seconds(30);
    const auto second = run_process({bin("kxreset"), "-a"}, o);
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(
        second.out,
        "-a option not useful on this version\n\nkxinit : KX not responding at address 0xd0000000");
}

// The notice is out before the board is touched, even where stdout is no terminal and
// the board then keeps kxreset waiting.
TEST_F(StuckReset, NoticeIsShownBeforeTheWait) {
    o.timeout = std::chrono::seconds(1);
    const auto r = run_process({bin("kxreset"), "-a"}, o);
    EXPECT_TRUE(r.timed_out);
    // Output to a pipe is buffered in full, so the notice gets here only if kxreset flushes it
    // before it starts to wait.
    EXPECT_EQ(r.out, "-a option not useful on this version\n");
}

TEST(Kxreset, WithoutAnyBoardReportsNoneFound) {
    kxtest::ProcOptions o;
    // Only a path: no kxboard or TestMachine creates an image there.
    const std::string image = kxtest::unique_image_path();
    o.set_env = {"KXBUS=" + image};
    o.unset_env = {"KX2401"};
    const auto r = run_process({bin("kxreset")}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ERROR: no KX2401 found\n");
    EXPECT_EQ(r.err, "kxreset: no machine image at " + image +
                         " (named by KXBUS); run kxboard to start an emulated board\n");
}

}  // namespace
