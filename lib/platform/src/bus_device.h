// A device on the emulated bus, as the bus keeps it once the image is checked, and the
// read/write pair each kind of device answers with. The bus (farmem.cpp) maps the image,
// finds the device an address reaches and calls its pair; what a device does at the
// moment of an access is its own (board_device.cpp for the board).
#pragma once

#include <cstdint>

#include "platform/farmem.h"
#include "platform/machine_image.h"

namespace bus {

struct Device;

// size is 1 or 2. The bus asks for a word only at an even offset whose next byte is the
// device's too; anything else reaches the device as two bytes.
struct DeviceOps {
    uint16_t (*read)(const Device& d, uint32_t offset, unsigned size);
    void (*write)(const Device& d, uint32_t offset, uint16_t value, unsigned size);
};

// Where it lies and how much of it the quick path may do itself (bus::Quick,
// platform/farmem.h), and the read/write pair that does the rest.
struct Device : Quick {
    const DeviceOps* ops = nullptr;
    bool board = false;
    uint32_t* checks = nullptr;  // a board's count of test-byte writes, in the image
    // A board's frame buffer: line_count lines of window bytes each, line 0 first.
    uint8_t* lines = nullptr;
    uint32_t line_count = 0;
    // A board's device table entry in the image: its words to sleep on and wake by, and
    // where the board and the programs say on which processor they run
    // (platform/image_wake.h). Null on a bus whose board cannot wake anyone, where a
    // program waits by polling gently.
    kximage::Device* entry = nullptr;
};

// After a change of a device's *selected: bus::last's copy follows when it is that device.
void keep_selection(const Device& d);

// Plain memory.
void attach_ram(Device& d);
// A board: its frame buffer (width * height bytes) and its device table entry's
// row-access flag and check count, all checked to lie inside the image; selected is where
// the bus keeps what the program selected (bus::Selected).
void attach_board(Device& d, uint8_t* fb, uint32_t width, uint32_t height, uint32_t* row_access,
                  uint32_t* checks, Selected* selected);
// A board of the emulated bus: the sleep and wake words of its device table entry, which
// lies inside the image (bus_wait.cpp).
void attach_waits(Device& d, kximage::Device& entry);
// After a host write at an offset from d.wake_from up: wakes d's board if it sleeps.
void wake_device(const Device& d);

}  // namespace bus
