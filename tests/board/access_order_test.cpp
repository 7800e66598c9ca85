// The order of the library's accesses to the board, as the hardware sees them: the scan's
// probe sequence and positions, the check's tests and where a failure ends it, and the
// FIFO rules "store the byte, then advance the pointer" and "copy, then advance".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "kx.h"
#include "recording_bus.hpp"
#include "util.hpp"

namespace {

std::string at(const char* kind, uint16_t seg, uint16_t off, int value = -1, int digits = 2) {
    char text[32];
    if (value < 0) {
        std::snprintf(text, sizeof text, "%s %04X:%04X ", kind, seg, off);
    } else {
        std::snprintf(text, sizeof text, "%s %04X:%04X=%0*X ", kind, seg, off, digits, value);
    }
    return text;
}

class AccessOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::unsetenv("KX2401");
        kxtest::reset_board_globals();
        recbus::reset();
    }
    void TearDown() override { ::unsetenv("KX2401"); }

    // A sound communication area at D000: flags and status bytes 0.
    static void sound_area() { recbus::fill(kxtest::kD000, 0x400, 0); }
};

// Memory everywhere, each position's control word its own segment: nothing passes the
// probe, all 192 positions are probed in rising order, and each gets its word back.
TEST_F(AccessOrder, ScanProbesEveryPositionInOrderAndRestoresItsControlWord) {
    for (uint32_t seg = 0xC000; seg < 0xF000; seg += 0x40) {
        recbus::fill(seg << 16, 0x400, 0);
        recbus::set((seg << 16) + 0x31E, static_cast<uint8_t>(seg));
        recbus::set((seg << 16) + 0x31F, static_cast<uint8_t>(seg >> 8));
    }
    std::string expected;
    for (uint16_t seg = 0xC000; seg < 0xF000; seg += 0x40) {
        expected += at("rw", seg, 0x31E) + at("rb", seg, 0x31F) +
                    at("wb", seg, 0x31F, (seg >> 8) | 0x10) + at("rw", seg, 0x318) +
                    at("rw", seg, 0x31C) + at("rw", seg, 0x318) + at("ww", seg, 0x31E, seg, 4);
    }
    recbus::start();
    EXPECT_EQ(FindQv(), 0);
    EXPECT_EQ(recbus::take(), expected);
    EXPECT_EQ(base, 0xF0000000UL);
}

const std::string kCheckStart = at("wb", 0xD000, 0x3FE, 0xF0);

TEST_F(AccessOrder, CheckWritesTheTestByteFirstAndReadsItBackLast) {
    sound_area();
    ::setenv("KX2401", "0xD000", 1);
    recbus::start();
    EXPECT_EQ(kx_init(), 1);
    EXPECT_EQ(recbus::take(), kCheckStart + at("rb", 0xD000, 0x306) + at("rb", 0xD000, 0x307) +
                                  at("rb", 0xD000, 0x30D) + at("rb", 0xD000, 0x30B) +
                                  at("rb", 0xD000, 0x30E) + at("rb", 0xD000, 0x3FE));
}

struct Failure {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> faults;
    std::vector<uint16_t> reads;  // the reads made before the check gives up
    friend void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }
};

class CheckOrder : public AccessOrder, public ::testing::WithParamInterface<Failure> {};

// The first failing test ends the check: the reads stop there, then comes the message.
TEST_P(CheckOrder, StopsAtTheFirstFailingTest) {
    sound_area();
    for (const auto& [off, value] : GetParam().faults) {
        recbus::set(kxtest::kD000 + off, value);
    }
    recbus::read_only(kxtest::kD000 + 0x3FE);
    std::string expected = kCheckStart;
    for (const uint16_t off : GetParam().reads) {
        expected += at("rb", 0xD000, off);
    }
    expected += "\nkxinit : KX not responding at address 0xd0000000";
    ::setenv("KX2401", "0xD000", 1);
    EXPECT_EXIT(
        {
            kxtest::stdout_to_stderr();
            recbus::start(true);
            kx_init();
        },
        ::testing::ExitedWithCode(255), kxtest::exactly(expected));
}

// The test byte never reads back here (0x3FE holds 0), so a check that got that far
// fails on it.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckOrder,
    ::testing::Values(
        Failure{"ColdBeforeAll", {{0x306, 1}, {0x307, 1}, {0x30D, 2}}, {0x306}},
        Failure{"WarmBeforeStatus", {{0x307, 1}, {0x30D, 2}, {0x30E, 9}}, {0x306, 0x307}},
        Failure{"Status30DBefore30B", {{0x30D, 2}, {0x30B, 2}}, {0x306, 0x307, 0x30D}},
        Failure{"Status30BBefore30E", {{0x30B, 0x80}, {0x30E, 2}}, {0x306, 0x307, 0x30D, 0x30B}},
        Failure{"Status30E", {{0x30E, 0xFF}}, {0x306, 0x307, 0x30D, 0x30B, 0x30E}},
        Failure{"TestByteLast", {}, {0x306, 0x307, 0x30D, 0x30B, 0x30E, 0x3FE}}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed KX2401 is never used as an address: the program ends before any access.
TEST_F(AccessOrder, MalformedVariableTouchesNoAddress) {
    sound_area();
    ::setenv("KX2401", "0XD000", 1);
    EXPECT_EXIT(
        {
            kxtest::stdout_to_stderr();
            recbus::start(true);
            kx_init();
        },
        ::testing::ExitedWithCode(255),
        kxtest::exactly(
            "ERROR: KX2401=0XD000 is not a segment of the form 0x and up to four hex digits\n"));
}

TEST_F(AccessOrder, WriterStoresEachByteBeforeAdvancingThePointer) {
    sound_area();
    kx_addr = kxtest::kD000;
    recbus::set(kxtest::kD000 + 0x300, 0xFF);
    recbus::set(kxtest::kD000 + 0x301, 0x10);
    recbus::start();
    kx_buff("ab", 2);
    EXPECT_EQ(recbus::take(), at("rb", 0xD000, 0x300) +  // the local index, read once
                                  at("rb", 0xD000, 0x301) + at("wb", 0xD000, 0x0FF, 'a') +
                                  at("rb", 0xD000, 0x300) + at("wb", 0xD000, 0x300, 0x00) +
                                  at("rb", 0xD000, 0x301) + at("wb", 0xD000, 0x000, 'b') +
                                  at("rb", 0xD000, 0x300) + at("wb", 0xD000, 0x300, 0x01));
}

TEST_F(AccessOrder, ReaderCopiesEachByteBeforeAdvancingThePointer) {
    sound_area();
    kx_addr = kxtest::kD000;
    recbus::set(kxtest::kD000 + 0x304, 0x01);  // error FIFO: write pointer 1, read pointer 0
    recbus::set(kxtest::kD000 + 0x200, 'e');
    unsigned char buf[4];
    recbus::start();
    EXPECT_EQ(kx_gerr(buf, 4), 1);
    EXPECT_EQ(recbus::take(), at("rb", 0xD000, 0x305) + at("rb", 0xD000, 0x304) +
                                  at("rb", 0xD000, 0x200) + at("rb", 0xD000, 0x305) +
                                  at("wb", 0xD000, 0x305, 0x01) + at("rb", 0xD000, 0x304));
    EXPECT_EQ(buf[0], 'e');
}

}  // namespace
