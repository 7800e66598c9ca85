// Which positions of the upper memory area the physical bus leaves alone. The board scan
// writes into every position it probes; on a real machine that must never reach memory
// the kernel lists as RAM or ROM, nor an option ROM. A position left alone is an empty
// slot: it reads 0xFF and swallows writes, so the scan passes over it as over a position
// without a board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iomem.h"

namespace bus {

// The 1 KB positions the board can sit at, linear 0xC0000 to 0xEFFFF.
inline constexpr uint32_t kUmaFirst = 0xC0000;
inline constexpr uint32_t kUmaEnd = 0xF0000;
inline constexpr uint32_t kPosition = 0x400;
inline constexpr uint32_t kPositions = (kUmaEnd - kUmaFirst) / kPosition;

class ScanGuard {
  public:
    // What a position is, once asked about.
    enum class Kind : uint8_t {
        Unasked,
        Free,       // the bus reaches it
        Listed,     // the listing names RAM or a ROM there
        Signature,  // it begins 55 AA, or lies in the option ROM of a position that does
        Unlisted,   // no listing says what is there, and the program scans
    };

    // phys_base: the physical address of linear address 0. scanning: the program looks for
    // the board (no address is configured), so positions are also checked for an option
    // ROM's signature, and without a listing none is reached.
    ScanGuard(uint64_t phys_base, bool scanning);

    // What the listing (at source) leaves alone; without a call nothing is listed.
    void listed(const std::vector<iomem::Range>& ranges, const std::string& source);
    // No listing could be read: why, for the line that says what the scan passed over.
    void unlisted(const std::string& why);

    // Whether the bus may reach position p (0 .. kPositions - 1). The first time a
    // position is asked about while scanning, its first three bytes are read at area +
    // p * kPosition, area being linear kUmaFirst; it is left alone when they begin an
    // option ROM, and so are the positions its length byte covers.
    bool free(uint32_t p, const uint8_t* area);
    // The same for an access the program makes: one kept from it is remembered as touched.
    bool reaches(uint32_t p, const uint8_t* area);

    Kind kind(uint32_t p) const { return kind_[p]; }
    // A position left alone that the program tried to reach.
    bool touched(uint32_t p) const { return touched_[p]; }
    // What the program tried to reach and was kept from, for the user: the physical
    // ranges and why, or an empty string when nothing.
    std::string passed_over() const;

  private:
    uint64_t base_;
    bool scanning_;
    std::string unlisted_why_;
    Kind kind_[kPositions] = {};
    bool touched_[kPositions] = {};
    std::string name_[kPositions];  // the listing's name of a Listed position
};

}  // namespace bus
