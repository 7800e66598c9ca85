// kxsend as a user runs it: its options, files sent in order and in chunks, and the
// board's error reports with "-e".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "board_hand.hpp"
#include "busy_load.hpp"
#include "process.hpp"
#include "test_machine.hpp"

namespace kxtest {
namespace {

using kximage::comm::kErrEnable;
using kximage::comm::kTestByte;

void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A folder of the test's own with the command files a and b and the folder d in it.
class Files : public ScratchDir {
  public:
    Files() {
        write("a", "PA 1 2\n");
        write("b", std::string("\x10\x00\xff", 3));
        ::mkdir(file("d").c_str(), 0700);
    }
    const std::string& dir() const { return path(); }
};

ProcResult kxsend(const TestMachine& m, const std::vector<std::string>& args,
                  const std::string& cwd) {
    std::vector<std::string> argv = {bin("kxsend")};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcOptions o;
    o.set_env = {"KXBUS=" + m.path(), "KX2401=0xD000"};
    o.cwd = cwd;
    o.timeout = std::chrono::seconds(20);
    return run_process(argv, o);
}

const char kBanner[] = "kxsend V2.1\n";
const char kUsage[] = "usage: kxsend [-e] <files>\n";
const char kNotice[] = "-a option not used on this version\n";

struct Case {
    const char* name;
    std::vector<std::string> args;  // the files a, b, the folder d, a missing file m
    std::string out;                // after the banner
    int status;
    std::string sent;
    int reports;  // the error-report switch afterwards; -1: the board was not touched
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Options : public ::testing::TestWithParam<Case> {};

TEST_P(Options, AreTakenInTheirOrderInFrontOfTheFiles) {
    const Case& c = GetParam();
    Files files;
    TestMachine m;
    m.board().set_recording(true);
    m.start();
    const auto r = kxsend(m, c.args, files.dir());
    m.stop();
    ASSERT_TRUE(m.machine().settle(std::chrono::seconds(20)));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, "");
    const auto got = m.board().received();
    EXPECT_EQ(std::string(got.begin(), got.end()), c.sent);
    if (c.reports < 0) {
        EXPECT_EQ(m.board().load(kTestByte), 0);  // never checked, so never touched
    } else {
        EXPECT_EQ(m.board().load(kErrEnable), c.reports);
    }
}

const std::string kA = "PA 1 2\n";
const std::string kB("\x10\x00\xff", 3);

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Options,
    ::testing::Values(
        Case{"NoArgument", {}, kUsage, 255, "", -1}, Case{"OnlyE", {"-e"}, kUsage, 255, "", -1},
        Case{"OnlyA", {"-a"}, kUsage, 255, "", -1},
        Case{"AThenOnlyE", {"-a", "-e"}, std::string(kNotice) + kUsage, 255, "", -1},
        Case{"FilesInOrder", {"a", "b", "a"}, "", 0, kA + kB + kA, 0},
        Case{"AThenFile", {"-a", "b"}, kNotice, 0, kB, 0},
        Case{"AThenEThenFiles", {"-a", "-e", "a", "b"}, kNotice, 0, kA + kB, 1},
        // A file that could not be read makes the status 1; the others are still sent.
        Case{"EBeforeAMakesAAFileName", {"-e", "-a", "a"}, "kxsend: cannot read -a\n", 1, kA, 1},
        Case{"OtherDashArgumentIsAFileName", {"-x", "a"}, "kxsend: cannot read -x\n", 1, kA, 0},
        Case{"MissingFileThenOne", {"m", "b"}, "kxsend: cannot read m\n", 1, kB, 0},
        Case{"FolderIsNoFile", {"d", "a"}, "kxsend: cannot read d\n", 1, kA, 0},
        Case{"NoFileReadable", {"-e", "m"}, "kxsend: cannot read m\n", 1, "", 1},
        // Opened, but its read fails (the process's own memory at address 0).
        Case{"ReadErrorThenOne",
             {"/proc/self/mem", "b"},
             "kxsend: cannot read /proc/self/mem\n",
             1,
             kB,
             0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without "-e" the board is told not to report, stale reports are dropped unseen, and
// kxsend ends as soon as its last byte is in the command FIFO: here nothing takes it.
TEST(Kxsend, WithoutEItDoesNotWaitForTheBoard) {
    Files files;
    TestMachine m;
    BoardHand hand(m.board());
    hand.errors("\x01");
    const auto r = kxsend(m, {"a"}, files.dir());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(hand.waiting(), static_cast<int>(kA.size()));
    EXPECT_EQ(hand.errors_read(), 1);
    EXPECT_EQ(m.board().load(kErrEnable), 0);
}

// With "-e": a file of one full chunk and 500 bytes more, taken by the test's own hand so
// that it sees when kxsend reads the error FIFO: after each chunk, and on and on until
// the board has taken the last byte.
TEST(Kxsend, WithEItShowsReportsAfterEachChunkAndUntilTheBoardHasTakenAll) {
    Files files;
    std::string big(16384 + 500, 'x');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i % 253);
    }
    write_file(files.dir() + "/big", big);
    TestMachine m;
    BoardHand hand(m.board());
    hand.errors("\x01");  // stale: dropped unseen
    auto run = std::async(std::launch::async, [&] {
        return kxsend(m, {"-e", "big"}, files.dir());
    });

    ASSERT_TRUE(hand.hold_at(255));
    EXPECT_EQ(hand.errors_read(), 1);
    EXPECT_EQ(m.board().load(kErrEnable), 1);
    hand.errors("\x03");
    ASSERT_TRUE(hand.hold_at(16383));
    EXPECT_EQ(hand.errors_read(), 1);
    ASSERT_TRUE(hand.hold_at(16385));
    EXPECT_EQ(hand.errors_read(), 2);

    ASSERT_TRUE(hand.take_all(big.size() - 10));  // all written, 10 bytes still waiting
    hand.errors("ab\rc\n");
    ASSERT_TRUE(kxtest::until([&] { return hand.errors_read() == 7; }));
    hand.errors("\x09");
    ASSERT_TRUE(kxtest::until([&] { return hand.errors_read() == 8; }));
    ASSERT_TRUE(hand.take_all(big.size()));

    const auto r = run.get();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kBanner) + "Error: Memory\nError: ab\rcError: Too long\n");
    EXPECT_TRUE(hand.taken() == big) << "the file did not arrive byte for byte";
}

// Reports found together in the error FIFO, as kxsend -e shows them.
struct ReportCase {
    const char* name;
    std::string reports;
    const char* shown;
    friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class Reports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Reports, AreShownEachUnderItsHeading) {
    Files files;
    TestMachine m;
    BoardHand hand(m.board());
    auto run = std::async(std::launch::async, [&] { return kxsend(m, {"-e", "a"}, files.dir()); });
    ASSERT_TRUE(kxtest::until([&] { return hand.written() == kA.size(); }));
    const std::string& reports = GetParam().reports;
    hand.errors(reports);
    ASSERT_TRUE(
        kxtest::until([&] { return hand.errors_read() == static_cast<int>(reports.size()); }));
    ASSERT_TRUE(hand.take_all(kA.size()));
    const auto r = run.get();
    EXPECT_EQ(r.out, std::string(kBanner) + GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Kxsend, Reports,
    ::testing::Values(
        ReportCase{"CodesWithoutANameByValue", std::string("\x00\x0c\x1f\x0b", 4),
                   "Error: code 0x00\nError: code 0x0c\nError: code 0x1f\nError: Missing\n"},
        // Found together by a kxsend kept from running: each code behind a text's ESC E
        // is a report of its own, never a byte of the text (nor a line feed that ends it).
        ReportCase{"ACodeRightBehindATextOnItsOwn",
                   "Opcode: XYZ\x1b"
                   "E\x06"
                   "Digit: 1x\x1b"
                   "E\x0a",
                   "Error: Opcode: XYZ\x1b"
                   "EError: Opcode\nError: Digit: 1x\x1b"
                   "EError: Area\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// On the emulated board with its firmware: the errors of a file's last commands are shown
// before kxsend sees the FIFO drained and ends.
TEST(Kxsend, WithEOnTheBoardShowsTheErrorsOfAShortFile) {
    Files f;
    write_file(f.dir() + "/bad", "xyz\nC 300\n");
    for (int run = 0; run < 5; ++run) {
        ProcOptions o;
        o.unset_env = {"KX2401"};
        o.cwd = f.dir();
        const auto r = run_process(
            {bin("kxboard"), "--image", unique_image_path(), "--", bin("kxsend"), "-e", "bad"}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(kBanner) + "Error: Opcode\nError: Range\n") << "run " << run;
    }
    ::unlink((f.dir() + "/bad").c_str());
}

// Streams whose every report kxsend -e must show, in order, however the board and kxsend
// are kept from running: reports beyond the error FIFO's 255 bytes, codes held behind a
// text, reports after a final W pause, and more reports than the board keeps at once
// used to be lost once the FIFO showed drained.
struct Stream {
    const char* name;
    std::string commands;
    std::string reports;  // what kxsend shows after its banner, its "Error: " headings left out
    friend void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }
};

std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

const std::string kTextEnd =
    "\x1b"
    "E";

class UnderLoad : public ::testing::TestWithParam<Stream> {};

TEST_P(UnderLoad, KxsendShowsEveryReportInOrder) {
    const Stream& s = GetParam();
    Files f;
    write_file(f.dir() + "/s.cmd", s.commands);
    BusyLoad load;  // four busy processes on the processor that kxboard and kxsend get
    for (int run = 0; run < 3; ++run) {
        ProcOptions o;
        o.unset_env = {"KX2401"};
        o.cwd = f.dir();
        o.timeout = 60s;
        const auto r = run_process(
            {bin("kxboard"), "--image", unique_image_path(), "--", bin("kxsend"), "-e", "s.cmd"},
            o);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.rfind(kBanner + std::string("Error: "), 0), 0u) << r.out;
        std::string shown = r.out.substr(sizeof kBanner - 1);
        for (size_t at; (at = shown.find("Error: ")) != std::string::npos;) {
            shown.erase(at, 7);
        }
        EXPECT_TRUE(shown == s.reports) << "run " << run << ": " << shown.size() << " bytes of "
                                        << s.reports.size() << " shown";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UnderLoad,
    ::testing::Values(
        Stream{"TextsThenCodesBeyondTheFifo",
               "exp 1\n" + times(30, "xyz\n") + "exp 0\n" + times(20, "xyz\n"),
               times(30, "Opcode: xyz" + kTextEnd) + times(20, "Opcode\n")},
        Stream{"CodesBeyondTheFifo", times(350, "xyz\n"), times(350, "Opcode\n")},
        Stream{"TextsBeyondTheFifo", "exp 1\n" + times(60, "C 300\n"),
               times(60, "Range: C 300" + kTextEnd)},
        Stream{"ReportsAfterAFinalPause", "xyz\nW 200\nxyz\nC 300\n", "Opcode\nOpcode\nRange\n"},
        // More reports than the board used to keep: kxsend reads none while it sends a chunk.
        Stream{"MoreCodesThanTheBoardKept", times(4500, "x\n"), times(4500, "Opcode\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kxsend, WithoutABoardItEndsWithTheLibrarysMessage) {
    ProcOptions o;
    o.set_env = {"KXBUS=" + unique_image_path()};
    o.unset_env = {"KX2401"};
    const auto r = run_process({bin("kxsend"), "x"}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(kBanner) + "ERROR: no KX2401 found\n");
}

}  // namespace
}  // namespace kxtest
