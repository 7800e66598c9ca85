#include "kx.h"
#include "kx_regs.h"
#include "platform/bus_wait.h"
#include "platform/farmem.h"

// Cold reset: raise the flag and wait, without a time limit, until the board clears it.
void kx_cold(void) {
    pokeb(kx_addr + KX_COLD, 1);
    bus_wait([](uintptr_t) { return peekb(kx_addr + KX_COLD) == 0 ? 1 : 0; }, 0,
             "to finish its cold reset");
}
