/*
 * Implements the bus over two flat tables, bytes and write locks, both indexed by linear address.
 * An access through the bus appends its entry to the record before it touches a byte, while fill,
 * set and get go straight to the bytes, so a test can prepare and inspect memory without leaving
 * entries. Entries are kept only after start, until take or reset.
 */
#include "recording_bus.hpp"

#include <cstdio>
#include <vector>

#include "platform/bus_wait.h"
#include "platform/farmem.h"

namespace recbus {
namespace {

std::vector<uint8_t>& memory() {
    // The highest far address, FFFF:FFFF, is linear 0xFFFF0 + 0xFFFF = 0x10FFEF, so every result
    // of linear is a valid index.
    static std::vector<uint8_t> m(0x110000, 0xFF);
    return m;
}
std::vector<bool>& locked() {
    static std::vector<bool> l(0x110000, false);
    return l;
}
std::string record;
bool recording = false;
bool echo = false;

// Different far addresses can share a byte and its lock: C040:0000 and C000:0400 both give
// 0xC0400.
uint32_t linear(uint32_t addr) {
    return ((addr >> 16) << 4) + (addr & 0xFFFF);
}

// A negative value marks a read, whose entry carries no data because it is written before the byte
// is fetched.
void note(const char* kind, uint32_t addr, int value, int digits) {
    if (!recording) {
        return;
    }
    char text[32];
    if (value < 0) {
        std::snprintf(text, sizeof text, "%s %04X:%04X ", kind, addr >> 16, addr & 0xFFFF);
    } else {
        std::snprintf(text, sizeof text, "%s %04X:%04X=%0*X ", kind, addr >> 16, addr & 0xFFFF,
                      digits, value);
    }
    record += text;
    if (echo) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

}  // namespace

void fill(uint32_t addr, uint32_t length, uint8_t value) {
    const uint32_t start = linear(addr);
    for (uint32_t i = 0; i < length; ++i) {
        memory()[start + i] = value;
    }
}
void set(uint32_t addr, uint8_t value) {
    memory()[linear(addr)] = value;
}
uint8_t get(uint32_t addr) {
    return memory()[linear(addr)];
}
void reset() {
    memory().assign(memory().size(), 0xFF);
    locked().assign(locked().size(), false);
    record.clear();
    recording = false;
    echo = false;
}
void read_only(uint32_t addr) {
    locked()[linear(addr)] = true;
}

void start(bool to_stderr) {
    record.clear();
    recording = true;
    echo = to_stderr;
}

std::string take() {
    recording = false;
    return std::move(record);
}

}  // namespace recbus

using namespace recbus;

// No quick path: every byte access comes out of line, to be recorded.
uint32_t bus::no_sleeper = 0;
bus::Quick bus::last;
uint32_t bus::reads_left = bus::kReadsPerLook;
volatile sig_atomic_t bus::truncated = 0;
void bus::watch_look() {}

// Nothing here sleeps: a wait asks again and again, each ask recorded.
void bus::wake_board() {}
void bus_wait(bus_done done, uintptr_t arg, const char*) {
    while (done(arg) == 0) {
    }
}

uint8_t bus::peekb_slow(uint32_t addr) {
    note("rb", addr, -1, 0);
    return get(addr);
}

void bus::pokeb_slow(uint32_t addr, uint8_t value) {
    note("wb", addr, value, 2);
    // The entry is already made, so a write to a locked address still shows in the record.
    if (!locked()[linear(addr)]) {
        set(addr, value);
    }
}

uint16_t peekw(uint32_t addr) {
    note("rw", addr, -1, 0);
    // Using get rather than the byte access keeps a word to one entry. Bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(get(addr) | get(addr + 1) << 8);
}

void pokew(uint32_t addr, uint16_t value) {
    note("ww", addr, value, 4);
    set(addr, static_cast<uint8_t>(value));
    set(addr + 1, static_cast<uint8_t>(value >> 8));
}

void bus_reopen() {}
// Its memory is always there: never an empty bus.
const char* bus_why_empty(void) {
    return nullptr;
}
