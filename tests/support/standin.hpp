// Stand-ins for physical memory: files laid out as the first megabyte of a PC's memory,
// which KXBUS=mem:PATH maps as the physical bus maps /dev/mem. Free of GoogleTest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

inline constexpr uint32_t kStandInSize = 0x100000;

// What a stand-in holds: fill everywhere, then each marked position's first bytes.
struct StandInContents {
    uint8_t fill = 0x00;
    // Linear addresses that begin an option ROM (55 AA, then the length in 512-byte blocks).
    std::vector<std::pair<uint32_t, uint8_t>> roms;
    // The lines of its listing of RAM and ROM, in the kernel's form (PATH.iomem); none when
    // empty.
    std::string listing;
};

// Writes a stand-in (mode 0600) at a fresh scratch path and returns the path.
std::string make_standin(const StandInContents& contents);

}  // namespace kxtest
