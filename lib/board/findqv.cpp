// Board discovery: scan the upper memory area for the board's communication area.
#include <cstdio>

#include "kx.h"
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
        const uint16_t ctrl = peekw(base + 0x31E);
        pokeb(base + 0x31F, static_cast<uint8_t>(peekb(base + 0x31F) | 0x10));
        const uint16_t a = peekw(base + 0x318);
        (void)peekw(base + 0x31C);  // the probe: on the board it advances 0x318 by 0x10
        found = peekw(base + 0x318) == static_cast<uint16_t>(a + 0x10);
        pokew(base + 0x31E, ctrl);
        if (!found) {
            base += 0x00400000UL;  // next 1 KB: segment + 0x40
        }
    }
    if (!found) {
        return 0;
    }
    hstadr = hstadrl = base + 0x318;
    hstadrh = base + 0x31A;
    hstctrl = base + 0x31E;
    hstdata = base + 0x31C;
    std::fprintf(stderr, "Base Address used: 0x%lx\n", static_cast<unsigned long>(base));
    return 1;
}
