// The board scan on the physical bus over hostile stand-ins: plain memory that echoes
// every write, memory that reads 0xFF throughout, option ROMs, memory the listing calls
// RAM or ROM. No board is found, and nothing is written where it must not be: those
// pages are made read-only for the scan, so a single write there would kill the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kx.h"
#include "platform/farmem.h"
#include "process.hpp"
#include "standin.hpp"
#include "util.hpp"

namespace {

struct Span {
    uint32_t first, end;  // linear, page-aligned
};

struct Hostile {
    const char* name;
    kxtest::StandInContents standin;
    std::vector<Span> forbidden;  // what the scan must not write into
    std::string passed_over;      // what the bus left alone, {} for the path; or empty
    friend void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }
};

// Where this process has the stand-in's area mapped: the mapping of path at its offset.
uint8_t* mapped_at(const std::string& path, uint32_t offset) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    char line[4096];
    uint8_t* found = nullptr;
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0, end = 0, off = 0;
        char file[3000] = "";
        if (std::sscanf(line, "%lx-%lx %*s %lx %*s %*s %2999s", &start, &end, &off, file) == 4 &&
            path == file && off == offset) {
            found = reinterpret_cast<uint8_t*>(start);
        }
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return found;
}

class HostileScan : public ::testing::TestWithParam<Hostile> {
  protected:
    void TearDown() override {
        ::unsetenv("KXBUS");
        bus_reopen();
    }
};

TEST_P(HostileScan, FindsNoBoardAndWritesNothingWhereItMustNot) {
    const Hostile& h = GetParam();
    const std::string path = kxtest::make_standin(h.standin);
    const std::string before = kxtest::read_file(path);
    ::setenv("KXBUS", ("mem:" + path).c_str(), 1);
    ::unsetenv("KX2401");
    bus_reopen();
    (void)bus_why_empty();  // opens the bus
    uint8_t* area = mapped_at(path, 0xC0000);
    ASSERT_NE(area, nullptr);
    for (const Span& s : h.forbidden) {
        ASSERT_EQ(::mprotect(area + (s.first - 0xC0000), s.end - s.first, PROT_READ), 0);
    }
    kxtest::reset_board_globals();
    ::testing::internal::CaptureStderr();
    const int16_t found = FindQv();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(kxtest::read_file(path) == before) << "the scan left the stand-in changed";
    std::string line = h.passed_over;
    for (size_t at; (at = line.find("{}")) != std::string::npos;) {
        line.replace(at, 2, path);
    }
    const char* why = bus_why_empty();
    // The line after "ERROR: no KX2401 found".
    const std::string probe =
        "a board in a stand-in answers no probe: set KX2401 to its segment (kxboard --physical "
        "serves one at D000 unless told otherwise)";
    EXPECT_EQ(why != nullptr ? why : "",
              "test_board: on " + path + " " +
                  (line.empty() ? line : "the bus left alone " + line + "; ") + probe);
}

kxtest::StandInContents filled(uint8_t fill, const char* listing = "") {
    kxtest::StandInContents s;
    s.fill = fill;
    s.listing = listing;
    return s;
}

kxtest::StandInContents roms() {
    kxtest::StandInContents s;
    s.roms = {{0xC0000, 64}, {0xC8000, 8}, {0xE0000, 16}};
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileScan,
    ::testing::Values(
        Hostile{"RamThatEchoesWrites", filled(0x00), {}, ""},
        Hostile{"AllOnes", filled(0xFF), {}, ""},
        Hostile{"OptionRoms",
                roms(),
                {{0xC0000, 0xC9000}, {0xE0000, 0xE2000}},
                "0xc0000-0xc8fff (an option ROM: it begins 55 AA), 0xe0000-0xe1fff (an option "
                "ROM: it begins 55 AA)"},
        Hostile{"ListedRamAndRom",
                filled(0x00, "000c0000-000c7fff : Video ROM\n000d0000-000dffff : System RAM\n"),
                {{0xC0000, 0xC8000}, {0xD0000, 0xE0000}},
                "0xc0000-0xc7fff (Video ROM in {}.iomem), 0xd0000-0xdffff (System RAM in "
                "{}.iomem)"},
        Hostile{"ListingWithoutAddresses",
                filled(0x00, "00000000-00000000 : System RAM\n"),
                {{0xC0000, 0xF0000}},
                "0xc0000-0xeffff (no list of RAM and ROM: {}.iomem shows no addresses to this "
                "user; with KX2401 set to the card's segment no scan is made)"}));

}  // namespace
