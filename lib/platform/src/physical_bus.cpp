// The physical bus. Its mapping starts at the page that holds physical base + 0xC0000 and
// ends with the page that holds base + 0xEFFFF; an access is one load or store at the
// linear address's place in it, atomic as on the image bus (one access of its width, in
// program order; on an uncached mapping that is one access of the card's memory).
#include "physical_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bus_state.h"
#include "platform/image_lock.h"
#include "scan_guard.h"

namespace bus::physical {

namespace {

constexpr char kPrefix[] = "mem:";
constexpr char kDevMem[] = "/dev/mem";
constexpr uint32_t kQuickSpan = kximage::kCommSize;  // what a segment's quick view covers

struct Phys {
    uint8_t* area = nullptr;  // linear kUmaFirst
    std::unique_ptr<ScanGuard> guard;
    std::string path;
    bool standin = false;   // a file, not the memory device
    bool scanning = false;  // no KX2401: the program looks for the board
    uint64_t base = 0;      // the physical address of linear 0
    uint32_t outside = UINT32_MAX;
    bool reached = false;   // an access reached the area; last_far is its segment
    uint32_t last_far = 0;  // the lowest linear address reached outside the area
    std::string why;        // the refusal, or what was passed over, with the program's name
};
Phys phys;

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// "PATH" or "PATH@0xBASE": false when a base is given but is no hexadecimal number.
bool split(const std::string& kxbus, std::string& path, uint64_t& base) {
    path = kxbus.substr(sizeof kPrefix - 1);
    base = 0;
    const size_t at = path.rfind('@');
    if (at == std::string::npos || path.compare(at + 1, 2, "0x") != 0) {
        return true;
    }
    const std::string digits = path.substr(at + 3);
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    base = std::strtoull(digits.c_str(), nullptr, 16);
    path.resize(at);
    return true;
}

Node node_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        return Node::Regular;
    }
    if (S_ISCHR(st.st_mode)) {
        return major(st.st_rdev) == 1 && minor(st.st_rdev) == 1 ? Node::MemDevice : Node::OtherChar;
    }
    return S_ISLNK(st.st_mode)    ? Node::Link
           : S_ISDIR(st.st_mode)  ? Node::Directory
           : S_ISBLK(st.st_mode)  ? Node::Block
           : S_ISFIFO(st.st_mode) ? Node::Fifo
                                  : Node::Socket;
}

// The kernel's lockdown mode: the bracketed word of its security file, empty without one.
std::string lockdown_mode() {
    FILE* f = std::fopen("/sys/kernel/security/lockdown", "re");
    if (f == nullptr) {
        return "";
    }
    char text[128] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char* open = std::strchr(text, '[');
    const char* close = open != nullptr ? std::strchr(open, ']') : nullptr;
    return close != nullptr ? std::string(open + 1, close) : "";
}

// Root, or CAP_SYS_RAWIO in the effective set, which /dev/mem asks of its openers.
bool privileged() {
    if (::geteuid() == 0) {
        return true;
    }
    FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr) {
        return false;
    }
    char line[256];
    unsigned long long caps = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "CapEff: %llx", &caps) == 1) {
            break;
        }
    }
    std::fclose(f);
    constexpr int kCapSysRawio = 17;
    return (caps >> kCapSysRawio & 1) != 0;
}

void refuse(const std::string& line) {
    phys.why = std::string(program_invocation_short_name) + ": " + line;
}

// The quick path's view of the segment addr lies in (bus::Quick): its bytes from offset 0
// on, as far as a communication area reaches and the positions it covers are free.
void view(uint32_t addr) {
    phys.reached = true;
    phys.last_far = addr & 0xFFFF0000u;
    bus::last = Quick{};
    const uint32_t start = (addr >> 16) << 4;
    if (start < kUmaFirst || start >= kUmaEnd) {
        return;
    }
    uint32_t length = 0;
    const uint32_t most = std::min(kQuickSpan, kUmaEnd - start);
    while (length < most) {
        const uint32_t p = (start + length - kUmaFirst) / kPosition;
        if (!phys.guard->free(p, phys.area)) {
            break;
        }
        length = std::min(most, (p + 1) * kPosition + kUmaFirst - start);
    }
    if (length == 0) {
        return;
    }
    bus::last.far = addr & 0xFFFF0000u;
    bus::last.length = length;
    bus::last.mem = phys.area + (start - kUmaFirst);
    bus::last.start = start;
}

// Where the byte at linear address linear lies in the mapping, or null when the bus does
// not reach it (outside the area, or a position left alone).
uint8_t* place(uint32_t linear) {
    if (phys.area == nullptr) {
        return nullptr;
    }
    if (linear < kUmaFirst || linear >= kUmaEnd) {
        phys.outside = std::min(phys.outside, linear);
        return nullptr;
    }
    const uint32_t offset = linear - kUmaFirst;
    return phys.guard->reaches(offset / kPosition, phys.area) ? phys.area + offset : nullptr;
}

// A word in one free position, at an even address: one 16-bit access.
uint8_t* word_place(uint32_t linear) {
    return linear % 2 == 0 ? place(linear) : nullptr;
}

// What the kernel lists for a real machine; a stand-in has no kernel to list anything,
// so a listing beside it (PATH.iomem, in the same form) may play that part.
void read_listing(const std::string& path, bool device) {
    std::vector<iomem::Range> ranges;
    std::string why;
    const std::string listing = device ? "/proc/iomem" : path + ".iomem";
    struct stat st {};
    if (!device && ::lstat(listing.c_str(), &st) != 0) {
        return;  // nothing listed
    }
    if (iomem::read(listing, ranges, why)) {
        phys.guard->listed(ranges, listing);
    } else {
        phys.guard->unlisted(why);
    }
}

}  // namespace

bool named(const std::string& kxbus) {
    return kxbus.compare(0, sizeof kPrefix - 1, kPrefix) == 0;
}

std::string refusal(const Failure& f) {
    const std::string& p = f.path;
    if (f.mapping) {
        const std::string range = hex(f.first) + "-" + hex(f.last);
        if (f.node == Node::MemDevice) {
            return "cannot map physical " + range + " of " + p + " (" + std::strerror(f.err) +
                   "): the kernel's strict /dev/mem rules usually refuse it (CONFIG_STRICT_DEVMEM, "
                   "and CONFIG_IO_STRICT_DEVMEM for memory a driver has claimed); booting with "
                   "iomem=relaxed lifts the second";
        }
        return "cannot map " + range + " of the stand-in " + p + " (" + std::strerror(f.err) + ")";
    }
    switch (f.node) {
        case Node::Missing:
            if (f.err == ENOENT) {
                return p == kDevMem
                           ? "cannot open /dev/mem: this machine has none (a kernel "
                             "built without CONFIG_DEVMEM, or a container without it)"
                           : "no stand-in for physical memory at " + p +
                                 " (named by KXBUS); kxboard --physical " + p + " makes one";
            }
            break;
        case Node::MemDevice:
            if (f.err != EACCES && f.err != EPERM) {
                break;
            }
            if (!f.lockdown.empty() && f.lockdown != "none") {
                return "cannot open " + p + ": the kernel is locked down (lockdown " + f.lockdown +
                       "), which closes /dev/mem to every program; only a kernel running without "
                       "lockdown (Secure Boot often turns it on) lets a program reach the card";
            }
            if (!f.privileged) {
                return "cannot open " + p + " (" + std::strerror(f.err) +
                       "): run the program as root, or give it the capabilities it needs: "
                       "sudo setcap cap_sys_rawio,cap_dac_override+ep PROGRAM";
            }
            break;
        case Node::Regular:
            break;
        case Node::Link:
            return "not using " + p + " as physical memory: it is a symbolic link";
        default: {
            static const char* const kinds[] = {"",
                                                "",
                                                "",
                                                "",
                                                "a directory",
                                                "a character device other than /dev/mem",
                                                "a block device",
                                                "a FIFO",
                                                "a socket"};
            return "not using " + p + " as physical memory: it is " +
                   kinds[static_cast<int>(f.node)] +
                   "; KXBUS=mem: takes /dev/mem or a stand-in file (kxboard --physical makes one)";
        }
    }
    return "cannot open " + p + " (" + std::strerror(f.err) + ")";
}

void open(const std::string& kxbus) {
    phys = Phys{};
    state.physical = true;
    std::string path;
    uint64_t base = 0;
    if (!split(kxbus, path, base) || path.empty()) {
        refuse("KXBUS=" + kxbus +
               " is not mem:PATH or mem:PATH@0xBASE, BASE the physical address of linear 0 in "
               "hexadecimal");
        return;
    }
    phys.path = path;
    Failure f;
    f.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        f.node = node_of(st);
    }
    // Not through a link, never blocking on a planted FIFO; uncached where it is memory.
    const int fd = ::open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        f.err = errno;
        f.lockdown = f.node == Node::MemDevice ? lockdown_mode() : "";
        f.privileged = privileged();
        refuse(refusal(f));
        return;
    }
    if (::fstat(fd, &st) != 0) {
        f.err = errno;
        ::close(fd);
        refuse(refusal(f));
        return;
    }
    f.node = node_of(st);
    const uint64_t first = base + kUmaFirst;
    const uint64_t end = base + kUmaEnd;
    std::string wrong;
    char text[96];
    if (f.node == Node::Regular) {
        // The image's own checks: whoever could plant or change it would receive every
        // byte sent to the board and answer in its name.
        if (st.st_uid != ::geteuid()) {
            std::snprintf(text, sizeof text, "it belongs to another user (uid %lu)",
                          static_cast<unsigned long>(st.st_uid));
            wrong = text;
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            std::snprintf(text, sizeof text, "others may write to it (mode %04o)",
                          static_cast<unsigned>(st.st_mode & 07777));
            wrong = text;
        } else if (static_cast<uint64_t>(st.st_size) < end) {
            wrong = "it is shorter than physical memory up to " + hex(end - 1) + " (" +
                    std::to_string(st.st_size) + " bytes)";
        }
        if (!wrong.empty()) {
            ::close(fd);
            refuse("not using the stand-in " + path + ": " + wrong);
            return;
        }
    } else if (f.node != Node::MemDevice) {
        ::close(fd);
        refuse(refusal(f));
        return;
    }
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t from = first / page * page;
    const size_t length = static_cast<size_t>((end - from + page - 1) / page * page);
    void* p =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(from));
    if (p == MAP_FAILED) {
        f.err = errno;
        f.mapping = true;
        f.first = first;
        f.last = end - 1;
        ::close(fd);
        refuse(refusal(f));
        return;
    }
    // A stand-in that kxboard serves holds kxboard's lock: kept open, it tells the watch
    // when that kxboard ends, as an image does. Any other file is memory that never goes.
    const bool standin = f.node == Node::Regular;
    if (standin && kximage::image_holder(fd) == kximage::Holder::Running) {
        state.fd = fd;
    } else {
        ::close(fd);
    }
    state.image = static_cast<uint8_t*>(p);
    state.size = length;
    phys.area = state.image + (first - from);
    phys.standin = standin;
    phys.base = base;
    phys.scanning = std::getenv("KX2401") == nullptr;
    phys.guard = std::make_unique<ScanGuard>(base, phys.scanning);
    read_listing(path, !standin);
    if (standin) {
        // A stand-in can go away under the program, as an image can.
        state.path = path;
        state.dev = st.st_dev;
        state.ino = st.st_ino;
        watch_start();
    }
}

void close() {
    phys = Phys{};
}

uint8_t peekb(uint32_t addr) {
    const uint8_t* at = place(linear_of(addr));
    if (at == nullptr) {
        return 0xFF;
    }
    const uint8_t v = load8(at);
    view(addr);
    return v;
}

void pokeb(uint32_t addr, uint8_t value) {
    if (uint8_t* at = place(linear_of(addr))) {
        store8(at, value);
        view(addr);
    }
}

// A word anywhere else (an odd address, a position left alone) is two bytes, each
// reached or not on its own, the second at the next linear address.
uint16_t peekw(uint32_t addr) {
    const uint32_t linear = linear_of(addr);
    if (const uint8_t* at = word_place(linear)) {
        const uint16_t v = load16(at);
        view(addr);
        return v;
    }
    const uint8_t* low = place(linear);
    const uint8_t* high = place(linear + 1);
    return static_cast<uint16_t>((low != nullptr ? load8(low) : 0xFF) |
                                 (high != nullptr ? load8(high) : 0xFF) << 8);
}

void pokew(uint32_t addr, uint16_t value) {
    const uint32_t linear = linear_of(addr);
    if (uint8_t* at = word_place(linear)) {
        store16(at, value);
        view(addr);
        return;
    }
    if (uint8_t* low = place(linear)) {
        store8(low, static_cast<uint8_t>(value));
    }
    if (uint8_t* high = place(linear + 1)) {
        store8(high, static_cast<uint8_t>(value >> 8));
    }
}

bool last_segment(unsigned long& addr) {
    addr = phys.last_far;
    return phys.reached;
}

// Asked only when no board was found or the board failed its check.
const char* why_empty() {
    if (phys.area != nullptr && phys.guard != nullptr) {
        std::string parts;
        auto add = [&parts](const std::string& part) {
            parts += (parts.empty() ? "" : "; ") + part;
        };
        const std::string over = phys.guard->passed_over();
        if (!over.empty()) {
            add("the bus left alone " + over);
        }
        if (phys.outside != UINT32_MAX) {
            add(hex(phys.base + phys.outside) + " lies outside the " + hex(phys.base + kUmaFirst) +
                "-" + hex(phys.base + kUmaEnd - 1) + " the bus maps");
        }
        // A board in a stand-in is plain memory: it cannot answer the scan's probe.
        if (phys.standin && phys.scanning) {
            add("a board in a stand-in answers no probe: set KX2401 to its segment (kxboard "
                "--physical serves one at D000 unless told otherwise)");
        }
        if (parts.empty()) {
            return nullptr;
        }
        phys.why = std::string(program_invocation_short_name) + ": on " + phys.path + " " + parts;
    }
    return phys.why.empty() ? nullptr : phys.why.c_str();
}

}  // namespace bus::physical
