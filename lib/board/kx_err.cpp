#include "kx.h"
#include "kx_regs.h"
#include "platform/farmem.h"

// Switches the board's error reports on (flag 1) or off (flag 0).
void kx_err(int16_t flag) {
    pokeb(kx_addr + KX_ERR_ENABLE, static_cast<uint8_t>(flag & 1));
}
