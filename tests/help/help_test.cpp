// --help, -h and --version on each of the eight programs: usage or version on standard
// output and status 0, before the board is touched or any file is made. A board waits
// where the programs would find it (in KXBUS and KX2401), and a scratch folder is the
// working directory, so that a program that went on to its work would show it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "kx_version.h"
#include "platform/machine_image.h"
#include "process.hpp"
#include "scratch.hpp"
#include "test_machine.hpp"

namespace kxtest {
namespace {

struct HelpCase {
    const char* program;
    const char* usage;  // the help's first line
    friend void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.program; }
};

using CommArea = std::array<uint8_t, 1024>;

CommArea comm_area(kxemu::Board& b) {
    CommArea a{};
    for (uint32_t i = 0; i < a.size(); ++i) {
        a[i] = b.load(i);
    }
    return a;
}

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, PrintsUsageWithoutTouchingAnyBoardOrFile) {
    const HelpCase& c = GetParam();
    // Each option alone, and followed by what would make each program work: a file and
    // coordinates.
    std::vector<std::vector<std::string>> lines;
    for (const char* option : {"--help", "-h", "--version"}) {
        lines.push_back({option});
        lines.push_back({option, "x.pic", "0", "0", "9", "9"});
    }
    for (const auto& args : lines) {
        const std::string& option = args[0];
        TestMachine m;  // its board is not run: whatever a program did to it would stay
        const CommArea before = comm_area(m.board());
        ScratchDir folder;
        ProcOptions o;
        o.set_env = {"KXBUS=" + m.path(), "KX2401=0xD000"};
        o.cwd = folder.path();
        o.timeout = std::chrono::seconds(20);
        std::vector<std::string> argv = {bin(c.program)};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = run_process(argv, o);
        EXPECT_FALSE(r.timed_out) << option;
        EXPECT_EQ(r.status, 0) << option;
        const std::string first = r.out.substr(0, r.out.find('\n') + 1);
        if (option == "--version") {
            EXPECT_EQ(r.out, std::string(c.program) + " " KX_VERSION "\n");
        } else {
            EXPECT_EQ(first, std::string(c.usage) + "\n") << option;
            EXPECT_NE(r.out.find("--version"), std::string::npos) << option << ": " << r.out;
        }
        EXPECT_EQ(r.err, "") << option;
        EXPECT_TRUE(comm_area(m.board()) == before)
            << c.program << " " << option << " touched the board";
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()))
            << c.program << " " << option << " made a file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Help,
    ::testing::Values(HelpCase{"kxterm", "usage: kxterm [-a]"},
                      HelpCase{"kxsend", "usage: kxsend [-e] <files>"},
                      HelpCase{"kxreset", "usage: kxreset [-a]"},
                      HelpCase{"picload", "usage: picload filename [ x1 y1 ]"},
                      HelpCase{"picsave", "usage: picsave filename [x1 y1 x2 y2]"},
                      HelpCase{"kxsample", "usage: kxsample"},
                      HelpCase{"kxchart", "usage: kxchart [-a]"},
                      HelpCase{"kxboard", "usage: kxboard [options] [-- COMMAND [ARGS...]]"}),
    [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace kxtest
