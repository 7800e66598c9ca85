// The FIFO steps the transfer routines share. They are inline, so that each routine's
// module stays whole by itself and a program links only the routines it calls.
#pragma once

#include <cstdint>

#include "kx.h"
#include "kx_regs.h"
#include "platform/bus_wait.h"
#include "platform/farmem.h"

// Room in the command FIFO for the byte at local index w (arg).
int kx_room(uintptr_t w);

// One byte into the command FIFO at local index w: wait while the ring is full, store
// the byte, then advance the write pointer in the window.
inline void kx_put(uint8_t& w, uint8_t byte) {
    if (peekb(kx_addr + KX_CMD_RP) == static_cast<uint8_t>(w + 1)) [[unlikely]] {
        bus_wait(kx_room, w, "to take more commands");
    }
    pokeb(kx_addr + KX_CMD_RING + w, byte);
    pokeb(kx_addr + KX_CMD_WP, static_cast<uint8_t>(peekb(kx_addr + KX_CMD_WP) + 1));
    ++w;
}

// Up to count bytes from a board-to-host ring, given its write pointer wp (the board's)
// and read pointer rp (ours): copy each byte, then advance the read pointer.
inline int16_t kx_take(uint16_t ring, uint16_t wp, uint16_t rp, unsigned char* buffer,
                       uint16_t count) {
    uint8_t r = peekb(kx_addr + rp);
    uint16_t n = 0;
    while (n < count) {
        if (peekb(kx_addr + wp) == r) {
            break;
        }
        buffer[n++] = peekb(kx_addr + ring + r);
        pokeb(kx_addr + rp, static_cast<uint8_t>(peekb(kx_addr + rp) + 1));
        ++r;
    }
    return static_cast<int16_t>(n);
}
