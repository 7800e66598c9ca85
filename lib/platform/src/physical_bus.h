// The physical bus, KXBUS=mem:PATH[@0xBASE]: the upper memory area of physical memory,
// linear 0xC0000 to 0xEFFFF, mapped from /dev/mem (a real card) or from a regular file
// laid out as physical memory (a stand-in, which kxboard --physical serves). Nothing is
// decoded here: the card's own hardware answers each access. Every byte access is one
// access of a byte, every word one access of 16 bits. The positions the scan must not
// write into are left alone (scan_guard.h).
#pragma once

#include <cstdint>
#include <string>

namespace bus::physical {

// Whether a KXBUS value names the physical bus.
bool named(const std::string& kxbus);

// Opens the bus that kxbus names; the bus state (bus_state.h) then holds the mapping.
// When it cannot, the bus is empty and why_empty() says why.
void open(const std::string& kxbus);
void close();

uint8_t peekb(uint32_t addr);
void pokeb(uint32_t addr, uint8_t value);
uint16_t peekw(uint32_t addr);
void pokew(uint32_t addr, uint16_t value);

// The segment (as a far address) of the last access that reached the area; false when
// none did.
bool last_segment(unsigned long& addr);

// One line for the user, without a line end: why the bus could not be opened, or what
// the program tried to reach and was kept from; null when neither.
const char* why_empty();

// How an open of the physical bus failed, as far as the line for the user tells it.
enum class Node { Missing, MemDevice, Regular, Link, Directory, OtherChar, Block, Fifo, Socket };
struct Failure {
    std::string path;
    bool mapping = false;  // the open succeeded and the mapping failed
    int err = 0;
    Node node = Node::Missing;
    std::string lockdown;     // the kernel's lockdown mode, "none" or empty when there is none
    bool privileged = false;  // root, or holding CAP_SYS_RAWIO
    uint64_t first = 0;       // the physical range a mapping asked for
    uint64_t last = 0;
};
// The line for a failure, after the program's name and ": ".
std::string refusal(const Failure& f);

}  // namespace bus::physical
