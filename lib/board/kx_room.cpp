#include "kx.h"
#include "kx_fifo.h"

// 1 when the command FIFO has room for the byte at local index w.
int kx_room(uintptr_t w) {
    return peekb(kx_addr + KX_CMD_RP) != static_cast<uint8_t>(w + 1) ? 1 : 0;
}
