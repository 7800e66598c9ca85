// A stand-in for the emulated bus that records every access the board-access library
// makes, in order, so a test can see the sequence the hardware would see. It is linked
// instead of the platform's bus, into a test binary of its own.
#pragma once

#include <cstdint>
#include <string>

namespace recbus {

// Plain memory over the whole far address space (no device decoding); it starts as 0xFF,
// an empty bus. fill covers length bytes from addr's linear address on.
void fill(uint32_t addr, uint32_t length, uint8_t value);
void set(uint32_t addr, uint8_t value);
uint8_t get(uint32_t addr);
// Back to an empty bus everywhere: every byte 0xFF, every address writable, nothing
// recorded.
void reset();
// Writes to this address vanish from now on.
void read_only(uint32_t addr);

// The record: one entry per access, "rb C000:0306 " for a byte read, "wb ...=F0 " for a
// byte write, "rw"/"ww" for words. With to_stderr, each entry goes straight to standard
// error as well, so a death test sees the accesses made before the program ended.
void start(bool to_stderr = false);
std::string take();

}  // namespace recbus
