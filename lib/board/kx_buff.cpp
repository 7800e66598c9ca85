#include "kx.h"
#include "kx_fifo.h"

// Sends count bytes into the command FIFO, in order, waiting for room as needed; each
// stretch of up to a ring's worth takes the bus's description once.
void kx_buff(const char* bytes, uint16_t count) {
    uint8_t w = peekb(kx_addr + KX_CMD_WP);
    for (uint16_t i = 0; i < count;) {
        bus::Stretch s;
        const uint32_t area = kx_addr;
        const uint16_t end = count - i > KX_STRETCH ? static_cast<uint16_t>(i + KX_STRETCH) : count;
        for (; i < end; ++i) {
            kx_put(s, area, w, static_cast<uint8_t>(bytes[i]));
        }
    }
}
