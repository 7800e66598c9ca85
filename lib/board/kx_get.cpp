#include "kx.h"
#include "kx_fifo.h"

// Takes up to count bytes from the readback FIFO; never waits.
int16_t kx_get(unsigned char* buffer, uint16_t count) {
    return kx_take(KX_RB_RING, KX_RB_WP, KX_RB_RP, buffer, count);
}
