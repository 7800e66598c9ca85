// The kernel's map of physical memory, /proc/iomem: which ranges are RAM and which are
// ROM, so that the physical bus never writes there (physical_bus.cpp, scan_guard.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bus::iomem {

// One line of the listing: the physical bytes first to last, both inclusive, and the
// kernel's name for them.
struct Range {
    uint64_t first = 0;
    uint64_t last = 0;
    std::string name;
};

// Whether the kernel's name marks memory the bus must leave alone: "System RAM", or any
// ROM ("Video ROM", "Adapter ROM", "System ROM").
bool leave_alone(std::string_view name);

// The ranges of a listing that the bus leaves alone, at any depth of its nesting. False
// when the listing shows no addresses at all: the kernel shows them only to a reader with
// CAP_SYS_ADMIN and gives everyone else zeros, which locate nothing.
bool parse(std::string_view text, std::vector<Range>& out);

// Reads and parses the listing at path. False, with why set to what went wrong, when it
// cannot be read or locates nothing.
bool read(const std::string& path, std::vector<Range>& out, std::string& why);

}  // namespace bus::iomem
