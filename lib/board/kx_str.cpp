#include "kx.h"
#include "kx_fifo.h"

// Sends a NUL-terminated string, without its NUL, into the command FIFO. The strings are
// short (a command's words), so they go singly.
void kx_str(const char* text) {
    uint8_t w = peekb(kx_addr + KX_CMD_WP);
    bus::Single s;
    for (; *text != '\0'; ++text) {
        kx_put(s, kx_addr, w, static_cast<uint8_t>(*text));
    }
}
