#include "kx.h"
#include "kx_fifo.h"

// Takes up to count bytes from the error FIFO; never waits.
int16_t kx_gerr(unsigned char* buffer, uint16_t count) {
    return kx_take(KX_ERR_RING, KX_ERR_WP, KX_ERR_RP, buffer, count);
}
