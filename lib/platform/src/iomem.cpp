// Reads the kernel's map of physical memory. A line is "first-last : name", indented two
// blanks per level of nesting, the addresses in hexadecimal.
#include "iomem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bus::iomem {

// Turns the text of a memory listing into the ranges whose names leave_alone accepts. read loads
// the file and hands its text to parse, which goes line by line, has hex convert both addresses,
// and skips a line that does not fit the form instead of failing. The result tells whether a
// nonzero address was seen, not whether a range was kept, so a listing without RAM or ROM succeeds
// with an empty out.
bool leave_alone(std::string_view name) {
    return name == "System RAM" || name.find("ROM") != std::string_view::npos;
}

namespace {

bool hex(std::string_view s, uint64_t& v) {
    // Sixteen digits fill 64 bits exactly, so the shift below loses no high bits.
    if (s.empty() || s.size() > 16) {
        return false;
    }
    v = 0;
    for (const char c : s) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            return false;
        }
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

}  // namespace

bool parse(std::string_view text, std::vector<Range>& out) {
    out.clear();
    bool located = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // On a line of blanks the search gives npos, which min cuts to the line's length.
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        const size_t dash = line.find('-');
        const size_t colon = line.find(" : ");
        // "000c0000-000c7fff : Video ROM" has its dash at 8 and its colon at 17; a first dash
        // after the colon belongs to the name.
        if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) {
            continue;
        }
        Range r;
        if (!hex(line.substr(0, dash), r.first) ||
            !hex(line.substr(dash + 1, colon - dash - 1), r.last) || r.last < r.first) {
            continue;
        }
        located = located || r.last != 0;
        r.name = std::string(line.substr(colon + 3));
        if (leave_alone(r.name)) {
            out.push_back(std::move(r));
        }
    }
    return located;
}

bool read(const std::string& path, std::vector<Range>& out, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        why = "cannot read " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20)) {
        text.append(chunk, n);
    }
    std::fclose(f);
    if (!parse(text, out)) {
        why = path + " shows no addresses to this user";
        return false;
    }
    return true;
}

}  // namespace bus::iomem
