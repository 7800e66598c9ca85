// The board scan on the physical bus, as a user meets it: kxreset over stand-ins that no
// board is in, and over what the bus refuses. Each ends in the no-board message with one
// line after it, and the stand-in is as it was. This machine's /dev/mem is opened only
// where it is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "process.hpp"
#include "scratch.hpp"
#include "standin.hpp"

using kxtest::bin;
using kxtest::read_file;

namespace {

const std::string kNoBoard = "ERROR: no KX2401 found\n";
// The end of the error line in each scan row. It follows the ranges the bus left alone, or stands
// alone when there were none.
const std::string kProbe =
    "a board in a stand-in answers no probe: set KX2401 to its segment (kxboard --physical "
    "serves one at D000 unless told otherwise)";

// Runs kxreset by itself, with no kxboard around it, so nothing serves the file it is pointed at.
// KX2401 is unset for both kinds of caller, which keeps a value in the tester's own environment
// out of the scan rows; a caller's value is then set on top.
kxtest::ProcResult kxreset_on(const std::string& kxbus, const char* kx2401) {
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=mem:" + kxbus};
    o.unset_env = {"KX2401"};
    if (kx2401 != nullptr) {
        o.set_env.push_back(std::string("KX2401=") + kx2401);
    }
    return kxtest::run_process({bin("kxreset")}, o);
}

struct Hostile {
    const char* name;
    kxtest::StandInContents standin;
    std::string left_alone;  // what the line names, {} for the stand-in's path
    friend void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }
};

class ScanOverStandIn : public ::testing::TestWithParam<Hostile> {};

TEST_P(ScanOverStandIn, FindsNoBoardAndLeavesItAsItWas) {
    const Hostile& h = GetParam();
    const std::string path = kxtest::make_standin(h.standin);
    const std::string before = read_file(path);
    const auto r = kxreset_on(path, nullptr);
    ASSERT_FALSE(r.timed_out);
    // An exit status of -1, of which the parent sees the low eight bits.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kNoBoard);
    std::string left = h.left_alone;
    // Each search starts again from the front, so the loop ends only because the path put in holds
    // no {} itself. ListedRamAndRom needs two rounds.
    for (size_t at; (at = left.find("{}")) != std::string::npos;) {
        left.replace(at, 2, path);
    }
    EXPECT_EQ(r.err, "kxreset: on " + path + " " +
                         (left.empty() ? left : "the bus left alone " + left + "; ") + kProbe +
                         "\n");
    // Compared inside EXPECT_TRUE so that a failure prints this sentence and not two whole memory
    // images.
    EXPECT_TRUE(read_file(path) == before) << "the scan changed the stand-in";
}

kxtest::StandInContents filled(uint8_t fill, const char* listing = "") {
    kxtest::StandInContents s;
    s.fill = fill;
    s.listing = listing;
    return s;
}

// Sizes count blocks of 512 bytes: 64 of them are 0x8000 bytes, so the first ROM ends at 0xc7fff,
// and 4 are 0x800, so the second ends at 0xd07ff. The expected line in the OptionRoms row depends
// on both.
kxtest::StandInContents roms() {
    kxtest::StandInContents s;
    s.roms = {{0xC0000, 64}, {0xD0000, 4}};
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanOverStandIn,
    ::testing::Values(
        Hostile{"RamThatEchoesWrites", filled(0x00), ""}, Hostile{"AllOnes", filled(0xFF), ""},
        Hostile{"OptionRoms", roms(),
                "0xc0000-0xc7fff (an option ROM: it begins 55 AA), 0xd0000-0xd07ff (an option "
                "ROM: it begins 55 AA)"},
        Hostile{"ListedRamAndRom",
                filled(0x00, "000c0000-000c7fff : Video ROM\n000e0000-000effff : System RAM\n"),
                "0xc0000-0xc7fff (Video ROM in {}.iomem), 0xe0000-0xeffff (System RAM in "
                "{}.iomem)"}));

struct Refused {
    const char* name;
    // What KXBUS=mem: names, made in dir; empty when this machine cannot make the case.
    std::function<std::string(const kxtest::ScratchDir& dir)> make;
    // Null makes kxreset scan for a board; a segment makes it try that one address, which changes
    // both expected outputs.
    const char* kx2401;
    std::string line;  // on standard error, {} for the path
    friend void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }
};

class RefusedBus : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedBus, IsTheNoBoardPathWithOneLine) {
    const Refused& c = GetParam();
    kxtest::ScratchDir dir;
    const std::string path = c.make(dir);
    if (path.empty()) {
        GTEST_SKIP() << "this machine cannot make the case";
    }
    const auto r = kxreset_on(path, c.kx2401);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    std::string line = c.line;
    for (size_t at; (at = line.find("{}")) != std::string::npos;) {
        line.replace(at, 2, path);
    }
    if (c.kx2401 == nullptr) {
        EXPECT_EQ(r.out, kNoBoard);
        EXPECT_EQ(r.err, "kxreset: " + line + "\n");
    } else {
        // Segment 0xD000 with offset 0 is shown as 0xd0000000. This text ends without a newline,
        // which is why the error line below begins with one.
        EXPECT_EQ(r.out, "\nkxinit : KX not responding at address 0xd0000000");
        EXPECT_EQ(r.err, "\nkxreset: " + line + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBus,
    ::testing::Values(
        Refused{"NoDevMem",
                [](auto&) {
                    // lstat also finds a link that leads nowhere, so the case is skipped whenever
                    // the name exists at all.
                    struct stat st {};
                    return ::lstat("/dev/mem", &st) == 0 ? std::string() : "/dev/mem";
                },
                nullptr,
                "cannot open /dev/mem: this machine has none (a kernel built without "
                "CONFIG_DEVMEM, or a container without it)"},
        Refused{"AFolder", [](const kxtest::ScratchDir& d) { return d.path(); }, "0xD000",
                "not using {} as physical memory: it is a directory; KXBUS=mem: takes "
                "/dev/mem or a stand-in file (kxboard --physical makes one)"},
        Refused{"WritableByOthers",
                [](auto&) {
                    const std::string s = kxtest::make_standin({});
                    // The umask does not apply to chmod, so the mode is exactly the 0666 that the
                    // message quotes; if chmod fails, the empty path skips the case.
                    return ::chmod(s.c_str(), 0666) == 0 ? s : "";
                },
                nullptr, "not using the stand-in {}: others may write to it (mode 0666)"}));

}  // namespace
