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
#include <csignal>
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

// Where the offsets below a board's window go, as this program last decoded it. The row
// control byte and the frame row register are the host's: the bus decodes them when the
// program writes them (and on any access below the window it cannot decide quickly), so
// that a pixel needs no decoding. The board stores a new value in its row-access flag
// each time it starts row access, which closes the window again; so what was decoded
// holds only while the flag still reads start. With the flag 0 (row access off) those
// offsets are the device's own memory: {0, mem} is always true.
struct Selected {
    uint32_t start = 0;         // the flag's value it was decoded under
    uint8_t* pixels = nullptr;  // what offset 0 reaches: the selected line, or mem
};

// What a device without a sleeping side points its board_sleeps at: always 0.
extern uint32_t no_sleeper;

struct Quick {
    // The far address of the device's first byte in its own segment (segment << 16): an
    // address in that segment is offset (addr ^ far) into it. The same bytes reached
    // through another segment go out of line.
    uint32_t far = 0;
    // Offsets below window are a board's pixel columns: while *window_on holds row.start
    // they reach row.pixels + offset; any other value goes out of line to be decoded. No
    // trap lies below the window.
    uint32_t window = 0;
    uint32_t* window_on = nullptr;
    Selected row;                  // bus::last's copy of *selected
    Selected* selected = nullptr;  // where the bus keeps the device's selection
    uint32_t length = 0;           // 0: no device; every access goes out of line
    uint8_t* mem = nullptr;
    // What the device decodes out of line: a read at read_trap, a write at an offset from
    // write_trap to write_trap + write_traps - 1.
    uint32_t read_trap = UINT32_MAX;
    uint32_t write_trap = UINT32_MAX;
    uint32_t write_traps = 0;
    uint32_t start = 0;  // linear address of the device's first byte
    // A board that sleeps (platform/bus_wait.h) is woken by a write at an offset from
    // wake_from up, its registers, once *board_sleeps says it sleeps.
    uint32_t wake_from = UINT32_MAX;
    uint32_t* board_sleeps = &no_sleeper;
};

inline constexpr uint32_t kReadsPerLook = 1u << 16;

extern Quick last;
extern uint32_t reads_left;  // until the next look; the quick path counts it down
// Set by the bus's SIGBUS handler when the image was truncated under the mapping: it
// then sends every access out of line (through last and reads_left), where the next read
// ends the program. A stretch, which holds copies of both, looks at it when it ends.
extern volatile sig_atomic_t truncated;
// Looks whether the board is still there, and ends the program with one line when not
// (bus_watch.cpp): every kReadsPerLook reads, from every wait, and at a stretch's end
// after a truncation.
void watch_look();

// The out-of-line path, with the far address.
uint8_t peekb_slow(uint32_t addr);
void pokeb_slow(uint32_t addr, uint8_t value);
// Wakes the board of bus::last, which said it sleeps (bus_wait.cpp).
void wake_board();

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

// The quick path over the description d: true when it served the access (a read's byte in
// v), false when the access must go out of line. reads counts down to the next look.
inline bool quick_peekb(const Quick& d, uint32_t& reads, uint32_t addr, uint8_t& v) {
    const uint32_t offset = addr ^ d.far;
    if (offset < d.window) {
        if (load32(d.window_on) == d.row.start) [[likely]] {
            v = load8(d.row.pixels + offset);
            return true;
        }
    } else if (offset < d.length && offset != d.read_trap && --reads != 0) {
        v = load8(d.mem + offset);
        return true;
    }
    return false;
}

inline bool quick_pokeb(const Quick& d, uint32_t addr, uint8_t value) {
    const uint32_t offset = addr ^ d.far;
    if (offset < d.window) {
        if (load32(d.window_on) == d.row.start) [[likely]] {
            store8(d.row.pixels + offset, value);
            return true;
        }
    } else if (offset < d.length && offset - d.write_trap >= d.write_traps) {
        store8(d.mem + offset, value);
        if (offset >= d.wake_from && load32(d.board_sleeps) != 0) [[unlikely]] {
            wake_board();
        }
        return true;
    }
    return false;
}

// A run of byte accesses that keeps bus::last and the read count in locals: through the
// globals, the compiler must read the description afresh after every acquire load (a
// FIFO byte's four accesses read it four times). Each access is the very one peekb or
// pokeb makes, in the same order, with the same ordering; what goes out of line gives the
// count back first and takes the description afresh after, as it may have changed. Only
// this program changes the description, out of line or in the SIGBUS handler (which the
// stretch looks for when it ends), so nothing else can make the copy stale. Anything else that
// reaches the bus while a Stretch lives (a wait, another routine) comes between give_back() and
// take().
class Stretch {
  public:
    Stretch() { take(); }
    ~Stretch() { give_back(); }
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;

    uint8_t peekb(uint32_t addr) {
        uint8_t v;
        if (quick_peekb(d_, reads_, addr, v)) [[likely]] {
            return v;
        }
        give_back();
        v = peekb_slow(addr);
        take();
        return v;
    }
    void pokeb(uint32_t addr, uint8_t value) {
        if (quick_pokeb(d_, addr, value)) [[likely]] {
            return;
        }
        give_back();
        pokeb_slow(addr, value);
        take();
    }
    // An image truncated under the stretch (its reads since then gave the empty slot's
    // 0xFF) ends the program here, before anything the stretch read leaves its routine.
    void give_back() {
        if (truncated != 0) [[unlikely]] {
            watch_look();
        }
        reads_left = reads_;
    }
    void take() {
        d_ = last;
        reads_ = reads_left;
    }

  private:
    Quick d_;
    uint32_t reads_ = 0;
};

}  // namespace bus

inline uint8_t peekb(uint32_t addr) {
    uint8_t v;
    if (bus::quick_peekb(bus::last, bus::reads_left, addr, v)) [[likely]] {
        return v;
    }
    return bus::peekb_slow(addr);
}

inline void pokeb(uint32_t addr, uint8_t value) {
    if (!bus::quick_pokeb(bus::last, addr, value)) [[unlikely]] {
        bus::pokeb_slow(addr, value);
    }
}

namespace bus {

// Stretch's interface over single accesses, for a routine that moves one byte, where
// copying the description would cost more than it saves.
struct Single {
    uint8_t peekb(uint32_t addr) { return ::peekb(addr); }
    void pokeb(uint32_t addr, uint8_t value) { ::pokeb(addr, value); }
    void give_back() {}
    void take() {}
};

}  // namespace bus
