// The board scan against the in-process board: where it looks, in which order, and what
// it leaves behind at the positions it passes over.
#include <gtest/gtest.h>

#include <cstring>

#include "kx.h"
#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"
#include "util.hpp"

namespace {

using kximage::comm::kHostAddr;

kxemu::BoardConfig board_at(uint16_t segment) {
    kxemu::BoardConfig b;
    b.segment = segment;
    return b;
}

class Scan : public ::testing::Test {
  protected:
    void SetUp() override { kxtest::reset_board_globals(); }

    // Runs FindQv and returns what it wrote on standard error.
    std::string scan(int16_t& found) {
        ::testing::internal::CaptureStderr();
        found = FindQv();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Scan, BoardAtC000IsFoundAtTheFirstProbeAndNoOtherPositionIsTouched) {
    kxemu::MachineConfig c;
    c.boards = {board_at(0xC000), board_at(0xC040), board_at(0xD000)};
    kxtest::TestMachine m(c);
    for (size_t i = 0; i < 3; ++i) {
        m.board(i).store(kHostAddr, 0x20);
    }
    int16_t found = 0;
    EXPECT_EQ(scan(found), "Base Address used: 0xc0000000\n");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(base, 0xC0000000UL);
    // The probe advanced the found board's host address register (it is not restored);
    // a probe of any other board would have advanced that board's too.
    EXPECT_EQ(m.board(0).load(kHostAddr), 0x30);
    EXPECT_EQ(m.board(1).load(kHostAddr), 0x20);
    EXPECT_EQ(m.board(2).load(kHostAddr), 0x20);
    EXPECT_EQ(hstadr, 0xC0000318UL);
    EXPECT_EQ(hstadrl, 0xC0000318UL);
    EXPECT_EQ(hstadrh, 0xC000031AUL);
    EXPECT_EQ(hstdata, 0xC000031CUL);
    EXPECT_EQ(hstctrl, 0xC000031EUL);
}

TEST_F(Scan, TheLowestOfSeveralBoardsIsTaken) {
    kxemu::MachineConfig c;
    c.boards = {board_at(0xE000), board_at(0xD000), board_at(0xC400)};
    kxtest::TestMachine m(c);
    int16_t found = 0;
    EXPECT_EQ(scan(found), "Base Address used: 0xc4000000\n");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(base, 0xC4000000UL);
    EXPECT_EQ(m.board(0).load(kHostAddr), 0);  // E000 and D000 were never reached
    EXPECT_EQ(m.board(1).load(kHostAddr), 0);
}

// RAM reads back what is written, so the probe leaves its host address word unchanged;
// empty positions read 0xFFFF throughout. Neither is taken for the board, and the scan
// writes every position's control word back, so the RAM holds exactly what it held.
TEST_F(Scan, RamAndEmptyPositionsArePassedOverAndLeftAsTheyWere) {
    kxemu::MachineConfig c;
    c.rams = {{0xC000, 0x10000}};  // C000:0000 to CFFF:000F, 64 positions
    c.boards = {board_at(0xD800)};
    kxtest::TestMachine m(c);
    uint8_t* ram = m.machine().ram();
    for (uint32_t i = 0; i < 0x10000; ++i) {
        ram[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Control words with bit 12 clear and set, so a missing write-back shows either way.
    ram[0x31F] = 0x00;
    ram[0x400 + 0x31F] = 0x10;
    ram[0x800 + 0x31F] = 0xEF;
    std::vector<uint8_t> before(ram, ram + 0x10000);

    int16_t found = 0;
    EXPECT_EQ(scan(found), "Base Address used: 0xd8000000\n");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(base, 0xD8000000UL);
    EXPECT_EQ(std::memcmp(before.data(), ram, before.size()), 0);
    // The board's own control word is written back too.
    EXPECT_EQ(m.board().load(kximage::comm::kHostCtrl + 1), 0);
}

TEST_F(Scan, NothingFoundEndsAtF000WithoutAWord) {
    kxemu::MachineConfig c;
    c.rams = {{0xE000, 0x10000}};
    c.boards = {board_at(0xF000), board_at(0xB000)};  // outside the scanned range
    kxtest::TestMachine m(c);
    int16_t found = 1;
    EXPECT_EQ(scan(found), "");
    EXPECT_EQ(found, 0);
    EXPECT_EQ(base, 0xF0000000UL);
    EXPECT_EQ(hstctrl, 0UL);
    EXPECT_EQ(m.board(0).load(kHostAddr), 0);
    EXPECT_EQ(m.board(1).load(kHostAddr), 0);
}

}  // namespace
