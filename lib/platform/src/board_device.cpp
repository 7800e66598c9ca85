// What the board does in hardware at the moment of an access, and nothing else: the rest
// of the board is firmware that runs in kxboard and meets the programs only in the
// communication area.
//   - the probe rule: reading the host data register while the probe bit of the host
//     control register is set advances the host address register;
//   - row access and its pixel window: while row access is on and the window is open,
//     the host's accesses at pixel offsets reach the line the frame row register selects;
//   - the test-byte rule: writing the test byte ends row access and counts a check.
// Plain memory (RAM) is here too, for its read/write pair.
#include <atomic>
#include <cstddef>

#include "bus_device.h"
#include "platform/machine_image.h"

namespace bus {
namespace {

namespace comm = kximage::comm;

uint16_t ram_read(const Device& d, uint32_t offset, unsigned size) {
    return size == 2 ? load16(d.mem + offset) : load8(d.mem + offset);
}

void ram_write(const Device& d, uint32_t offset, uint16_t value, unsigned size) {
    if (size == 2) {
        store16(d.mem + offset, value);
    } else {
        store8(d.mem + offset, static_cast<uint8_t>(value));
    }
}

const DeviceOps kRamOps = {ram_read, ram_write};

uint8_t nowhere;  // what a pixel of a line past the last is: it reads 0xFF

// Decodes from the registers as they are now where the offsets below the window go: the
// selected line; null while they are the area's own (row access off, or the window
// closed); &nowhere for a line past the last. Keeps it for the quick path (bus::Selected)
// as what holds while the flag keeps the value read here; a line past the last is left
// to this decoding at every access.
uint8_t* decode_window(const Device& d) {
    // The board sets the closing bit before it stores the flag's new value: a flag read
    // here with acquire is never older than the bit read after it.
    const uint32_t on = load32(d.window_on);
    Selected s{0, d.mem};
    uint8_t* line = nullptr;
    if (on != 0) {
        if ((load8(d.mem + comm::kRowCtrl) & comm::kRowCtrlClosed) != 0) {
            s = {on, d.mem};
        } else if (const uint32_t n = load16(d.mem + comm::kFrameRow) >> comm::kFrameRowShift;
                   n < d.line_count) {
            line = d.lines + static_cast<size_t>(n) * d.window;
            s = {on, line};
        } else {
            line = &nowhere;
        }
    }
    *d.selected = s;
    keep_selection(d);
    return line;
}

// Row access: the pixel at this window offset of the selected line, or null when row
// access is off, the window is closed or the offset is no pixel column.
uint8_t* pixel(const Device& d, uint32_t offset) {
    if (offset >= d.window) {
        return nullptr;
    }
    uint8_t* line = decode_window(d);
    if (line == &nowhere) {
        nowhere = 0xFF;
        return &nowhere;
    }
    return line == nullptr ? nullptr : line + offset;
}

// The probe rule, on a read of the host data register.
void on_read(const Device& d, uint32_t offset) {
    if (offset == comm::kHostData &&
        (load8(d.mem + comm::kHostCtrlHigh) & comm::kHostCtrlHighProbe) != 0) {
        std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(d.mem + comm::kHostAddr))
            .fetch_add(comm::kProbeStep, std::memory_order_acq_rel);
    }
}

// The test-byte rule, before the write.
void on_write(const Device& d, uint32_t offset) {
    if (offset == comm::kTestByte) {
        std::atomic_ref<uint32_t>(*d.window_on).store(0, std::memory_order_release);
        store8(d.mem + comm::kRowReady, 0);
        std::atomic_ref<uint32_t>(*d.checks).fetch_add(1, std::memory_order_acq_rel);
    }
}

// After a write of the frame row register, the row control byte or the test byte, the
// window is decoded afresh; a board that sleeps is woken by any register's write.
void after_write(const Device& d, uint32_t offset, unsigned size) {
    if ((offset + size > comm::kFrameRow && offset <= comm::kRowCtrl) ||
        offset == comm::kTestByte) {
        decode_window(d);
    }
    if (offset >= d.wake_from && load32(d.board_sleeps) != 0) {
        wake_device(d);
    }
}

uint16_t board_read(const Device& d, uint32_t offset, unsigned size) {
    if (size == 2) {
        if (pixel(d, offset) != nullptr) {
            return static_cast<uint16_t>(board_read(d, offset, 1) | board_read(d, offset + 1, 1)
                                                                        << 8);
        }
        on_read(d, offset);
        return load16(d.mem + offset);
    }
    if (const uint8_t* px = pixel(d, offset)) {
        return load8(px);
    }
    on_read(d, offset);
    return load8(d.mem + offset);
}

void board_write(const Device& d, uint32_t offset, uint16_t value, unsigned size) {
    if (size == 2) {
        if (pixel(d, offset) != nullptr) {
            board_write(d, offset, static_cast<uint8_t>(value), 1);
            board_write(d, offset + 1, static_cast<uint8_t>(value >> 8), 1);
            return;
        }
        on_write(d, offset);
        store16(d.mem + offset, value);
        after_write(d, offset, size);
        return;
    }
    if (uint8_t* px = pixel(d, offset)) {
        store8(px, static_cast<uint8_t>(value));
        return;
    }
    on_write(d, offset);
    store8(d.mem + offset, static_cast<uint8_t>(value));
    after_write(d, offset, size);
}

const DeviceOps kBoardOps = {board_read, board_write};

}  // namespace

void attach_ram(Device& d) {
    d.ops = &kRamOps;
}

void attach_board(Device& d, uint8_t* fb, uint32_t width, uint32_t height, uint32_t* row_access,
                  uint32_t* checks, Selected* selected) {
    d.ops = &kBoardOps;
    d.board = true;
    d.checks = checks;
    // The quick path takes every offset below the window for a pixel or plain memory.
    static_assert(comm::kHostData >= kximage::kMaxPixelWindow &&
                  comm::kFrameRow >= kximage::kMaxPixelWindow);
    d.read_trap = comm::kHostData;
    // The row-access registers and the test byte: what the window shows is decoded when
    // they are written.
    static_assert(comm::kFrameRow < comm::kRowCtrl && comm::kRowCtrl < comm::kTestByte);
    d.write_trap = comm::kFrameRow;
    d.write_traps = comm::kTestByte - comm::kFrameRow + 1;
    d.window = width;
    d.window_on = row_access;
    *selected = Selected{0, d.mem};
    d.selected = selected;
    d.row = *selected;
    d.lines = fb;
    d.line_count = height;
}

}  // namespace bus
