// Far memory: what the PC bus gave the programs. A far address is segment << 16 | offset;
// it reaches linear address segment * 16 + offset of the emulated upper memory area.
// An address where nothing is installed reads 0xFF (0xFFFF for a word) and swallows
// writes, as an empty slot on a PC bus does.
//
// Every access is atomic: loads acquire, stores release, so a byte stored before a FIFO
// pointer is advanced is seen by the other side before the pointer moves.
//
// The bus can vanish, which a PC's never does: kxboard ends, or its image is removed,
// replaced or truncated. The bus looks for that now and then while a program reads (every
// bus::kReadsPerLook reads, at most a few times a second) and then ends the program with
// one line and exit status -1.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// peekb and pokeb are inline, below.
uint16_t peekw(uint32_t addr);
void pokew(uint32_t addr, uint16_t value);

// Why the bus holds no device: one line for the user, without a line end, saying which
// image the bus looked for and what kept it from using it; null when the bus has a device.
// Opens the bus if no access has yet.
const char* bus_why_empty(void);

// Drops the current mapping; the next access maps the image named by KXBUS (or the
// default) anew. Tests use it to point the bus at an image of their own.
void bus_reopen();

// The byte accesses' quick path, inline so that a FIFO byte or a pixel costs no call: the
// device the last access reached, described well enough that most accesses to it need
// nothing else. The rest, and every look whether the board is still there, goes out of
// line. Loads acquire and stores release here too.
namespace bus {

struct Quick {
    uint32_t start = 0;   // linear address of the device's first byte
    uint32_t length = 0;  // 0: no device; every access goes out of line
    uint8_t* mem = nullptr;
    // Offsets the device decodes out of line: a read at read_trap, a write at write_trap.
    uint32_t read_trap = UINT32_MAX;
    uint32_t write_trap = UINT32_MAX;
    // A window onto lines of other memory (a board's frame buffer, in row access). While
    // *window_on is nonzero and the gate byte has no gate_shut bit set, offsets below
    // window reach line (*select >> select_shift) of lines, line_count lines of window
    // bytes each; a line past the last reads 0xFF and swallows writes. Otherwise, and
    // from window up, the offsets are mem's.
    uint32_t window = 0;
    uint32_t* window_on = nullptr;
    uint8_t* gate = nullptr;
    uint8_t gate_shut = 0;
    uint8_t* select = nullptr;  // a word
    unsigned select_shift = 0;
    uint8_t* lines = nullptr;
    uint32_t line_count = 0;
};

inline constexpr uint32_t kReadsPerLook = 1u << 16;

extern Quick last;
extern uint32_t reads_left;  // until the next look; the quick path counts it down

// The out-of-line path, with the far address.
uint8_t peekb_slow(uint32_t addr);
void pokeb_slow(uint32_t addr, uint8_t value);

inline uint8_t load8(const uint8_t* p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_acquire);
}
inline void store8(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}
inline uint16_t load16(const uint8_t* p) {
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(p)))
        .load(std::memory_order_acquire);
}
inline void store16(uint8_t* p, uint16_t v) {
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p)).store(v, std::memory_order_release);
}
inline uint32_t load32(const uint32_t* p) {
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(p)).load(std::memory_order_acquire);
}

inline uint32_t linear_of(uint32_t addr) {
    return ((addr >> 16) << 4) + (addr & 0xFFFF);
}

inline uint8_t nowhere;  // where a line past the last is reached

// The byte a window offset reaches while the window is open; null when it is shut or the
// offset lies outside it, and the offset is then the device's own memory.
inline uint8_t* window_byte(const Quick& q, uint32_t offset) {
    if (offset >= q.window || load32(q.window_on) == 0) [[likely]] {
        return nullptr;
    }
    if ((load8(q.gate) & q.gate_shut) != 0) {
        return nullptr;
    }
    const uint32_t line = load16(q.select) >> q.select_shift;
    if (line >= q.line_count) [[unlikely]] {
        nowhere = 0xFF;
        return &nowhere;
    }
    return q.lines + static_cast<size_t>(line) * q.window + offset;
}

}  // namespace bus

// Each reads what it needs of bus::last before its first atomic load, after which the
// compiler must read globals afresh.
inline uint8_t peekb(uint32_t addr) {
    const uint32_t offset = bus::linear_of(addr) - bus::last.start;
    if (offset < bus::last.length) [[likely]] {
        const uint8_t* mem = bus::last.mem + offset;
        const bool trap = offset == bus::last.read_trap;
        if (const uint8_t* px = bus::window_byte(bus::last, offset)) [[unlikely]] {
            return bus::load8(px);
        }
        if (!trap && --bus::reads_left != 0) [[likely]] {
            return bus::load8(mem);
        }
    }
    return bus::peekb_slow(addr);
}

inline void pokeb(uint32_t addr, uint8_t value) {
    const uint32_t offset = bus::linear_of(addr) - bus::last.start;
    if (offset < bus::last.length) [[likely]] {
        uint8_t* mem = bus::last.mem + offset;
        const bool trap = offset == bus::last.write_trap;
        if (uint8_t* px = bus::window_byte(bus::last, offset)) [[unlikely]] {
            bus::store8(px, value);
            return;
        }
        if (!trap) [[likely]] {
            bus::store8(mem, value);
            return;
        }
    }
    bus::pokeb_slow(addr, value);
}
