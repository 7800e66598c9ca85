// Row access: the host selects one frame-buffer line at a time through the frame row
// register and reaches its pixels as bytes of the board's address window.
#include "kx.h"
#include "kx_regs.h"
#include "kxcmd.h"
#include "pic.h"
#include "platform/bus_wait.h"
#include "platform/farmem.h"

uint32_t fb_ptr;

void fb_open(int x1, int y2) {
    kxhbyte(0xDD);
    kxhbyte(0x10);
    // The board starts row access only once it has carried out everything before.
    bus_wait(
        [](uintptr_t) { return peekb(kx_addr + KX_CMD_WP) == peekb(kx_addr + KX_CMD_RP) ? 1 : 0; },
        0, "to carry out the commands before row access");
    bus_wait([](uintptr_t) { return peekb(kx_addr + KX_ROW_READY) == 1 ? 1 : 0; }, 0,
             "to start row access");
    pokeb(kx_addr + KX_ROW_CTRL,
          static_cast<uint8_t>(peekb(kx_addr + KX_ROW_CTRL) & ~KX_ROW_CTRL_CLOSED));
    pokew(kx_addr + KX_FRAME_ROW, static_cast<uint16_t>(y2 << KX_FRAME_ROW_SHIFT));
    // Only the offset part moves: the segment stays the board's.
    fb_ptr = (base & 0xFFFF0000u) | ((base + static_cast<uint32_t>(x1)) & 0xFFFFu);
}

void fb_next(void) {
    pokew(kx_addr + KX_FRAME_ROW,
          static_cast<uint16_t>(peekw(kx_addr + KX_FRAME_ROW) - KX_FRAME_ROW_STEP));
}
