#include "kx.h"
#include "kx_fifo.h"

// Sends count bytes into the command FIFO, in order, waiting for room as needed.
void kx_buff(const char* bytes, uint16_t count) {
    uint8_t w = peekb(kx_addr + KX_CMD_WP);
    for (uint16_t i = 0; i < count; ++i) {
        kx_put(w, static_cast<uint8_t>(bytes[i]));
    }
}
