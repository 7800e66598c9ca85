// The argument encoders and emitters, as the bytes they leave in a file sink.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "capture.hpp"
#include "kxcmd.h"
#include "process.hpp"
#include "scratch.hpp"

using kxtest::emitted;
using kxtest::hex;

namespace {

// One encoder call and the exact bytes it must leave. The unnamed namespace keeps this type apart
// from the Case of the command tests.
struct Case {
    const char* name;
    std::function<void()> call;
    std::string bytes;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Encoders : public ::testing::TestWithParam<Case> {};

// No CA or CX is sent first, so the expected bytes are those of the encoder alone.
TEST_P(Encoders, EmitTheirBytes) {
    EXPECT_EQ(emitted(GetParam().call), GetParam().bytes);
}

// A hex real is the value times 65536, truncated toward zero and cut to its low 32 bits, sent as
// integer word then fraction word, each low byte first. So -1.5 gives -98304, or FFFE8000h, and
// goes out as FE FF 00 80. 1/3 gives 21845.33, cut to 5555h. 32768 and -32768 both end as
// 80000000h and cannot be told apart. Infinity and NaN must come out as zero.
INSTANTIATE_TEST_SUITE_P(
    HexReal, Encoders,
    ::testing::Values(
        Case{"Zero", [] { kxhreal(0.0); }, hex("00 00 00 00")},
        Case{"One", [] { kxhreal(1.0); }, hex("01 00 00 00")},
        Case{"MinusOne", [] { kxhreal(-1.0); }, hex("FF FF 00 00")},
        Case{"Half", [] { kxhreal(0.5); }, hex("00 00 00 80")},
        Case{"MinusHalf", [] { kxhreal(-0.5); }, hex("FF FF 00 80")},
        Case{"MinusOneAndAHalf", [] { kxhreal(-1.5); }, hex("FE FF 00 80")},
        Case{"OneThird", [] { kxhreal(1.0 / 3); }, hex("00 00 55 55")},
        // -21845.33 truncates to -21845 (FFFF AAAB); rounding away would give AAAA.
        Case{"MinusOneThird", [] { kxhreal(-1.0 / 3); }, hex("FF FF AB AA")},
        Case{"Sixteen", [] { kxhreal(16.0); }, hex("10 00 00 00")},
        Case{"Width", [] { kxhreal(639.0); }, hex("7F 02 00 00")},
        Case{"BelowOneUnitUp", [] { kxhreal(0.9 / 65536); }, hex("00 00 00 00")},
        Case{"BelowOneUnitDown", [] { kxhreal(-0.9 / 65536); }, hex("00 00 00 00")},
        Case{"TopWrapsToBottom", [] { kxhreal(32768.0); }, hex("00 80 00 00")},
        Case{"Bottom", [] { kxhreal(-32768.0); }, hex("00 80 00 00")},
        // Far outside the 32 bits only the low ones count: 2^47 + 81920.
        Case{"HighBitsDropped", [] { kxhreal(2147483649.25); }, hex("01 00 00 40")},
        Case{"HighBitsDroppedBelowZero", [] { kxhreal(-2147483649.25); }, hex("FE FF 00 C0")},
        // 2^68 + 2^16: a mantissa shifted past 64 bits keeps its low ones.
        Case{"MantissaShiftedFar", [] { kxhreal(4503599627370497.0); }, hex("01 00 00 00")},
        Case{"WholeMultipleOf2To32", [] { kxhreal(65536.0 * 65536.0); }, hex("00 00 00 00")},
        Case{"Huge", [] { kxhreal(1e300); }, hex("00 00 00 00")},
        Case{"Tiny", [] { kxhreal(4.9e-324); }, hex("00 00 00 00")},
        Case{"Infinite", [] { kxhreal(1.0 / 0.0); }, hex("00 00 00 00")},
        Case{"NotANumber", [] { kxhreal(std::nan("")); }, hex("00 00 00 00")}),
    [](const auto& info) { return std::string(info.param.name); });

// Words go low byte first: 639 is 027Fh, so 7F 02. The byte and character emitters drop the bits
// above the low eight, so 141h leaves 41h, the letter A.
INSTANTIATE_TEST_SUITE_P(HexIntegers, Encoders,
                         ::testing::Values(Case{"WordWidth", [] { kxhword(639); }, hex("7F 02")},
                                           Case{"WordMinusOne", [] { kxhword(-1); }, hex("FF FF")},
                                           Case{"ByteIsLowByte", [] { kxhbyte(0x1234); },
                                                hex("34")},
                                           Case{"CharIsLowByte", [] { kxchar(0x141); }, "A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reals are rounded to at most five decimals, then trailing zeros and a bare decimal point are
// dropped: 2.999996 becomes 3.00000 and prints as 3. The sign survives rounding to zero, so
// -0.000001 prints as -0.
INSTANTIATE_TEST_SUITE_P(
    AsciiNumbers, Encoders,
    ::testing::Values(Case{"IntBottom", [] { kxaint(-32768); }, "-32768"},
                      Case{"IntByte", [] { kxaint(255); }, "255"},
                      Case{"IntZero", [] { kxaint(0); }, "0"},
                      Case{"RealZero", [] { kxareal(0.0); }, "0"},
                      Case{"RealWhole", [] { kxareal(100.0); }, "100"},
                      Case{"RealHalf", [] { kxareal(100.5); }, "100.5"},
                      Case{"RealNegative", [] { kxareal(-12.5); }, "-12.5"},
                      Case{"RealFiveDecimals", [] { kxareal(1234.567891); }, "1234.56789"},
                      Case{"RealThird", [] { kxareal(1.0 / 3); }, "0.33333"},
                      Case{"RealRoundsToMinusZero", [] { kxareal(-0.000001); }, "-0"},
                      Case{"RealRoundsUp", [] { kxareal(2.999996); }, "3"},
                      Case{"RealTwelveDigits", [] { kxareal(123456789012.5); }, "123456789012.5"},
                      // Wider than the usual range: still the whole number, never cut.
                      Case{"RealSixteenDigits", [] { kxareal(1e15); }, "1000000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// kxtstr picks double quotes unless the text contains one, and then single quotes. An empty text
// still gets its pair of quotes, while kxstr adds nothing of its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, Encoders,
    ::testing::Values(Case{"Empty", [] { kxtstr(""); }, "\"\""},
                      Case{"Plain", [] { kxtstr("lut 3"); }, "\"lut 3\""},
                      Case{"SingleQuoteInside", [] { kxtstr("it's"); }, "\"it's\""},
                      Case{"DoubleQuoteInside", [] { kxtstr("say \"hi\""); }, "'say \"hi\"'"},
                      Case{"EmptyString", [] { kxstr(""); }, ""},
                      Case{"String", [] { kxstr("CA "); }, "CA "}),
    [](const auto& info) { return std::string(info.param.name); });

// A text holding both quote characters goes out bare, with a message on standard output,
// and the command goes on.
TEST(Texts, BothQuotesGoOutBareWithAMessage) {
    std::string bytes;
    // Run in a child process so that the messages on its standard output can be captured and
    // compared.
    const auto r = kxtest::in_child([&] {
        // The text is tried in both forms, and the closing kxa shows that the next command still
        // goes out whole.
        const std::string got = emitted([] {
            kxca();
            kxt("a\"b'c");
            kxcx();
            kxt("x'y\"");
            kxa();
        });
        // The brackets separate the sink's bytes from the messages printed before them. %s can be
        // used because these commands leave no zero byte.
        std::printf("[%s]", got.c_str());
    });
    // Status 0 shows that the bad text did not end the program.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Only the quotes are missing: the ASCII form keeps its "T " and line feed, the hex form its
    // 80 code, and C0 is the kxa that follows.
    EXPECT_EQ(r.out,
              "kxtstr: bad delimiter in string: a\"b'c\n"
              "kxtstr: bad delimiter in string: x'y\"\n"
              "[CA \nT a\"b'c\nCX \x80x'y\"\xC0]");
}

}  // namespace
