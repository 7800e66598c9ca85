#include "kx.h"
#include "kx_fifo.h"

// 1 when the board has taken every byte sent so far.
int16_t kx_empty(void) {
    const uint8_t r = peekb(kx_addr + KX_CMD_RP);
    const uint8_t w = peekb(kx_addr + KX_CMD_WP);
    return r == w ? 1 : 0;
}
