// The board's communication area as the programs see it: every register and field they
// touch, named once. Offsets count from the start of the 1 KB window (kx_addr); a word is
// 16 bits, low byte first. Each pointer and flag has one writer, noted beside it.
#pragma once

#include <cstdint>

// The three rings, 256 bytes each, and their 8-bit pointers.
inline constexpr uint16_t KX_CMD_RING = 0x000;  // command FIFO: host to board
inline constexpr uint16_t KX_RB_RING = 0x100;   // readback FIFO: board to host
inline constexpr uint16_t KX_ERR_RING = 0x200;  // error FIFO: board to host
inline constexpr uint16_t KX_CMD_WP = 0x300;    // command write pointer: the host's
inline constexpr uint16_t KX_CMD_RP = 0x301;    // command read pointer: the board's
inline constexpr uint16_t KX_RB_WP = 0x302;     // readback write pointer: the board's
inline constexpr uint16_t KX_RB_RP = 0x303;     // readback read pointer: the host's
inline constexpr uint16_t KX_ERR_WP = 0x304;    // error write pointer: the board's
inline constexpr uint16_t KX_ERR_RP = 0x305;    // error read pointer: the host's

// Reset flags: the host writes 1, the board clears the flag when that reset is done.
inline constexpr uint16_t KX_COLD = 0x306;
inline constexpr uint16_t KX_WARM = 0x307;
// Error-report enable: 1 while the board is to report errors into the error FIFO.
inline constexpr uint16_t KX_ERR_ENABLE = 0x308;

// Status bytes, each 0 or 1 on a working board; the check tests them in this order.
inline constexpr uint16_t KX_STATUS1 = 0x30D;
inline constexpr uint16_t KX_STATUS0 = 0x30B;
inline constexpr uint16_t KX_STATUS2 = 0x30E;
inline constexpr uint8_t KX_STATUS_MAX = 1;

// Row-access ready byte: the board sets it to 1 once row access may begin.
inline constexpr uint16_t KX_ROW_READY = 0x317;

// Host interface registers, all words. The probe rule: while KX_HSTCTRL_PROBE is set, a
// read of the data register adds KX_PROBE_STEP to the address register's low word.
inline constexpr uint16_t KX_HSTADR = 0x318;   // host address register, low word
inline constexpr uint16_t KX_HSTADRH = 0x31A;  // its high word
inline constexpr uint16_t KX_HSTDATA = 0x31C;  // host data register
inline constexpr uint16_t KX_HSTCTRL = 0x31E;  // host control register
inline constexpr uint16_t KX_HSTCTRL_PROBE = 1u << 12;
// The control register's high byte, through which the programs set the probe bit.
inline constexpr uint16_t KX_HSTCTRL_HI = KX_HSTCTRL + 1;
inline constexpr uint8_t KX_HSTCTRL_HI_PROBE = KX_HSTCTRL_PROBE >> 8;
inline constexpr uint16_t KX_PROBE_STEP = 0x10;

// Row access: the selected line's pixels are at offsets 0 to KX_PIXEL_WINDOW_END - 1 of
// the window, over the rings; the registers from there on stay registers.
inline constexpr uint16_t KX_PIXEL_WINDOW_END = 0x300;
static_assert(KX_PIXEL_WINDOW_END <= KX_CMD_WP, "no pixel offset reaches a register");
// The frame row register holds the selected line shifted left by
// KX_FRAME_ROW_SHIFT; the pixel window stays closed while KX_ROW_CTRL_CLOSED is set.
inline constexpr uint16_t KX_FRAME_ROW = 0x3AC;
inline constexpr unsigned KX_FRAME_ROW_SHIFT = 3;
inline constexpr uint16_t KX_FRAME_ROW_STEP = 1u << KX_FRAME_ROW_SHIFT;  // one line
inline constexpr uint16_t KX_ROW_CTRL = 0x3AE;
inline constexpr uint8_t KX_ROW_CTRL_CLOSED = 1u << 6;

// Test byte: the board reads back what the host wrote; the check writes KX_TEST_VALUE.
inline constexpr uint16_t KX_TEST = 0x3FE;
inline constexpr uint8_t KX_TEST_VALUE = 0xF0;
