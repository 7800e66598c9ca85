// What the bus does at the moment of an access: the probe rule, and words that reach
// past a device's end.
#include <gtest/gtest.h>

#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace kximage::comm;
constexpr uint32_t kBoard = 0xD0000000UL;

TEST(ProbeRule, DataReadAdvancesTheAddressRegisterWhileBit12IsSet) {
    kxtest::TestMachine m;
    pokew(kBoard + kHostAddr, 0xFFF8);
    pokew(kBoard + kHostAddrHigh, 0x1234);
    pokew(kBoard + kHostCtrl, 0x0000);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0xFFF8);  // bit 12 clear: nothing

    pokeb(kBoard + kHostCtrl + 1, 0x10);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0008);  // modulo 65536, no carry upwards
    EXPECT_EQ(peekw(kBoard + kHostAddrHigh), 0x1234);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0018);
    EXPECT_EQ(m.board().load(kHostAddr), 0x18);  // it is the board's register that moved

    // Reading the address register itself or the control register moves nothing.
    (void)peekw(kBoard + kHostCtrl);
    (void)peekw(kBoard + kHostAddr);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0018);
}

TEST(ProbeRule, PlainMemoryHasNone) {
    kxemu::MachineConfig c;
    c.rams = {{0xD000, 0x400}};
    kxtest::TestMachine m(c);
    pokew(kBoard + kHostAddr, 0x0100);
    pokeb(kBoard + kHostCtrl + 1, 0x10);
    (void)peekw(kBoard + kHostData);
    EXPECT_EQ(peekw(kBoard + kHostAddr), 0x0100);
}

TEST(Words, AcrossTheEndOfADeviceReachTheNextOne) {
    kxemu::MachineConfig c;
    c.rams = {{0xC000, 0x400}, {0xC040, 0x400}, {0xC800, 0x401}};
    kxtest::TestMachine m(c);
    pokew(0xC00003FFUL, 0xBBAA);
    EXPECT_EQ(m.machine().ram(0)[0x3FF], 0xAA);
    EXPECT_EQ(m.machine().ram(1)[0], 0xBB);
    EXPECT_EQ(peekw(0xC00003FFUL), 0xBBAA);
    EXPECT_EQ(peekb(0xC0000400UL), 0xBB);  // C000:0400 is C040:0000

    // An odd-sized device with an empty slot after it: the high byte reads 0xFF and its
    // write vanishes.
    pokew(0xC8000400UL, 0x3377);
    EXPECT_EQ(m.machine().ram(2)[0x400], 0x77);
    EXPECT_EQ(peekw(0xC8000400UL), 0xFF77);
    EXPECT_EQ(peekb(0xC8000401UL), 0xFF);
}

TEST(Words, AreLowByteFirstAtAnyAlignment) {
    kxemu::MachineConfig c;
    c.rams = {{0xC000, 0x400}};
    kxtest::TestMachine m(c);
    pokew(0xC0000011UL, 0x1234);
    EXPECT_EQ(m.machine().ram()[0x11], 0x34);
    EXPECT_EQ(m.machine().ram()[0x12], 0x12);
    pokew(0xC0000020UL, 0xABCD);
    EXPECT_EQ(peekb(0xC0000020UL), 0xCD);
    EXPECT_EQ(peekw(0xC0000011UL), 0x1234);
}

}  // namespace
