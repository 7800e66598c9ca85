// Board discovery: scan the upper memory area for the board's communication area.
#include <cstdio>

#include "kx.h"
#include "kx_regs.h"
#include "platform/farmem.h"

uint32_t base;
uint32_t hstadr;
uint32_t hstadrl;
uint32_t hstadrh;
uint32_t hstdata;
uint32_t hstctrl;

int16_t FindQv(void) {
    int16_t found = 0;
    base = 0xC0000000UL;
    while (base != 0xF0000000UL && !found) {
        const uint16_t ctrl = peekw(base + KX_HSTCTRL);
        pokeb(base + KX_HSTCTRL_HI,
              static_cast<uint8_t>(peekb(base + KX_HSTCTRL_HI) | KX_HSTCTRL_HI_PROBE));
        const uint16_t a = peekw(base + KX_HSTADR);
        (void)peekw(base + KX_HSTDATA);  // the probe: on the board it advances the address
        found = peekw(base + KX_HSTADR) == static_cast<uint16_t>(a + KX_PROBE_STEP);
        pokew(base + KX_HSTCTRL, ctrl);
        if (!found) {
            base += 0x00400000UL;  // next 1 KB: segment + 0x40
        }
    }
    if (!found) {
        return 0;
    }
    hstadr = hstadrl = base + KX_HSTADR;
    hstadrh = base + KX_HSTADRH;
    hstctrl = base + KX_HSTCTRL;
    hstdata = base + KX_HSTDATA;
    std::fprintf(stderr, "Base Address used: 0x%lx\n", static_cast<unsigned long>(base));
    return 1;
}
