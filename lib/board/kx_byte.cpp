#include "kx.h"
#include "kx_fifo.h"

// Sends the low 8 bits of byte into the command FIFO.
void kx_byte(int16_t byte) {
    uint8_t w = peekb(kx_addr + KX_CMD_WP);
    bus::Single s;
    kx_put(s, kx_addr, w, static_cast<uint8_t>(byte));
}
