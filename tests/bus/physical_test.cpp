// The physical bus, KXBUS=mem:PATH, over stand-ins: where its accesses land, the kernel's
// listing of RAM and ROM it reads, the positions it leaves alone, and the one line that
// says why it could not be used. Nothing here opens this machine's /dev/mem but to see
// it refused where it is missing.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "iomem.h"
#include "physical_bus.h"
#include "platform/farmem.h"
#include "process.hpp"
#include "scratch.hpp"
#include "standin.hpp"

namespace {

using bus::physical::Failure;
using bus::physical::Node;
using kxtest::StandInContents;

StandInContents listed(const char* listing) {
    StandInContents s;
    s.listing = listing;
    return s;
}

StandInContents rom_at(uint32_t at, uint8_t blocks, uint8_t fill = 0) {
    StandInContents s;
    s.fill = fill;
    s.roms = {{at, blocks}};
    return s;
}

// Points the bus at KXBUS=mem:path, with or without KX2401 (which decides whether the
// program scans); the environment and the bus are put back at the end.
class OnPhysical : public ::testing::Test {
  protected:
    void use(const std::string& path, const char* kx2401 = nullptr) {
        ::setenv("KXBUS", ("mem:" + path).c_str(), 1);
        if (kx2401 != nullptr) {
            ::setenv("KX2401", kx2401, 1);
        } else {
            ::unsetenv("KX2401");
        }
        bus_reopen();
    }
    void TearDown() override {
        ::unsetenv("KXBUS");
        ::unsetenv("KX2401");
        bus_reopen();
    }
    std::string why() {
        const char* w = bus_why_empty();
        return w != nullptr ? w : "";
    }
};

TEST(Listing, NamesTheRamAndRomsAtAnyDepthAndNothingElse) {
    const char text[] =
        "00000000-00000fff : Reserved\n"
        "00001000-0009fbff : System RAM\n"
        "000a0000-000bffff : PCI Bus 0000:00\n"
        "000c0000-000c7fff : Video ROM\n"
        "000e0000-000fffff : Reserved\n"
        "  000f0000-000fffff : System ROM\n"
        "    000f8000-000f8fff : Adapter ROM\n"
        "00100000-bfffffff : System RAM\n"
        "  01000000-023fbb1f : Kernel code\n"
        "broken line\n"
        "fed00000-fed003ff : HPET 0\n";
    std::vector<bus::iomem::Range> r;
    ASSERT_TRUE(bus::iomem::parse(text, r));
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].first, 0x1000u);
    EXPECT_EQ(r[0].last, 0x9fbffu);
    EXPECT_EQ(r[1].name, "Video ROM");
    EXPECT_EQ(r[2].name, "System ROM");
    EXPECT_EQ(r[3].first, 0xf8000u);
    EXPECT_EQ(r[3].name, "Adapter ROM");
    EXPECT_EQ(r[4].last, 0xbfffffffu);

    // What a reader without CAP_SYS_ADMIN sees: every address zero, so nothing is located.
    EXPECT_FALSE(
        bus::iomem::parse("00000000-00000000 : System RAM\n"
                          "00000000-00000000 : Video ROM\n",
                          r));
}

struct RefusalCase {
    const char* name;
    Failure failure;
    const char* line;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Every way /dev/mem refuses a program, including those this machine cannot show.
TEST_P(Refusal, SaysWhatToDoInOneLine) {
    EXPECT_EQ(bus::physical::refusal(GetParam().failure), GetParam().line);
}

Failure mem(int err, const char* lockdown = "", bool privileged = false) {
    Failure f;
    f.path = "/dev/mem";
    f.err = err;
    f.node = Node::MemDevice;
    f.lockdown = lockdown;
    f.privileged = privileged;
    return f;
}

Failure mapping(Node node, const char* path) {
    Failure f;
    f.path = path;
    f.mapping = true;
    f.err = EPERM;
    f.node = node;
    f.first = 0xC0000;
    f.last = 0xEFFFF;
    return f;
}

Failure other(Node node, const char* path, int err = 0) {
    Failure f;
    f.path = path;
    f.node = node;
    f.err = err;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"NotRootNorCapable", mem(EACCES),
                    "cannot open /dev/mem (Permission denied): run the program as root, or give "
                    "it the capabilities it needs: sudo setcap cap_sys_rawio,cap_dac_override+ep "
                    "PROGRAM"},
        RefusalCase{"CapableButWithoutTheRawCapability", mem(EPERM),
                    "cannot open /dev/mem (Operation not permitted): run the program as root, or "
                    "give it the capabilities it needs: sudo setcap "
                    "cap_sys_rawio,cap_dac_override+ep PROGRAM"},
        RefusalCase{"LockedDown", mem(EPERM, "integrity", true),
                    "cannot open /dev/mem: the kernel is locked down (lockdown integrity), which "
                    "closes /dev/mem to every program; only a kernel running without lockdown "
                    "(Secure Boot often turns it on) lets a program reach the card"},
        RefusalCase{"LockdownNoneIsNoLockdown", mem(EPERM, "none", true),
                    "cannot open /dev/mem (Operation not permitted)"},
        RefusalCase{"MappingRefused", mapping(Node::MemDevice, "/dev/mem"),
                    "cannot map physical 0xc0000-0xeffff of /dev/mem (Operation not permitted): "
                    "the kernel's strict /dev/mem rules usually refuse it (CONFIG_STRICT_DEVMEM, "
                    "and CONFIG_IO_STRICT_DEVMEM for memory a driver has claimed); booting with "
                    "iomem=relaxed lifts the second"},
        RefusalCase{"StandInMappingRefused", mapping(Node::Regular, "/tmp/s"),
                    "cannot map 0xc0000-0xeffff of the stand-in /tmp/s (Operation not permitted)"},
        RefusalCase{"NoDevMem", other(Node::Missing, "/dev/mem", ENOENT),
                    "cannot open /dev/mem: this machine has none (a kernel built without "
                    "CONFIG_DEVMEM, or a container without it)"},
        RefusalCase{"NoStandIn", other(Node::Missing, "/tmp/s", ENOENT),
                    "no stand-in for physical memory at /tmp/s (named by KXBUS); kxboard "
                    "--physical /tmp/s makes one"},
        RefusalCase{"AnotherDevice", other(Node::OtherChar, "/dev/zero"),
                    "not using /dev/zero as physical memory: it is a character device other than "
                    "/dev/mem; KXBUS=mem: takes /dev/mem or a stand-in file (kxboard --physical "
                    "makes one)"},
        RefusalCase{"ABlockDevice", other(Node::Block, "/dev/sda"),
                    "not using /dev/sda as physical memory: it is a block device; KXBUS=mem: "
                    "takes /dev/mem or a stand-in file (kxboard --physical makes one)"},
        RefusalCase{"ALink", other(Node::Link, "/tmp/l", ELOOP),
                    "not using /tmp/l as physical memory: it is a symbolic link"}));

// A stand-in is trusted as a machine image is, and anything else that is not /dev/mem is
// refused: the bus is then empty, nothing reaches the file, and the line says why.
struct PlantCase {
    const char* name;
    // Makes what KXBUS=mem: names from a sound stand-in and a free path beside it.
    std::function<std::string(const std::string& standin, const std::string& free)> make;
    const char* why;  // the line after "test_bus: ", {} standing for the path
    friend void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }
};

class StandInTrust : public OnPhysical, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(StandInTrust, AnythingButAStandInOfOurOwnIsAnEmptyBus) {
    const std::string standin = kxtest::make_standin({});
    const std::string free = standin + "-other";
    const std::string path = GetParam().make(standin, free);
    if (path.empty()) {
        GTEST_SKIP() << "this machine cannot make the case";
    }
    const std::string before = kxtest::read_file(standin);
    use(path, "0xD000");
    EXPECT_EQ(peekb(0xD000030BUL), 0xFF);
    pokeb(0xD00003FEUL, 0xF0);
    pokew(0xD0000306UL, 0x0101);
    EXPECT_TRUE(kxtest::read_file(standin) == before) << "a write reached the file";
    std::string line = std::string("test_bus: ") + GetParam().why;
    for (size_t at; (at = line.find("{}")) != std::string::npos;) {
        line.replace(at, 2, path);
    }
    EXPECT_EQ(why(), line);
    ::unlink(free.c_str());
    ::rmdir(free.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInTrust,
    ::testing::Values(
        PlantCase{"WritableByOthers",
                  [](const std::string& s, auto&) { return ::chmod(s.c_str(), 0606) ? "" : s; },
                  "not using the stand-in {}: others may write to it (mode 0606)"},
        PlantCase{"AnotherUsers",
                  [](const std::string& s, auto&) {
                      if (::geteuid() != 0) {
                          return std::string();  // this case needs root
                      }
                      return ::chown(s.c_str(), 65534, static_cast<gid_t>(-1)) ? "" : s;
                  },
                  "not using the stand-in {}: it belongs to another user (uid 65534)"},
        PlantCase{
            "ShorterThanTheArea",
            [](const std::string& s, auto&) { return ::truncate(s.c_str(), 0xEFFFF) ? "" : s; },
            "not using the stand-in {}: it is shorter than physical memory up to 0xeffff "
            "(983039 bytes)"},
        PlantCase{"ALinkToIt",
                  [](const std::string& s, const std::string& f) {
                      return ::symlink(s.c_str(), f.c_str()) ? "" : f;
                  },
                  "not using {} as physical memory: it is a symbolic link"},
        PlantCase{"AFolder",
                  [](auto&, const std::string& f) { return ::mkdir(f.c_str(), 0700) ? "" : f; },
                  "not using {} as physical memory: it is a directory; KXBUS=mem: takes "
                  "/dev/mem or a stand-in file (kxboard --physical makes one)"},
        PlantCase{"AFifo",
                  [](auto&, const std::string& f) { return ::mkfifo(f.c_str(), 0600) ? "" : f; },
                  "not using {} as physical memory: it is a FIFO; KXBUS=mem: takes /dev/mem or a "
                  "stand-in file (kxboard --physical makes one)"},
        PlantCase{"NullDevice", [](auto&, auto&) { return std::string("/dev/null"); },
                  "not using {} as physical memory: it is a character device other than "
                  "/dev/mem; KXBUS=mem: takes /dev/mem or a stand-in file (kxboard --physical "
                  "makes one)"},
        PlantCase{"NothingThere", [](auto&, const std::string& f) { return f; },
                  "no stand-in for physical memory at {} (named by KXBUS); kxboard --physical "
                  "{} makes one"},
        PlantCase{"ABaseThatIsNoNumber", [](const std::string& s, auto&) { return s + "@0xD0G0"; },
                  "KXBUS=mem:{} is not mem:PATH or mem:PATH@0xBASE, BASE the physical address "
                  "of linear 0 in hexadecimal"}));

// The one refusal of the real /dev/mem a test may make: where there is none.
TEST_F(OnPhysical, AMissingDevMemIsRefused) {
    struct stat st {};
    if (::lstat("/dev/mem", &st) == 0) {
        GTEST_SKIP() << "this machine has a /dev/mem, which no test opens";
    }
    use("/dev/mem", "0xD000");
    EXPECT_EQ(peekb(0xD000030BUL), 0xFF);
    EXPECT_EQ(why(),
              "test_bus: cannot open /dev/mem: this machine has none (a kernel built without "
              "CONFIG_DEVMEM, or a container without it)");
}

TEST_F(OnPhysical, BytesAndWordsLandAtTheirPhysicalAddress) {
    const std::string s = kxtest::make_standin({});
    use(s, "0xD000");
    pokeb(0xD0000300UL, 0x12);
    pokew(0xD000031EUL, 0xBEEF);
    pokew(0xD0400001UL, 0x3344);  // odd: two bytes, D0401 and D0402
    pokeb(0xC0000000UL, 0x77);    // the area's first byte
    pokeb(0xEFFF000FUL, 0x66);    // and its last: EFFF:000F is linear 0xEFFFF
    pokeb(0xF0000000UL, 0x55);    // outside the area: swallowed
    pokeb(0xBFFF000FUL, 0x55);
    std::string f = kxtest::read_file(s);
    ASSERT_EQ(f.size(), kxtest::kStandInSize);
    EXPECT_EQ(f[0xD0300], 0x12);
    EXPECT_EQ(static_cast<uint8_t>(f[0xD031E]), 0xEF);
    EXPECT_EQ(static_cast<uint8_t>(f[0xD031F]), 0xBE);
    EXPECT_EQ(f[0xD0401], 0x44);
    EXPECT_EQ(f[0xD0402], 0x33);
    EXPECT_EQ(f[0xC0000], 0x77);
    EXPECT_EQ(f[0xEFFFF], 0x66);
    EXPECT_EQ(f.find(0x55), std::string::npos);
    EXPECT_EQ(peekb(0xF0000000UL), 0xFF);
    EXPECT_EQ(peekw(0xD000031EUL), 0xBEEF);
    EXPECT_EQ(peekw(0xD0400001UL), 0x3344);
    // The same byte through another segment.
    EXPECT_EQ(peekb(0xD0300000UL), 0x12);
    // What lay outside the area is named, the lowest address first.
    EXPECT_EQ(why(),
              "test_bus: on " + s + " 0xbffff lies outside the 0xc0000-0xeffff the bus maps");

    // A physical base moves the whole area in the file.
    const std::string t = kxtest::make_standin({});
    use(t + "@0x10000", "0xD000");
    pokeb(0xD0000300UL, 0x21);
    EXPECT_EQ(kxtest::read_file(t)[0xE0300], 0x21);
}

// After an access the bus keeps its segment for the inline path, which then reaches a
// communication area's bytes without a call; it stops where a position is left alone.
TEST_F(OnPhysical, AFreeAreaIsReachedOnTheQuickPath) {
    const std::string s = kxtest::make_standin(listed("000d0000-000d03ff : System RAM\n"));
    use(s, "0xCFF0");
    (void)peekb(0xCFF00000UL);
    EXPECT_EQ(bus::last.far, 0xCFF00000UL);
    EXPECT_EQ(bus::last.length, 0x100u);  // CFF00 to the end of its position
    pokeb(0xCFF00005UL, 0x42);
    EXPECT_EQ(kxtest::read_file(s)[0xCFF05], 0x42);
    EXPECT_EQ(bus::last.mem[5], 0x42);
    pokeb(0xCFF00100UL, 0x42);  // D0000, listed RAM
    EXPECT_EQ(peekb(0xCFF00100UL), 0xFF);
    EXPECT_EQ(kxtest::read_file(s)[0xD0000], 0);
}

// What the line says on a stand-in when the scan found nothing.
const std::string kProbe =
    "a board in a stand-in answers no probe: set KX2401 to its segment (kxboard --physical "
    "serves one at D000 unless told otherwise)";

struct GuardCase {
    const char* name;
    StandInContents standin;
    const char* kx2401;  // set: no scan
    bool reached;        // whether D000:0000's bytes are reached
    std::string why;     // the line after "test_bus: on PATH ", {} for PATH; or empty
    friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

class Guard : public OnPhysical, public ::testing::WithParamInterface<GuardCase> {};

// Which positions the bus leaves alone, with and without a scan.
TEST_P(Guard, LeavesAloneWhatMustNotBeWritten) {
    const GuardCase& c = GetParam();
    const std::string s = kxtest::make_standin(c.standin);
    const std::string before = kxtest::read_file(s);
    use(s, c.kx2401);
    // As the scan does: every position's control word, in rising order.
    for (uint32_t seg = 0xC000; seg < 0xF000; seg += 0x40) {
        (void)peekw(seg << 16 | 0x31E);
    }
    const uint8_t first = peekb(0xD0000000UL);
    pokeb(0xD00003FEUL, 0xF0);
    pokew(0xD000031EUL, 0x1234);
    const std::string after = kxtest::read_file(s);
    if (c.reached) {
        EXPECT_EQ(first, static_cast<uint8_t>(before[0xD0000]));
        EXPECT_EQ(static_cast<uint8_t>(after[0xD03FE]), 0xF0);
        EXPECT_EQ(static_cast<uint8_t>(after[0xD031E]), 0x34);
    } else {
        EXPECT_EQ(first, 0xFF);
        EXPECT_TRUE(after == before) << "a write reached a position left alone";
    }
    std::string line = c.why;
    for (size_t at; (at = line.find("{}")) != std::string::npos;) {
        line.replace(at, 2, s);
    }
    EXPECT_EQ(why(), line.empty() ? "" : "test_bus: on " + s + " " + line);
}

constexpr char kHidden[] = "00000000-00000000 : System RAM\n00000000-00000000 : Video ROM\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(
        GuardCase{"FreeWhenScanning", {}, nullptr, true, kProbe},
        GuardCase{"ListedRam", listed("000cf000-000d03ff : System RAM\n"), nullptr, false,
                  "the bus left alone 0xcf000-0xd03ff (System RAM in {}.iomem); " + kProbe},
        GuardCase{"ListedRomEvenWhenConfigured",
                  listed("000c0000-000c7fff : Video ROM\n  000d0000-000d1fff : Adapter ROM\n"),
                  "0xD000", false,
                  "the bus left alone 0xc0000-0xc7fff (Video ROM in {}.iomem), 0xd0000-0xd1fff "
                  "(Adapter ROM in {}.iomem)"},
        GuardCase{"OtherNamesAreReached",
                  listed("000a0000-000fffff : Reserved\n  000d0000-000d03ff : PCI Bus\n"), nullptr,
                  true, kProbe},
        GuardCase{"SignatureWhenScanning", rom_at(0xD0000, 4, 0xFF), nullptr, false,
                  "the bus left alone 0xd0000-0xd07ff (an option ROM: it begins 55 AA); " + kProbe},
        GuardCase{"InsideAnOptionRom", rom_at(0xCF800, 8), nullptr, false,
                  "the bus left alone 0xcf800-0xd07ff (an option ROM: it begins 55 AA); " + kProbe},
        GuardCase{"SignatureAtTheConfiguredAddress", rom_at(0xD0000, 4), "0xD000", true, ""},
        GuardCase{"HiddenListingWhenScanning", listed(kHidden), nullptr, false,
                  "the bus left alone 0xc0000-0xeffff (no list of RAM and ROM: {}.iomem shows "
                  "no addresses to this user; with KX2401 set to the card's segment no scan is "
                  "made); " +
                      kProbe},
        GuardCase{"HiddenListingAtTheConfiguredAddress", listed(kHidden), "0xD000", true, ""}));

}  // namespace
