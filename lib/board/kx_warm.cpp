#include "kx.h"
#include "kx_regs.h"
#include "platform/bus_wait.h"
#include "platform/farmem.h"

// Warm reset: raise the flag and wait, without a time limit, until the board clears it.
void kx_warm(void) {
    pokeb(kx_addr + KX_WARM, 1);
    bus_wait([](uintptr_t) { return peekb(kx_addr + KX_WARM) == 0 ? 1 : 0; }, 0,
             "to finish its warm reset");
}
