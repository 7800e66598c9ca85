// Far memory: what the PC bus gave the programs. A far address is segment << 16 | offset;
// it reaches linear address segment * 16 + offset of the emulated upper memory area.
// An address where nothing is installed reads 0xFF (0xFFFF for a word) and swallows
// writes, as an empty slot on a PC bus does.
//
// Every access is atomic: loads acquire, stores release, so a byte stored before a FIFO
// pointer is advanced is seen by the other side before the pointer moves.
#pragma once

#include <cstdint>

uint8_t peekb(uint32_t addr);
void pokeb(uint32_t addr, uint8_t value);
uint16_t peekw(uint32_t addr);
void pokew(uint32_t addr, uint16_t value);

// Why the bus holds no device: one line for the user, without a line end, saying which
// image the bus looked for and what kept it from using it; null when the bus has a device.
// Opens the bus if no access has yet.
const char* bus_why_empty(void);

// Drops the current mapping; the next access maps the image named by KXBUS (or the
// default) anew. Tests use it to point the bus at an image of their own.
void bus_reopen();
