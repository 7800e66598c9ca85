/*
 * Keeps one kind per 1 KB position and settles it lazily. listed and unlisted mark positions from
 * the kernel's listing and belong before the first access, because free turns an Unasked position
 * into Free or Signature and unlisted changes Unasked ones only. reaches asks free and records
 * refusals in touched_, from which passed_over builds its text.
 */
#include "scan_guard.h"

#include <cstdio>

#include "platform/farmem.h"

namespace bus {

namespace {

constexpr uint8_t kRomSignature[2] = {0x55, 0xAA};
constexpr uint32_t kRomBlock = 512;  // an option ROM's length byte counts these

}  // namespace

ScanGuard::ScanGuard(uint64_t phys_base, bool scanning) : base_(phys_base), scanning_(scanning) {}

void ScanGuard::listed(const std::vector<iomem::Range>& ranges, const std::string& source) {
    for (uint32_t p = 0; p < kPositions; ++p) {
        const uint64_t first = base_ + kUmaFirst + uint64_t{p} * kPosition;
        const uint64_t last = first + kPosition - 1;
        for (const iomem::Range& r : ranges) {
            // Both ranges are inclusive, and one shared byte marks the whole position. With base
            // 0, a ROM at 0xC0000-0xC7FFF takes positions 0 to 31; position 32 begins at 0xC8000.
            if (r.first <= last && first <= r.last) {
                kind_[p] = Kind::Listed;
                name_[p] = r.name + " in " + source;
                break;
            }
        }
    }
}

void ScanGuard::unlisted(const std::string& why) {
    unlisted_why_ = why;
    if (!scanning_) {
        return;  // an address the user configured is reached as it is
    }
    for (Kind& k : kind_) {
        if (k == Kind::Unasked) {
            k = Kind::Unlisted;
        }
    }
}

bool ScanGuard::free(uint32_t p, const uint8_t* area) {
    if (kind_[p] == Kind::Unasked) {
        kind_[p] = Kind::Free;
        const uint8_t* at = area + size_t{p} * kPosition;
        if (scanning_ && load8(at) == kRomSignature[0] && load8(at + 1) == kRomSignature[1]) {
            const uint32_t bytes = load8(at + 2) * kRomBlock;
            // Rounded up to whole positions: a length byte of 3 is 1536 bytes, so 2 positions. A
            // zero length still covers the position with the signature.
            const uint32_t n = bytes == 0 ? 1 : (bytes + kPosition - 1) / kPosition;
            for (uint32_t q = p; q < p + n && q < kPositions; ++q) {
                // Positions already found Free are taken back too, while Listed ones keep their
                // kind and name.
                if (q == p || kind_[q] == Kind::Unasked || kind_[q] == Kind::Free) {
                    kind_[q] = Kind::Signature;
                }
            }
        }
    }
    return kind_[p] == Kind::Free;
}

bool ScanGuard::reaches(uint32_t p, const uint8_t* area) {
    if (free(p, area)) {
        return true;
    }
    // Set here and not in free, so that a caller can ask about a position without having it
    // reported.
    touched_[p] = true;
    return false;
}

std::string ScanGuard::passed_over() const {
    std::string out;
    uint32_t p = 0;
    while (p < kPositions) {
        if (!touched_[p]) {
            ++p;
            continue;
        }
        uint32_t q = p + 1;
        // Neighbours merge only when kind and name agree, so each span has a single reason; q ends
        // one past the span.
        while (q < kPositions && touched_[q] && kind_[q] == kind_[p] && name_[q] == name_[p]) {
            ++q;
        }
        char span[64];
        std::snprintf(
            span, sizeof span, "0x%llx-0x%llx",
            static_cast<unsigned long long>(base_ + kUmaFirst + uint64_t{p} * kPosition),
            static_cast<unsigned long long>(base_ + kUmaFirst + uint64_t{q} * kPosition - 1));
        std::string why;
        switch (kind_[p]) {
            case Kind::Listed:
                why = name_[p];
                break;
            case Kind::Signature:
                why = "an option ROM: it begins 55 AA";
                break;
            default:
                why = "no list of RAM and ROM: " + unlisted_why_ +
                      "; with KX2401 set to the card's segment no scan is made";
                break;
        }
        out += (out.empty() ? "" : ", ") + std::string(span) + " (" + why + ")";
        p = q;
    }
    return out;
}

}  // namespace bus
