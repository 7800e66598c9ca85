// The command library: board commands in the ASCII form or the hex form, to the board's
// command FIFO or to a file. The output sink starts on the board, the command mode on
// the ASCII form; only kxca and kxcx change the mode.
#pragma once

#include <cstdint>

// Output sink: 0 selects the board (and runs kx_init), any other value is a file handle
// that stays the caller's.
void kxsink(int16_t handle);

// Emitters.
void kxchar(int16_t c);
void kxstr(const char* s);
void kxtstr(const char* s);

// Argument encoders: hex form and ASCII form.
void kxhbyte(int16_t v);
void kxhword(int16_t v);
void kxhreal(double x);
void kxaint(int16_t v);
void kxareal(double x);

// The commands, one encoder each.
void kxa(void);
void kxc(int16_t colour);
void kxca(void);
void kxci(double radius);
void kxcls(int16_t v);
void kxcx(void);
void kxdi(int16_t display);
void kxexp(int16_t v);
void kxf(int16_t v);
void kxlf(int16_t v);
void kxli(int16_t lut);
void kxm(double x, double y);
void kxmr(double x, double y);
void kxpf(int16_t fill);
void kxrf(void);
void kxrr(double x, double y);
void kxt(const char* text);
void kxtj(int16_t a, int16_t b);
void kxts(double size);
void kxvwp(int16_t x1, int16_t x2, int16_t y1, int16_t y2);
void kxw(int16_t v);
void kxwi(double x1, double x2, double y1, double y2);
