// The emulated PC bus: it maps the machine image, checks it once, and dispatches each far
// address to the device installed there (bus_device.h). What a board decodes at the moment
// of an access is board_device.cpp's.
// KXBUS=mem:... names the physical bus instead, which physical_bus.cpp answers.
#include "platform/farmem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus_state.h"
#include "physical_bus.h"
#include "platform/image_check.h"
#include "platform/image_lock.h"
#include "platform/machine_image.h"

static_assert(std::endian::native == std::endian::little, "the image stores words low byte first");

namespace bus {
State state;
Quick last;
uint32_t reads_left = kReadsPerLook;
}  // namespace bus

namespace {

using namespace kximage;
using bus::Device;
using bus::state;

bool fits(uint64_t offset, uint64_t length, uint64_t total) {
    return offset <= total && length <= total - offset;
}

// Checks the header and the device table of an image and fills out[] with what it found
// (a board's selection kept in selected[] at its index): null when sound, else what is
// wrong. Reads nothing outside the size bytes at image.
const char* check(uint8_t* image, size_t size, Device* out, bus::Selected* selected,
                  uint32_t* count) {
    if (size < sizeof(Header)) {
        return "it is shorter than a machine image's header";
    }
    Header h;
    std::memcpy(&h, image, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        return "it is no machine image";
    }
    if (h.version != kVersion || h.header_size != sizeof(Header)) {
        return "it is a machine image of another version";
    }
    if (h.total_size != size) {
        return "its size is not the one its header gives";
    }
    if (h.device_count > kMaxDevices) {
        return "its device table is damaged";
    }
    for (uint32_t i = 0; i < h.device_count; ++i) {
        const kximage::Device& d = h.devices[i];
        Device m;
        m.start = d.segment << 4;
        m.far = d.segment << 16;
        m.length = d.length;
        if (d.segment > 0xFFFF || d.length == 0 || d.length > 0x10000 || d.mem_offset % 64 != 0 ||
            !fits(d.mem_offset, d.length, size)) {
            return "its device table is damaged";
        }
        m.mem = image + d.mem_offset;
        if (d.kind == kBoard) {
            const uint64_t fb_bytes = uint64_t{d.fb_width} * d.fb_height;
            if (d.length != kCommSize || d.fb_width == 0 || d.fb_width > kMaxPixelWindow ||
                d.fb_height == 0 || d.fb_height > kMaxFbLines ||
                !fits(d.fb_offset, fb_bytes, size)) {
                return "its device table is damaged";
            }
            const size_t entry = offsetof(Header, devices) + i * sizeof(kximage::Device);
            bus::attach_board(
                m, image + d.fb_offset, d.fb_width, d.fb_height,
                reinterpret_cast<uint32_t*>(image + entry + offsetof(kximage::Device, row_access)),
                reinterpret_cast<uint32_t*>(image + entry + offsetof(kximage::Device, checks)),
                selected + i);
            bus::attach_waits(m, *reinterpret_cast<kximage::Device*>(image + entry));
        } else if (d.kind == kRam) {
            bus::attach_ram(m);
        } else {
            return "its device table is damaged";
        }
        for (uint32_t j = 0; j < i; ++j) {
            const Device& o = out[j];
            if (m.start < o.start + o.length && o.start < m.start + m.length) {
                return "its device table is damaged";
            }
        }
        out[i] = m;
    }
    *count = h.device_count;
    return nullptr;
}

// The bus stays empty; why, for bus_why_empty.
void refuse(const std::string& path, const std::string& what) {
    state.why = std::string(program_invocation_short_name) + ": not using the machine image " +
                path + ": " + what;
}

// Opens and maps the image, and keeps a private copy of its device table, so that nothing
// written into the image later can move an access outside the mapping. The image is used
// only when it is a regular file of this user that nobody else may write: anyone who
// could plant or change it would receive every byte sent and answer in the board's name.
[[gnu::noinline]] void open_bus() {
    state.opened = true;
    const std::string path = image_path();
    if (bus::physical::named(path)) {
        bus::physical::open(path);
        return;
    }
    // Not through a link, and never blocking on a planted FIFO or device.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ENOENT) {
            state.why = std::string(program_invocation_short_name) + ": no machine image at " +
                        path +
                        (std::getenv("KXBUS") != nullptr && *std::getenv("KXBUS") != '\0'
                             ? " (named by KXBUS)"
                             : " (KXBUS is not set)") +
                        "; run kxboard to start an emulated board";
        } else if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            refuse(path, "it is a symbolic link");
        } else {
            refuse(path, std::string("cannot open it (") + std::strerror(err) + ")");
        }
        return;
    }
    struct stat st {};
    const char* wrong = nullptr;
    char mode[64];
    if (::fstat(fd, &st) != 0) {
        wrong = "cannot read its status";
    } else if (!S_ISREG(st.st_mode)) {
        wrong = "it is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        std::snprintf(mode, sizeof mode, "it belongs to another user (uid %lu)",
                      static_cast<unsigned long>(st.st_uid));
        wrong = mode;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(mode, sizeof mode, "others may write to it (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
        wrong = mode;
    } else if (st.st_size < static_cast<off_t>(sizeof(Header))) {
        wrong = "it is shorter than a machine image's header";
    }
    if (wrong != nullptr) {
        ::close(fd);
        refuse(path, wrong);
        return;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        refuse(path, std::string("cannot map it (") + std::strerror(errno) + ")");
        return;
    }
    uint8_t* image = static_cast<uint8_t*>(p);
    // kxboard stores the magic last, with release: once it shows, the rest is there.
    uint64_t magic = 0;
    std::memcpy(&magic, kMagic, sizeof magic);
    const bool ready = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(image))
                           .load(std::memory_order_acquire) == magic;
    uint32_t count = 0;
    wrong = ready ? check(image, size, state.devices, state.selected, &count)
                  : "it is no machine image";
    // A board is there only while its kxboard holds the image's lock: a copy of a live
    // image, or one left by a kxboard that was killed, has no holder.
    if (wrong == nullptr && kximage::image_holder(fd) == kximage::Holder::None) {
        wrong = "no kxboard runs on it (it was left behind or copied); start one with kxboard";
    }
    if (wrong != nullptr) {
        ::munmap(p, size);
        ::close(fd);
        refuse(path, wrong);
        return;
    }
    state.fd = fd;
    state.count = count;
    state.image = image;
    state.size = size;
    state.path = path;
    state.dev = st.st_dev;
    state.ino = st.st_ino;
    Header h;
    std::memcpy(&h, image, sizeof h);
    state.owner = static_cast<pid_t>(h.owner_pid);
    bus::watch_start();
}

// Where an access lands: a device and the offset into it; no device is an empty slot.
struct Hit {
    const Device* d;
    uint32_t offset;
};

// Opens the bus on the first access and searches the device table.
[[gnu::noinline]] Hit find_slow(uint32_t linear) {
    if (!state.opened) {
        open_bus();
    }
    for (uint32_t i = 0; i < state.count; ++i) {
        const Device& d = state.devices[i];
        if (linear - d.start < d.length) {
            bus::last = d;
            if (d.selected != nullptr) {
                bus::last.row = *d.selected;
            }
            state.last = static_cast<int>(i);
            return {&d, linear - d.start};
        }
    }
    return {nullptr, 0};
}

// Quick for the usual case, the device the last access reached: a single compare.
Hit find(uint32_t linear) {
    const uint32_t offset = linear - bus::last.start;
    if (offset < bus::last.length) [[likely]] {
        return {&state.devices[state.last], offset};
    }
    return find_slow(linear);
}

// Whether the bus is the physical one, which answers every access itself.
bool on_physical_bus() {
    if (!state.opened) {
        open_bus();
    }
    return state.physical;
}

// Every read counts towards the next look whether the board is still there.
void count_read() {
    if (bus::reads_left == 0 || --bus::reads_left == 0) [[unlikely]] {
        bus::watch_look();
    }
}

uint8_t read_byte(uint32_t linear) {
    const Hit h = find(linear);
    if (h.d == nullptr) {
        return 0xFF;
    }
    return static_cast<uint8_t>(h.d->ops->read(*h.d, h.offset, 1));
}

void write_byte(uint32_t linear, uint8_t value) {
    const Hit h = find(linear);
    if (h.d != nullptr) {
        h.d->ops->write(*h.d, h.offset, value, 1);
    }
}

// A word inside one device is the device's to answer; anything else (odd address,
// across a device's end) is two byte accesses.
bool whole_word(const Hit& h) {
    return h.d != nullptr && h.offset % 2 == 0 && h.offset + 1 < h.d->length;
}

}  // namespace

bool bus::board_address(unsigned long& addr) {
    if (state.physical) {
        return bus::physical::last_segment(addr);
    }
    const Device* d = state.last >= 0 ? &state.devices[state.last] : nullptr;
    if (d == nullptr || !d->board) {
        return false;
    }
    addr = static_cast<unsigned long>(d->start >> 4) << 16;
    return true;
}

void bus::keep_selection(const Device& d) {
    if (bus::last.selected == d.selected) {
        bus::last.row = *d.selected;
    }
}

uint8_t bus::peekb_slow(uint32_t addr) {
    count_read();
    if (on_physical_bus()) {
        return bus::physical::peekb(addr);
    }
    return read_byte(linear_of(addr));
}

void bus::pokeb_slow(uint32_t addr, uint8_t value) {
    if (on_physical_bus()) {
        bus::physical::pokeb(addr, value);
        return;
    }
    write_byte(linear_of(addr), value);
}

uint16_t peekw(uint32_t addr) {
    count_read();
    if (on_physical_bus()) {
        return bus::physical::peekw(addr);
    }
    const uint32_t linear = bus::linear_of(addr);
    const Hit h = find(linear);
    if (whole_word(h)) {
        return h.d->ops->read(*h.d, h.offset, 2);
    }
    return static_cast<uint16_t>(read_byte(linear) | read_byte(linear + 1) << 8);
}

void pokew(uint32_t addr, uint16_t value) {
    if (on_physical_bus()) {
        bus::physical::pokew(addr, value);
        return;
    }
    const uint32_t linear = bus::linear_of(addr);
    const Hit h = find(linear);
    if (whole_word(h)) {
        h.d->ops->write(*h.d, h.offset, value, 2);
        return;
    }
    write_byte(linear, static_cast<uint8_t>(value));
    write_byte(linear + 1, static_cast<uint8_t>(value >> 8));
}

const char* bus_why_empty(void) {
    if (on_physical_bus()) {
        return bus::physical::why_empty();
    }
    return state.count == 0 && !state.why.empty() ? state.why.c_str() : nullptr;
}

const char* image_check(const uint8_t* image, size_t size) {
    static bus::Device devices[kximage::kMaxDevices];
    static bus::Selected selected[kximage::kMaxDevices];
    uint32_t count = 0;
    // The check only records where devices lie; it writes nothing into the image.
    return check(const_cast<uint8_t*>(image), size, devices, selected, &count);
}

void bus_reopen() {
    if (state.image != nullptr) {
        ::munmap(state.image, state.size);
    }
    bus::physical::close();
    if (state.fd >= 0) {
        ::close(state.fd);
    }
    state = bus::State{};
    bus::last = bus::Quick{};
    bus::reads_left = bus::kReadsPerLook;
}
