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

// Row access: the pixel at this window offset of the line the frame row register
// selects, or null when row access is off, the window is closed or the offset is no
// pixel column. The quick path in platform/farmem.h does the same, from what
// attach_board sets up.
uint8_t* pixel(const Device& d, uint32_t offset) {
    return window_byte(d, offset);
}

// The probe rule, on a read of the host data register.
void on_read(const Device& d, uint32_t offset) {
    if (offset == comm::kHostData &&
        (load8(d.mem + comm::kHostCtrlHigh) & comm::kHostCtrlHighProbe) != 0) {
        std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(d.mem + comm::kHostAddr))
            .fetch_add(comm::kProbeStep, std::memory_order_acq_rel);
    }
}

// The test-byte rule.
void on_write(const Device& d, uint32_t offset) {
    if (offset == comm::kTestByte) {
        std::atomic_ref<uint32_t>(*d.window_on).store(0, std::memory_order_release);
        store8(d.mem + comm::kRowReady, 0);
        std::atomic_ref<uint32_t>(*d.checks).fetch_add(1, std::memory_order_acq_rel);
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
        return;
    }
    if (uint8_t* px = pixel(d, offset)) {
        store8(px, static_cast<uint8_t>(value));
        return;
    }
    on_write(d, offset);
    store8(d.mem + offset, static_cast<uint8_t>(value));
}

const DeviceOps kBoardOps = {board_read, board_write};

}  // namespace

void attach_ram(Device& d) {
    d.ops = &kRamOps;
}

void attach_board(Device& d, uint8_t* fb, uint32_t width, uint32_t height, uint32_t* row_access,
                  uint32_t* checks) {
    d.ops = &kBoardOps;
    d.board = true;
    d.checks = checks;
    d.read_trap = comm::kHostData;
    d.write_trap = comm::kTestByte;
    d.window = width;
    d.window_on = row_access;
    d.gate = d.mem + comm::kRowCtrl;
    d.gate_shut = comm::kRowCtrlClosed;
    d.select = d.mem + comm::kFrameRow;
    d.select_shift = comm::kFrameRowShift;
    d.lines = fb;
    d.line_count = height;
}

}  // namespace bus
