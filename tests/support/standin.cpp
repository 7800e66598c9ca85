/*
 * Builds the file in memory, then writes it under a numbered name in one folder shared by all
 * calls in the process.
 */
#include "standin.hpp"

#include <sys/stat.h>

#include <string>

#include "scratch.hpp"

namespace kxtest {

std::string make_standin(const StandInContents& contents) {
    static ScratchDir dir;
    static int n = 0;
    std::string bytes(kStandInSize, static_cast<char>(contents.fill));
    for (const auto& [at, blocks] : contents.roms) {
        // Positions are not checked, so at + 2 must stay below kStandInSize. A blocks value of 32
        // declares 16 KB.
        bytes[at] = static_cast<char>(0x55);
        bytes[at + 1] = static_cast<char>(0xAA);
        bytes[at + 2] = static_cast<char>(blocks);
    }
    const std::string name = "standin-" + std::to_string(++n);
    const std::string path = dir.write(name, bytes);
    ::chmod(path.c_str(), 0600);
    if (!contents.listing.empty()) {
        dir.write(name + ".iomem", contents.listing);
    }
    return path;
}

}  // namespace kxtest
