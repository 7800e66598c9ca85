// A device on the emulated bus, as the bus keeps it once the image is checked, and the
// read/write pair each kind of device answers with. The bus (farmem.cpp) maps the image,
// finds the device an address reaches and calls its pair; what a device does at the
// moment of an access is its own (board_device.cpp for the board).
#pragma once

#include <atomic>
#include <cstdint>

namespace bus {

inline uint8_t load8(const uint8_t* p) {
    return std::atomic_ref<const uint8_t>(*p).load(std::memory_order_acquire);
}
inline void store8(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}
inline uint16_t load16(const uint8_t* p) {
    return std::atomic_ref<const uint16_t>(*reinterpret_cast<const uint16_t*>(p))
        .load(std::memory_order_acquire);
}
inline void store16(uint8_t* p, uint16_t v) {
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p)).store(v, std::memory_order_release);
}
inline uint32_t load32(const uint32_t* p) {
    return std::atomic_ref<const uint32_t>(*p).load(std::memory_order_acquire);
}

struct Device;

// size is 1 or 2. The bus asks for a word only at an even offset whose next byte is the
// device's too; anything else reaches the device as two bytes.
struct DeviceOps {
    uint16_t (*read)(const Device& d, uint32_t offset, unsigned size);
    void (*write)(const Device& d, uint32_t offset, uint16_t value, unsigned size);
};

inline constexpr uint32_t kNoOffset = UINT32_MAX;
inline constexpr uint32_t kNeverOn = 0;

struct Device {
    uint32_t start = 0;   // linear address of its first byte
    uint32_t length = 0;  // 0: no device
    uint8_t* mem = nullptr;
    const DeviceOps* ops = nullptr;
    // Where plain memory is not the whole story, so a byte access must ask ops: a read at
    // read_trap, a write at write_trap, and offsets below window while *window_on is
    // nonzero. Everything else is an acquire load or a release store of mem.
    uint32_t read_trap = kNoOffset;
    uint32_t write_trap = kNoOffset;
    uint32_t window = 0;
    const uint32_t* window_on = &kNeverOn;
    // A board's frame buffer, line 0 first, and its row-access flag and check count in
    // the image.
    uint8_t* fb = nullptr;
    uint32_t fb_width = 0;
    uint32_t fb_height = 0;
    uint32_t* row_access = nullptr;
    uint32_t* checks = nullptr;
};

// Whether a byte access at offset needs the device's own decoding.
inline bool traps(const Device& d, uint32_t offset, uint32_t trap) {
    return offset == trap || (offset < d.window && load32(d.window_on) != 0);
}

// Plain memory.
void attach_ram(Device& d);
// A board: its frame buffer (width * height bytes) and its device table entry's
// row-access flag and check count, all checked to lie inside the image.
void attach_board(Device& d, uint8_t* fb, uint32_t width, uint32_t height, uint32_t* row_access,
                  uint32_t* checks);

}  // namespace bus
