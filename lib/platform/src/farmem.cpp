// The emulated PC bus. It maps the machine image, checks it once, and turns far
// addresses into accesses of the devices installed there. The little that the board
// does in hardware at the moment of an access is decoded here, in decode_*():
//   - the probe rule: reading the host data register while bit 12 of the host control
//     register is set advances the host address register by 0x10;
//   - the pixel window of row access;
//   - writing the test byte ends row access.
#include "platform/farmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>

#include "platform/machine_image.h"

static_assert(std::endian::native == std::endian::little, "the image stores words low byte first");

namespace {

using namespace kximage;

struct Mapped {
    uint32_t kind = kNone;
    uint32_t start = 0;  // linear address
    uint32_t length = 0;
    uint8_t* mem = nullptr;
    uint8_t* fb = nullptr;
    uint32_t fb_width = 0;
    uint32_t fb_height = 0;
    uint32_t* row_access = nullptr;
};

struct Bus {
    bool opened = false;
    uint8_t* image = nullptr;
    size_t size = 0;
    uint32_t count = 0;
    Mapped devices[kMaxDevices];
    // A copy of the device the last access reached, so the next one to it needs no
    // lookup. Until the bus is open it is nothing (length 0), and the first access takes
    // the slow path, which opens it.
    Mapped last;
};

Bus bus;

uint8_t load8(uint8_t* p) {
    return std::atomic_ref<uint8_t>(*p).load(std::memory_order_acquire);
}
void store8(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}
uint16_t load16(uint8_t* p) {
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p))
        .load(std::memory_order_acquire);
}
void store16(uint8_t* p, uint16_t v) {
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p)).store(v, std::memory_order_release);
}

bool fits(uint64_t offset, uint64_t length, uint64_t total) {
    return offset <= total && length <= total - offset;
}

// Checks the header and the device table of a mapped image and keeps a private copy of
// what it found, so that nothing written into the image later can move an access
// outside the mapping.
bool adopt(uint8_t* image, size_t size) {
    if (size < sizeof(Header)) {
        return false;
    }
    // kxboard stores the magic last, with release: once it shows, the rest is there.
    uint64_t magic = 0;
    std::memcpy(&magic, kMagic, sizeof magic);
    if (std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(image))
            .load(std::memory_order_acquire) != magic) {
        return false;
    }
    Header h;
    std::memcpy(&h, image, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion ||
        h.header_size != sizeof(Header) || h.total_size != size || h.device_count > kMaxDevices) {
        return false;
    }
    for (uint32_t i = 0; i < h.device_count; ++i) {
        const Device& d = h.devices[i];
        Mapped m;
        m.kind = d.kind;
        m.start = d.segment << 4;
        m.length = d.length;
        if (d.segment > 0xFFFF || d.length == 0 || d.length > 0x10000 || d.mem_offset % 64 != 0 ||
            !fits(d.mem_offset, d.length, size)) {
            return false;
        }
        m.mem = image + d.mem_offset;
        if (d.kind == kBoard) {
            const uint64_t fb_bytes = uint64_t{d.fb_width} * d.fb_height;
            if (d.length != kCommSize || d.fb_width == 0 || d.fb_width > kMaxPixelWindow ||
                d.fb_height == 0 || d.fb_height > 8192 || !fits(d.fb_offset, fb_bytes, size)) {
                return false;
            }
            m.fb = image + d.fb_offset;
            m.fb_width = d.fb_width;
            m.fb_height = d.fb_height;
            const size_t field =
                offsetof(Header, devices) + i * sizeof(Device) + offsetof(Device, row_access);
            m.row_access = reinterpret_cast<uint32_t*>(image + field);
        } else if (d.kind != kRam) {
            return false;
        }
        for (uint32_t j = 0; j < i; ++j) {
            const Mapped& o = bus.devices[j];
            if (m.start < o.start + o.length && o.start < m.start + m.length) {
                return false;
            }
        }
        bus.devices[i] = m;
    }
    bus.count = h.device_count;
    return true;
}

[[gnu::noinline]] void open_bus() {
    bus.opened = true;
    const std::string path = image_path();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(sizeof(Header))) {
        ::close(fd);
        return;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        return;
    }
    if (!adopt(static_cast<uint8_t*>(p), size)) {
        bus.count = 0;
        ::munmap(p, size);
        return;
    }
    bus.image = static_cast<uint8_t*>(p);
    bus.size = size;
}

// Where an access lands: a device and the offset into it; no device is an empty slot.
struct Hit {
    const Mapped* m;
    uint32_t offset;
};

// Opens the bus on the first access and searches the device table.
[[gnu::noinline]] Hit find_slow(uint32_t linear) {
    if (!bus.opened) {
        open_bus();
    }
    for (uint32_t i = 0; i < bus.count; ++i) {
        const Mapped& m = bus.devices[i];
        if (linear - m.start < m.length) {
            bus.last = m;
            return {&bus.last, linear - m.start};
        }
    }
    return {nullptr, 0};
}

// Quick for the usual case, the device the last access reached (a program talks to one
// board): a single compare, no call. This path is what every FIFO byte costs.
inline Hit find(uint32_t linear) {
    const uint32_t offset = linear - bus.last.start;
    if (offset < bus.last.length) [[likely]] {
        return {&bus.last, offset};
    }
    return find_slow(linear);
}

uint32_t linear_of(uint32_t addr) {
    return ((addr >> 16) << 4) + (addr & 0xFFFF);
}

// An offset that row access may turn into a pixel: a pixel column while row access is on.
inline bool maybe_pixel(const Mapped& m, uint32_t offset) {
    return offset < m.fb_width &&
           std::atomic_ref<uint32_t>(*m.row_access).load(std::memory_order_acquire) != 0;
}

// Row access: the pixel at this window offset of the line the frame row register
// selects, or null when row access is off or the offset is no pixel column.
[[gnu::noinline]] uint8_t* decode_pixel(const Mapped& m, uint32_t offset) {
    if (!maybe_pixel(m, offset) || (load8(m.mem + comm::kRowCtrl) & comm::kRowCtrlClosed) != 0) {
        return nullptr;
    }
    const uint32_t line = load16(m.mem + comm::kFrameRow) >> comm::kFrameRowShift;
    static uint8_t nowhere;
    if (line >= m.fb_height) {
        nowhere = 0xFF;
        return &nowhere;  // a line beyond the frame buffer: reads 0xFF, writes vanish
    }
    return m.fb + size_t{line} * m.fb_width + offset;
}

// The probe rule, on a read of the host data register.
void decode_read(const Mapped& m, uint32_t offset) {
    if (offset == comm::kHostData &&
        (load8(m.mem + comm::kHostCtrlHigh) & comm::kHostCtrlHighProbe) != 0) [[unlikely]] {
        std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(m.mem + comm::kHostAddr))
            .fetch_add(comm::kProbeStep, std::memory_order_acq_rel);
    }
}

// A write of the test byte ends row access.
void decode_write(const Mapped& m, uint32_t offset) {
    if (offset == comm::kTestByte) [[unlikely]] {
        std::atomic_ref<uint32_t>(*m.row_access).store(0, std::memory_order_release);
        store8(m.mem + comm::kRowReady, 0);
    }
}

uint8_t read_byte(uint32_t linear) {
    const Hit h = find(linear);
    if (h.m == nullptr) {
        return 0xFF;
    }
    if (h.m->kind == kBoard) {
        if (maybe_pixel(*h.m, h.offset)) [[unlikely]] {
            if (uint8_t* px = decode_pixel(*h.m, h.offset)) {
                return load8(px);
            }
        }
        decode_read(*h.m, h.offset);
    }
    return load8(h.m->mem + h.offset);
}

void write_byte(uint32_t linear, uint8_t value) {
    const Hit h = find(linear);
    if (h.m == nullptr) {
        return;
    }
    if (h.m->kind == kBoard) {
        if (maybe_pixel(*h.m, h.offset)) [[unlikely]] {
            if (uint8_t* px = decode_pixel(*h.m, h.offset)) {
                store8(px, value);
                return;
            }
        }
        decode_write(*h.m, h.offset);
    }
    store8(h.m->mem + h.offset, value);
}

// A word inside one device's ordinary memory is one atomic access; anything else (odd
// address, across a device's end, a pixel) is two byte accesses.
inline bool whole_word(const Hit& h) {
    return h.m != nullptr && h.offset % 2 == 0 && h.offset + 1 < h.m->length &&
           (h.m->kind != kBoard || !maybe_pixel(*h.m, h.offset) ||
            decode_pixel(*h.m, h.offset) == nullptr);
}

}  // namespace

uint8_t peekb(uint32_t addr) {
    return read_byte(linear_of(addr));
}

void pokeb(uint32_t addr, uint8_t value) {
    write_byte(linear_of(addr), value);
}

uint16_t peekw(uint32_t addr) {
    const uint32_t linear = linear_of(addr);
    const Hit h = find(linear);
    if (whole_word(h)) {
        if (h.m->kind == kBoard) {
            decode_read(*h.m, h.offset);
        }
        return load16(h.m->mem + h.offset);
    }
    return static_cast<uint16_t>(read_byte(linear) | read_byte(linear + 1) << 8);
}

void pokew(uint32_t addr, uint16_t value) {
    const uint32_t linear = linear_of(addr);
    const Hit h = find(linear);
    if (whole_word(h)) {
        if (h.m->kind == kBoard) {
            decode_write(*h.m, h.offset);
        }
        store16(h.m->mem + h.offset, value);
        return;
    }
    write_byte(linear, static_cast<uint8_t>(value));
    write_byte(linear + 1, static_cast<uint8_t>(value >> 8));
}

void bus_reopen() {
    if (bus.image != nullptr) {
        ::munmap(bus.image, bus.size);
    }
    bus = Bus{};
}
