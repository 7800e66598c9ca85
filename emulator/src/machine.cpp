/*
 * Builds a machine image, a file mapped into shared memory that holds a header, the devices'
 * memory and the boards' frame buffers, and runs the boards on it. Creation checks the
 * configuration, turns it into offsets, then fills, locks and guards the file under a private name
 * before it appears at its path. From then on the caller drives the boards through the polling
 * calls and asks now and then whether the file at the path is still this image. The boards work on
 * raw pointers into the mapping, so the destructor takes things down in a fixed order.
 */
#include "emu/machine.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image_file.hpp"
#include "image_guard.hpp"
#include "platform/image_lock.h"
#include "platform/machine_image.h"

namespace kxemu {

namespace {

using namespace kximage;

// Works for any nonzero step, not only powers of two: 4097 rounded to 4096 gives 8192, while 4096
// stays 4096.
size_t round_up(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

std::string hex4(uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// A stand-in for physical memory: the upper memory area where its devices lie, and where
// its frame buffers start.
constexpr uint32_t kUmaFirst = 0xC0000;
// Exclusive, so the last byte a device can occupy is 0xEFFFF.
constexpr uint32_t kUmaEnd = 0xF0000;
// Frame buffers begin here, above every linear address a device can have, so the two never
// collide.
constexpr size_t kPhysicalTop = 0x100000;

// Returns false with error set at the first rule broken. create() relies on it: the layout code
// computes offsets and writes device entries without further tests.
bool check(const MachineConfig& config, std::string& error) {
    struct Span {
        uint32_t start, length;
        std::string what;
    };
    std::vector<Span> spans;
    for (const BoardConfig& b : config.boards) {
        if (b.width == 0 || b.width > kMaxPixelWindow || b.height == 0 || b.height > kMaxFbLines) {
            error = "a board's frame buffer must be 1 to " + std::to_string(kMaxPixelWindow) +
                    " columns (the pixel columns its window reaches) and 1 to " +
                    std::to_string(kMaxFbLines) + " lines; " + std::to_string(b.width) + "x" +
                    std::to_string(b.height) + " is not";
            return false;
        }
        // A segment counts 16-byte steps, so D000 becomes linear address 0xD0000. The overlap test
        // below needs linear addresses.
        spans.push_back({uint32_t{b.segment} << 4, kCommSize, "the board at " + hex4(b.segment)});
    }
    for (const RamConfig& r : config.rams) {
        if (r.size == 0 || r.size > 0x10000) {
            error = "RAM must be 1 byte to 64 KB";
            return false;
        }
        spans.push_back({uint32_t{r.segment} << 4, r.size, "the RAM at " + hex4(r.segment)});
    }
    for (const Span& s : spans) {
        // The end may equal kUmaEnd: 64 KB of RAM at E000 ends at 0xF0000 and is accepted.
        if (config.physical && (s.start < kUmaFirst || s.start + s.length > kUmaEnd)) {
            error =
                "in a stand-in for physical memory every board and RAM lies in C000 to EFFF "
                "(0xC0000 to 0xEFFFF); " +
                s.what + " does not";
            return false;
        }
    }
    // create() fills header.devices through a running index with no test of its own, so the count
    // is limited here.
    if (spans.size() > kMaxDevices) {
        error = "at most " + std::to_string(kMaxDevices) + " boards and RAM areas can be installed";
        return false;
    }
    for (size_t i = 0; i < spans.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const Span& a = spans[i];
            const Span& b = spans[j];
            // Both ranges are half open, so neighbours may touch: 4 KB at C000 ends at 0xC1000,
            // where a device at C100 can begin.
            if (a.start < b.start + b.length && b.start < a.start + a.length) {
                error = a.what + " overlaps " + b.what;
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<Machine> Machine::create(const std::string& path, const MachineConfig& config,
                                         std::string& error) {
    if (!check(config, error)) {
        return nullptr;
    }
    // Where everything goes in the image.
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.header_size = sizeof(Header);
    header.owner_pid = static_cast<uint32_t>(::getpid());
    // In a stand-in for physical memory a device's memory is at its linear address.
    const bool physical = config.physical;
    // The next free offset. It is kept on a 4096-byte boundary, and its final value becomes the
    // size of the file.
    size_t at = physical ? kPhysicalTop : round_up(sizeof(Header), 4096);
    uint32_t n = 0;
    for (const BoardConfig& b : config.boards) {
        Device& d = header.devices[n++];
        d.kind = kBoard;
        d.segment = b.segment;
        d.length = kCommSize;
        if (physical) {
            d.mem_offset = uint32_t{b.segment} << 4;
        } else {
            d.mem_offset = static_cast<uint32_t>(at);
            at = round_up(at + kCommSize, 4096);
        }
        d.fb_offset = static_cast<uint32_t>(at);
        d.fb_width = b.width;
        d.fb_height = b.height;
        // A frame buffer takes one byte per pixel: 720 by 348 is 250560 bytes, which moves the
        // offset on by 62 pages, or 253952 bytes.
        at = round_up(at + size_t{b.width} * b.height, 4096);
    }
    for (const RamConfig& r : config.rams) {
        Device& d = header.devices[n++];
        d.kind = kRam;
        d.segment = r.segment;
        d.length = r.size;
        if (physical) {
            d.mem_offset = uint32_t{r.segment} << 4;
        } else {
            d.mem_offset = static_cast<uint32_t>(at);
            at = round_up(at + r.size, 4096);
        }
    }
    header.device_count = n;
    header.total_size = at;

    std::string temp;
    const int fd = image_file::create_beside(path, temp);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Extending the file fills it with zeros, so the frame buffers need no clearing. The device
    // and inode numbers read here stay valid after place(), since a link or a rename keeps the
    // inode.
    if (::ftruncate(fd, static_cast<off_t>(at)) != 0 || ::fstat(fd, &st) != 0) {
        error = "cannot size " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return nullptr;
    }
    // The lock says, for the image's whole life, that its kxboard runs: taken before
    // anyone can see the file, dropped by the kernel however kxboard ends.
    if (!kximage::hold_image(fd)) {
        error = "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return nullptr;
    }
    void* p = ::mmap(nullptr, at, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return nullptr;
    }
    auto* image = static_cast<uint8_t*>(p);
    // From here the object owns the descriptor and the mapping, so a failing return leaves both to
    // the destructor. Until placed_ is set, the destructor leaves whatever is at path alone.
    std::unique_ptr<Machine> m(new Machine);
    m->path_ = path;
    m->fd_ = fd;
    m->image_ = image;
    m->size_ = at;
    m->dev_ = st.st_dev;
    m->ino_ = st.st_ino;
    // A result of -1 needs no handling: unwatch() and faulted() both ignore it, and the image
    // merely runs unguarded.
    m->guard_ = guard::watch(image, at);
    auto* h = reinterpret_cast<Header*>(image);
    if (physical) {
        // What no device answers reads as an empty slot does.
        std::memset(image + kUmaFirst, 0xFF, kUmaEnd - kUmaFirst);
        for (uint32_t i = 0; i < n; ++i) {
            std::memset(image + header.devices[i].mem_offset, 0, header.devices[i].length);
        }
    }
    // The devices first; the header, magic last, only once they are ready.
    std::memcpy(&h->devices, &header.devices, sizeof header.devices);
    // Boards come before RAM in the header, in the order of config.boards, so a separate count
    // finds each board's configuration.
    size_t bi = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Device& d = h->devices[i];
        if (d.kind == kBoard) {
            BoardConfig b = config.boards[bi++];
            b.pixel_window = b.pixel_window && !physical;
            m->boards_.push_back(std::make_unique<Board>(image + d.mem_offset, image + d.fb_offset,
                                                         &d.row_access, b, &d.checks));
            // Programs on the physical bus wake nobody: a board in a stand-in polls, as
            // the card's own processor does, and so answers within about a millisecond.
            if (!physical) {
                m->boards_.back()->set_wake_words(&d);
            }
        } else {
            m->rams_.push_back(image + d.mem_offset);
        }
    }
    // Copies the fields in front of the devices with the magic still zero, so that this copy
    // cannot announce the header early.
    Header top = header;
    std::memset(top.magic, 0, sizeof top.magic);
    std::memcpy(h, &top, offsetof(Header, devices));
    // The bytes go through an integer so that they can be stored in one atomic step. The release
    // order makes everything written before visible to a reader that loads the magic with acquire
    // order.
    uint64_t magic = 0;
    std::memcpy(&magic, kMagic, sizeof magic);
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(h->magic))
        .store(magic, std::memory_order_release);
    // Only a complete image ever appears at path.
    const int e = image_file::place(temp, path);
    // place() has already removed the temporary file when it fails, so there is nothing to unlink
    // here.
    if (e != 0) {
        error = e == EEXIST ? image_file::occupied(path)
                            : "cannot create " + path + ": " + std::strerror(e);
        return nullptr;
    }
    m->placed_ = true;
    return m;
}

// The boards go first because they point into the image. The guard slot is freed before the
// unmapping, or a later fault in that address range would map memory over whatever lies there by
// then. The path is removed while the lock is still held, so no other kxboard can take the image
// for stale and replace it in between.
Machine::~Machine() {
    boards_.clear();
    guard::unwatch(guard_);
    if (image_ != nullptr) {
        ::munmap(image_, size_);
    }
    if (placed_) {
        image_file::remove_if_ours(path_, {dev_, ino_});
    }
    if (fd_ >= 0) {
        ::close(fd_);  // and with it the lock
    }
}

ImageState Machine::image_state() const {
    // Asked before the path, because a fault has already swapped the mapping for anonymous memory.
    // The file could have grown back to its full size since and would then look intact.
    if (guard::faulted(guard_)) {
        return ImageState::Truncated;
    }
    switch (image_file::state(path_, {dev_, ino_}, size_)) {
        case image_file::State::Removed:
            return ImageState::Removed;
        case image_file::State::Replaced:
            return ImageState::Replaced;
        case image_file::State::Shrunk:
            return ImageState::Truncated;
        case image_file::State::Ours:
            break;
    }
    return ImageState::Intact;
}

bool Machine::poll() {
    bool busy = false;
    for (auto& b : boards_) {
        // The compound assignment does not short-circuit, so every board gets its turn even after
        // one was busy.
        busy |= b->poll();
    }
    return busy;
}

// Ends each board's pause before polling it, and returns true once all have carried out their
// work. The deadline is looked at after a full pass, so even a deadline of zero allows one pass
// and can succeed.
bool Machine::drain(std::chrono::milliseconds deadline, const std::function<bool()>& interrupted) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        bool busy = false;
        bool done = true;
        for (auto& b : boards_) {
            b->end_pause();
            busy |= b->poll();
            done = done && b->carried_out();
        }
        if (done) {
            return true;
        }
        if (Clock::now() >= end || (interrupted && interrupted())) {
            return false;
        }
        // Sleeps only when no board had anything to do, so pending work runs on without delay.
        if (!busy) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

// Unlike drain(), waits until all boards are idle, leaves pauses to run their course, and sleeps
// after every unfinished pass. Without boards it returns true at once.
bool Machine::settle(std::chrono::milliseconds deadline, const std::function<bool()>& interrupted) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        poll();
        bool idle = true;
        for (auto& b : boards_) {
            idle = idle && b->idle();
        }
        if (idle) {
            return true;
        }
        if (Clock::now() >= end || (interrupted && interrupted())) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace kxemu
