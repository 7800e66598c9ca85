#include "kx.h"
#include "kx_fifo.h"

// Sends a NUL-terminated string, without its NUL, into the command FIFO.
void kx_str(const char* text) {
    uint8_t w = peekb(kx_addr + KX_CMD_WP);
    for (; *text != '\0'; ++text) {
        kx_put(w, static_cast<uint8_t>(*text));
    }
}
