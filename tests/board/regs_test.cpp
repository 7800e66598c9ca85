// The two register maps, the programs' (kx_regs.h) and the machine image's, against the
// communication area of the card itself, the layout every program was written for,
// written out here as literals. They are the independent check: a wrong value in either
// header, or the two disagreeing, fails.
#include <gtest/gtest.h>

#include <cstdint>

#include "kx_regs.h"
#include "platform/machine_image.h"

namespace {

namespace comm = kximage::comm;

struct Reg {
    const char* name;
    uint32_t programs;
    uint32_t board;
    uint32_t card;  // the card's own offset or field, as a literal
};

TEST(RegisterMap, BothSidesNameTheCardsOffsets) {
    const Reg regs[] = {
        {"command FIFO", KX_CMD_RING, comm::kCmdFifo, 0x000},
        {"readback FIFO", KX_RB_RING, comm::kRbFifo, 0x100},
        {"error FIFO", KX_ERR_RING, comm::kErrFifo, 0x200},
        {"command write pointer", KX_CMD_WP, comm::kCmdWrite, 0x300},
        {"command read pointer", KX_CMD_RP, comm::kCmdRead, 0x301},
        {"readback write pointer", KX_RB_WP, comm::kRbWrite, 0x302},
        {"readback read pointer", KX_RB_RP, comm::kRbRead, 0x303},
        {"error write pointer", KX_ERR_WP, comm::kErrWrite, 0x304},
        {"error read pointer", KX_ERR_RP, comm::kErrRead, 0x305},
        {"cold-reset flag", KX_COLD, comm::kColdReset, 0x306},
        {"warm-reset flag", KX_WARM, comm::kWarmReset, 0x307},
        {"error-report enable", KX_ERR_ENABLE, comm::kErrEnable, 0x308},
        {"status byte 0x30B", KX_STATUS0, comm::kStatus0, 0x30B},
        {"status byte 0x30D", KX_STATUS1, comm::kStatus1, 0x30D},
        {"status byte 0x30E", KX_STATUS2, comm::kStatus2, 0x30E},
        {"row-access ready", KX_ROW_READY, comm::kRowReady, 0x317},
        {"host address, low word", KX_HSTADR, comm::kHostAddr, 0x318},
        {"host address, high word", KX_HSTADRH, comm::kHostAddrHigh, 0x31A},
        {"host data", KX_HSTDATA, comm::kHostData, 0x31C},
        {"host control", KX_HSTCTRL, comm::kHostCtrl, 0x31E},
        {"host control, high byte", KX_HSTCTRL_HI, comm::kHostCtrlHigh, 0x31F},
        {"frame row register", KX_FRAME_ROW, comm::kFrameRow, 0x3AC},
        {"row control", KX_ROW_CTRL, comm::kRowCtrl, 0x3AE},
        {"test byte", KX_TEST, comm::kTestByte, 0x3FE},
    };
    for (const Reg& r : regs) {
        EXPECT_EQ(r.programs, r.card) << r.name << " (programs' side)";
        EXPECT_EQ(r.board, r.card) << r.name << " (board's side)";
    }
}

TEST(RegisterMap, BothSidesNameTheCardsFields) {
    const Reg fields[] = {
        {"probe bit of the host control word", KX_HSTCTRL_PROBE, comm::kHostCtrlProbe, 0x1000},
        {"probe bit in the control register's high byte", KX_HSTCTRL_HI_PROBE,
         comm::kHostCtrlHighProbe, 0x10},
        {"step of the probe", KX_PROBE_STEP, comm::kProbeStep, 0x10},
        {"row control: pixel window closed (bit 6)", KX_ROW_CTRL_CLOSED, comm::kRowCtrlClosed,
         0x40},
        {"frame row register: line shift", KX_FRAME_ROW_SHIFT, comm::kFrameRowShift, 3},
    };
    for (const Reg& f : fields) {
        EXPECT_EQ(f.programs, f.card) << f.name << " (programs' side)";
        EXPECT_EQ(f.board, f.card) << f.name << " (board's side)";
    }
    EXPECT_EQ(KX_FRAME_ROW_STEP, 8);  // the frame row register steps 8 per line
    EXPECT_EQ(KX_TEST_VALUE, 0xF0);
    EXPECT_EQ(KX_STATUS_MAX, 1);
}

}  // namespace
