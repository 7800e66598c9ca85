#include "kx.h"
#include "kx_fifo.h"

// Sends a NUL-terminated string, without its NUL, into the command FIFO; each stretch of
// up to a ring's worth takes the bus's description once.
void kx_str(const char* text) {
    uint8_t w = peekb(kx_addr + KX_CMD_WP);
    while (*text != '\0') {
        bus::Stretch s;
        const uint32_t area = kx_addr;
        for (uint16_t n = 0; n < KX_STRETCH && *text != '\0'; ++n, ++text) {
            kx_put(s, area, w, static_cast<uint8_t>(*text));
        }
    }
}
