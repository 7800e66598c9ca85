// The board-access library: finding, checking and resetting the KX-2400, and moving
// bytes through its three FIFOs. Each routine lives in a module of its own, so a
// program links only what it calls. Failures end the program with exit status -1.
#pragma once

#include <cstdint>

// Far addresses (segment << 16 | offset); all zero at program start.
extern uint32_t base;     // communication area, found or configured
extern uint32_t hstadr;   // host address register (KX_HSTADR, kx_regs.h)
extern uint32_t hstadrl;  // its low word (KX_HSTADR)
extern uint32_t hstadrh;  // its high word (KX_HSTADRH)
extern uint32_t hstdata;  // host data register (KX_HSTDATA)
extern uint32_t hstctrl;  // host control register (KX_HSTCTRL)
extern uint32_t kx_addr;  // the communication area every routine works on

int16_t FindQv(void);
int16_t kx_init(void);
void kx_chk(void);
[[noreturn]] void kx_chkfail(void);
void kx_err(int16_t flag);
void kx_cold(void);
void kx_warm(void);

void kx_buff(const char* bytes, uint16_t count);
void kx_str(const char* text);
void kx_byte(int16_t byte);
int16_t kx_get(unsigned char* buffer, uint16_t count);
int16_t kx_gerr(unsigned char* buffer, uint16_t count);
int16_t kx_empty(void);
