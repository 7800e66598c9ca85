// The FIFO steps the transfer routines share. They are inline, so that each routine's
// module stays whole by itself and a program links only the routines it calls.
#pragma once

#include <cstdint>

#include "kx.h"
#include "platform/farmem.h"

enum : uint16_t {
    KX_CMD_RING = 0x000,
    KX_RB_RING = 0x100,
    KX_ERR_RING = 0x200,
    KX_CMD_WP = 0x300,
    KX_CMD_RP = 0x301,
};

// One byte into the command FIFO at local index w: wait while the ring is full, store
// the byte, then advance the write pointer in the window.
inline void kx_put(uint8_t& w, uint8_t byte) {
    while (peekb(kx_addr + KX_CMD_RP) == static_cast<uint8_t>(w + 1)) {
    }
    pokeb(kx_addr + KX_CMD_RING + w, byte);
    pokeb(kx_addr + KX_CMD_WP, static_cast<uint8_t>(peekb(kx_addr + KX_CMD_WP) + 1));
    ++w;
}

// Up to count bytes from a board-to-host ring (its write pointer at 0x300 + ring / 0x80,
// its read pointer one above): copy each byte, then advance the read pointer.
inline int16_t kx_take(uint16_t ring, unsigned char* buffer, uint16_t count) {
    const uint16_t wp = static_cast<uint16_t>(0x300 + ring / 0x80);
    const uint16_t rp = static_cast<uint16_t>(wp + 1);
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
