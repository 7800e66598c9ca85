// kx_init and kx_chk against the in-process board: the KX2401 forms, and the check's
// failures, which end the program (death tests: exit status -1 and the exact output).
#include <gtest/gtest.h>

#include <cstdlib>

#include "kx.h"
#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"
#include "util.hpp"

namespace {

using namespace kximage::comm;

class Init : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::unsetenv("KX2401");
        kxtest::reset_board_globals();
    }
    void TearDown() override { ::unsetenv("KX2401"); }
};

kxemu::MachineConfig boards_at(std::initializer_list<uint16_t> segments) {
    kxemu::MachineConfig c;
    for (const uint16_t s : segments) {
        kxemu::BoardConfig b;
        b.segment = s;
        c.boards.push_back(b);
    }
    return c;
}

// kx_init ends the program with exit status -1 after printing exactly this. The death
// test's child makes an image of its own (m) and ends without removing it, so it drops
// the image's name once the bus has mapped it.
void expect_init_ends(const std::string& output, const kxtest::TestMachine* m = nullptr) {
    EXPECT_EXIT(
        {
            if (m != nullptr) {
                (void)peekb(0);
                ::unlink(m->path().c_str());
            }
            kxtest::stdout_to_stderr();
            kx_init();
        },
        ::testing::ExitedWithCode(255), kxtest::exactly(output));
}

struct Form {
    const char* name;
    const char* value;
    uint32_t base;
    friend void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }
};

class Configured : public Init, public ::testing::WithParamInterface<Form> {};

// Boards sit at every segment the forms name, so each one passes the check; none is
// where the scan would have looked first, so a scan would show on standard error.
TEST_P(Configured, TakesTheSegmentWithoutAScan) {
    const Form& f = GetParam();
    kxtest::TestMachine m(boards_at({0xD000, 0xEFC0, 0x0100, 0xF000, 0x000A}));
    hstadr = 0x1234;  // a value left by an earlier scan is kept
    ::setenv("KX2401", f.value, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kx_init(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(base, f.base);
    EXPECT_EQ(kx_addr, f.base);
    EXPECT_EQ(hstctrl, f.base + 0x31E);
    EXPECT_EQ(hstadr, 0x1234UL);
    EXPECT_EQ(hstadrl, 0UL);
    EXPECT_EQ(hstadrh, 0UL);
    EXPECT_EQ(hstdata, 0UL);
}

INSTANTIATE_TEST_SUITE_P(Forms, Configured,
                         ::testing::Values(Form{"Upper", "0xD000", 0xD0000000UL},
                                           Form{"Lower", "0xefc0", 0xEFC00000UL},
                                           Form{"Mixed", "0xeFc0", 0xEFC00000UL},
                                           Form{"MoreThanFourDigits", "0xD0001234", 0xD0000000UL},
                                           Form{"TrailingText", "0xD000 board", 0xD0000000UL},
                                           Form{"BelowC000", "0x100", 0x01000000UL},
                                           Form{"AboveEFFF", "0xF000", 0xF0000000UL},
                                           Form{"OffA1KBoundary", "0xA", 0x000A0000UL}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without any machine image, a line after the message says where the programs looked.
// The path is the same in the death test's child, which runs the test anew.
constexpr char kNoImage[] = "/nonexistent/kxbus.img";
std::string no_image_hint(const std::string& path) {
    return "test_board: no machine image at " + path +
           " (named by KXBUS); run kxboard to start an emulated board\n";
}

TEST_F(Init, ConfiguredWhereNoBoardIsFailsTheCheck) {
    const std::string path = kNoImage;
    ::setenv("KX2401", "0xC000", 1);
    ::setenv("KXBUS", path.c_str(), 1);
    bus_reopen();
    expect_init_ends("\nkxinit : KX not responding at address 0xc0000000\n" +
                     no_image_hint(path));
}

TEST_F(Init, NoBoardAnywhereEndsTheProgram) {
    const std::string path = kNoImage;
    ::setenv("KXBUS", path.c_str(), 1);
    bus_reopen();
    expect_init_ends("ERROR: no KX2401 found\n" + no_image_hint(path));
}

class Malformed : public Init, public ::testing::WithParamInterface<const char*> {};

// A value that is not "0x" and a hexadecimal digit configures nothing: one line naming
// it and exit status -1.
TEST_P(Malformed, IsRefusedWithOneLine) {
    kxtest::TestMachine m(boards_at({0xD000}));
    ::setenv("KX2401", GetParam(), 1);
    expect_init_ends(std::string("ERROR: KX2401=") + GetParam() +
                         " is not a segment of the form 0x and up to four hex digits\n",
                     &m);
}

INSTANTIATE_TEST_SUITE_P(Values, Malformed,
                         ::testing::Values("D000", "0XD000", "0x", "0xg000", "", " 0xD000",
                                           "0x D000", "0x-D00", "0x+D00", "x0D000"));

struct Fault {
    const char* name;
    uint32_t offset;
    uint8_t value;
    friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

class CheckFails : public Init, public ::testing::WithParamInterface<Fault> {};

TEST_P(CheckFails, WithTheMessageAndNoLineEnd) {
    kxtest::TestMachine m(boards_at({0xD000}));
    m.board().store(GetParam().offset, GetParam().value);
    ::setenv("KX2401", "0xD000", 1);
    expect_init_ends("\nkxinit : KX not responding at address 0xd0000000", &m);
}

// Each alone fails the check, the test byte still reading back.
INSTANTIATE_TEST_SUITE_P(Faults, CheckFails,
                         ::testing::Values(Fault{"ColdFlag", kColdReset, 1},
                                           Fault{"WarmFlag", kWarmReset, 1},
                                           Fault{"Status30D", kStatus1, 2},
                                           Fault{"Status30B", kStatus0, 0xFF},
                                           Fault{"Status30E", kStatus2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Memory that ends just below the test byte holds a sound-looking area whose test byte
// reads 0xFF: the last of the check's tests fails.
TEST_F(Init, CheckFailsOnATestByteThatDoesNotReadBack) {
    kxemu::MachineConfig c;
    c.rams = {{0xC800, kTestByte}};
    kxtest::TestMachine m(c);
    ::setenv("KX2401", "0xC800", 1);
    expect_init_ends("\nkxinit : KX not responding at address 0xc8000000", &m);
}

TEST_F(Init, SoundStatusBytesPassTheCheck) {
    kxtest::TestMachine m(boards_at({0xD000}));
    for (const uint32_t off : {kStatus0, kStatus1, kStatus2}) {
        m.board().store(off, 1);
    }
    ::setenv("KX2401", "0xD000", 1);
    EXPECT_EQ(kx_init(), 1);
    EXPECT_EQ(m.board().load(kTestByte), 0xF0);
    for (const uint32_t off : {kStatus0, kStatus1, kStatus2}) {
        m.board().store(off, 0);
    }
    kx_chk();  // returns
}

// Without KX2401 every call scans again and says so again.
TEST_F(Init, EachCallScansAnew) {
    kxtest::TestMachine m(boards_at({0xD000}));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kx_init(), 1);
    EXPECT_EQ(kx_init(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Base Address used: 0xd0000000\nBase Address used: 0xd0000000\n");
    EXPECT_EQ(kx_addr, 0xD0000000UL);
    EXPECT_EQ(hstdata, 0xD000031CUL);
}

}  // namespace
