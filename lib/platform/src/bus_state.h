// What the bus keeps about the image it mapped: shared by the access path (farmem.cpp)
// and the watch for a board that goes away (bus_watch.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bus_device.h"
#include "platform/machine_image.h"

namespace bus {

struct State {
    bool opened = false;
    bool physical = false;     // KXBUS=mem:..., physical_bus.cpp's; else the image
    uint8_t* image = nullptr;  // the mapping, size bytes
    size_t size = 0;
    uint32_t count = 0;
    Device devices[kximage::kMaxDevices];
    Selected selected[kximage::kMaxDevices];  // each board's, where its Device points
    int last = -1;                            // the device bus::last copies
    std::string why;                          // why the bus is empty, when it is
    // The image as it was mapped: where, which file, whose.
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0;
    int fd = -1;  // the image kept open: its kxboard's lock and its size are asked there
};

extern State state;

// The far address of the board the program last reached, for the lines that name it;
// false when it reached none.
bool board_address(unsigned long& addr);

// Starts watching the image just mapped (state.image): a shrunken file no longer kills
// the program with SIGBUS.
void watch_start();
// watch_look (platform/farmem.h): every kReadsPerLook reads, and from every wait.

}  // namespace bus
