// The 22 command encoders in both forms, through a file sink and through the board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "capture.hpp"
#include "kxcmd.h"
#include "test_machine.hpp"

using kxtest::emitted;
using kxtest::hex;

namespace {

// One command call with what it sends in each form. Neither expected string includes the mode
// switch, which the tests add themselves.
struct Case {
    const char* name;
    std::function<void()> call;
    std::string ascii;
    std::string hex;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of a
    // dump of the object.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// The table is built on the first call and then shared, so both parameterized tests and the board
// test check the same cases.
const std::vector<Case>& commands() {
    // In the hex form integers and reals go low byte first. For M, 320 is 0140h, so it becomes 40
    // 01 and a zero fraction word 00 00. For MR, -0.5 is -32768 in units of 1/65536, or FFFF8000h:
    // the integer word FF FF, then the fraction word 00 80. Byte arguments keep their low eight
    // bits, so the 258 (0102h) of TJ goes out as 02.
    static const std::vector<Case> cases = {
        {"A", [] { kxa(); }, "A\n", hex("C0")},
        {"C", [] { kxc(24); }, "C 24\n", hex("06 18")},
        {"CMinusOne", [] { kxc(-1); }, "C 255\n", hex("06 FF")},
        {"C255", [] { kxc(255); }, "C 255\n", hex("06 FF")},
        {"CA", [] { kxca(); }, "CA \n", "CA \n"},
        {"CI", [] { kxci(10.0); }, "CI 10\n", hex("38 0A 00 00 00")},
        {"CLS", [] { kxcls(0); }, "CLS 0\n", hex("0F 00")},
        {"CX", [] { kxcx(); }, "CX ", "CX "},
        {"DI", [] { kxdi(1); }, "DI 1\n", hex("D0 01")},
        {"DITwo", [] { kxdi(2); }, "DI 0\n", hex("D0 00")},
        {"DIThree", [] { kxdi(3); }, "DI 1\n", hex("D0 01")},
        {"Exp", [] { kxexp(1); }, "exp 1\n", hex("B4 01")},
        {"F", [] { kxf(24); }, "F 24\n", hex("07 18")},
        {"LF", [] { kxlf(1); }, "LF 1\n", hex("EB 01")},
        {"LI", [] { kxli(5); }, "LI 5\n", hex("EC 05")},
        {"M", [] { kxm(320.0, 456.0); }, "M 320,456\n", hex("10 40 01 00 00 C8 01 00 00")},
        {"MR", [] { kxmr(19.0, 0.0); }, "MR 19,0\n", hex("11 13 00 00 00 00 00 00 00")},
        {"MRFractions", [] { kxmr(-0.5, 1.0 / 3); }, "MR -0.5,0.33333\n",
         hex("11 FF FF 00 80 00 00 55 55")},
        {"PF", [] { kxpf(1); }, "PF 1\n", hex("E9 01")},
        {"PFTwo", [] { kxpf(2); }, "PF 0\n", hex("E9 00")},
        {"RF", [] { kxrf(); }, "RF\n", hex("04")},
        {"RR", [] { kxrr(39.0, 24.0); }, "RR 39,24\n", hex("35 27 00 00 00 18 00 00 00")},
        {"T", [] { kxt("lut 3"); }, hex("54 20 22 6C 75 74 20 33 22 0A"),
         hex("80 22 6C 75 74 20 33 22")},
        {"TSingleQuotes", [] { kxt("\"7\""); }, "T '\"7\"'\n", hex("80 27 22 37 22 27")},
        {"TJ", [] { kxtj(2, 1); }, "TJ 2 1\n", hex("85 02 01")},
        {"TJLowBytes", [] { kxtj(-1, 258); }, "TJ 255 2\n", hex("85 FF 02")},
        {"TS", [] { kxts(16.0); }, "TS 16\n", hex("81 10 00 00 00")},
        {"VWP", [] { kxvwp(0, 639, 456, 479); }, "VWP 0 639 456 479\n",
         hex("B2 00 00 7F 02 C8 01 DF 01")},
        {"VWPNegative", [] { kxvwp(-1, -32768, 1, 256); }, "VWP -1 -32768 1 256\n",
         hex("B2 FF FF 00 80 01 00 00 01")},
        {"W", [] { kxw(300); }, "W 300\n", hex("05 2C 01")},
        {"WMinusOne", [] { kxw(-1); }, "W -1\n", hex("05 FF FF")},
        {"WI", [] { kxwi(0.0, 639.0, 456.0, 479.0); }, "WI 0,639,456,479\n",
         hex("B3 00 00 00 00 7F 02 00 00 C8 01 00 00 DF 01 00 00")},
    };
    return cases;
}

class Commands : public ::testing::TestWithParam<Case> {};

// Each case runs after the mode switch that selects its form; the switch's own bytes
// come first.
TEST_P(Commands, AsciiForm) {
    EXPECT_EQ(emitted([] {
                  // The form is library state that outlives a call, so it is set here rather than
                  // taken from whatever ran before.
                  kxca();
                  GetParam().call();
              }),
              "CA \n" + GetParam().ascii);
}

TEST_P(Commands, HexForm) {
    EXPECT_EQ(emitted([] {
                  kxcx();
                  GetParam().call();
              }),
              "CX " + GetParam().hex);
}

// GoogleTest needs these names to be unique and free of punctuation, hence names like CMinusOne.
INSTANTIATE_TEST_SUITE_P(All, Commands, ::testing::ValuesIn(commands()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only CA and CX change the form, whatever the form was; the next command follows it.
TEST(CommandMode, CaAndCxSwitchTheNextCommand) {
    // CA and CX go out as text in either form, and again when their form is already in force. The
    // three calls between the CX pair and the CA pair give 04, then 80 22 78 22, then 04.
    EXPECT_EQ(emitted([] {
                  kxcx();
                  kxa();
                  kxca();
                  kxa();
                  kxcx();
                  kxcx();
                  kxrf();
                  kxt("x");
                  kxrf();
                  kxca();
                  kxca();
                  kxrf();
              }),
              "CX " + hex("C0") + "CA \nA\nCX CX " + hex("04 80 22 78 22 04") + "CA \nCA \nRF\n");
}

// The whole table, both forms, through the emulated board: the same bytes arrive.
using BoardSink = kxtest::FreshLibraries;

TEST_F(BoardSink, EveryCommandArrivesAsInAFile) {
    ::setenv("KX2401", "0xD000", 1);
    kxtest::TestMachine m;
    // Recording is switched on before the machine starts, so that the comparison can begin with
    // the very first CA.
    m.board().set_recording(true);
    m.start();
    // Handle 0 selects the board instead of a file.
    kxsink(0);
    std::string expected;
    for (const Case& c : commands()) {
        // Both switches are repeated for every case because the CA and CX cases change the form
        // themselves.
        kxca();
        c.call();
        kxcx();
        c.call();
        expected += "CA \n" + c.ascii + "CX " + c.hex;
    }
    m.stop();
    // A stream that has not settled could be incomplete, so the test stops here instead of
    // comparing it.
    ASSERT_TRUE(m.machine().settle(std::chrono::seconds(10)));
    const auto got = m.board().received();
    // Built from the byte range because the hex form contains zero bytes.
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

}  // namespace
