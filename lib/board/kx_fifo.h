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

// The most bytes a stretch of the bus (bus::Stretch) carries: a ring's worth.
inline constexpr uint16_t KX_STRETCH = 255;

// One byte into the command FIFO of the area at local index w, through s (bus::Stretch or
// bus::Single): wait while the ring is full, store the byte, then advance the write
// pointer in the window.
template <class Bus>
inline void kx_put(Bus& s, uint32_t area, uint8_t& w, uint8_t byte) {
    if (s.peekb(area + KX_CMD_RP) == static_cast<uint8_t>(w + 1)) [[unlikely]] {
        s.give_back();
        bus_wait(kx_room, w, "to take more commands");
        s.take();
    }
    s.pokeb(area + KX_CMD_RING + w, byte);
    s.pokeb(area + KX_CMD_WP, static_cast<uint8_t>(s.peekb(area + KX_CMD_WP) + 1));
    ++w;
}

// Up to count bytes from a board-to-host ring through s, given its write pointer wp (the
// board's) and read pointer rp (ours): copy each byte, then advance the read pointer.
template <class Bus>
inline int16_t kx_take(Bus& s, uint16_t ring, uint16_t wp, uint16_t rp, unsigned char* buffer,
                       uint16_t count) {
    const uint32_t area = kx_addr;
    uint8_t r = s.peekb(area + rp);
    uint16_t n = 0;
    while (n < count) {
        if (s.peekb(area + wp) == r) {
            break;
        }
        buffer[n++] = s.peekb(area + ring + r);
        s.pokeb(area + rp, static_cast<uint8_t>(s.peekb(area + rp) + 1));
        ++r;
    }
    return static_cast<int16_t>(n);
}

// A byte at a time (the report pollers) singly, more in a stretch.
inline int16_t kx_take(uint16_t ring, uint16_t wp, uint16_t rp, unsigned char* buffer,
                       uint16_t count) {
    if (count <= 1) {
        bus::Single s;
        return kx_take(s, ring, wp, rp, buffer, count);
    }
    bus::Stretch s;
    return kx_take(s, ring, wp, rp, buffer, count);
}
