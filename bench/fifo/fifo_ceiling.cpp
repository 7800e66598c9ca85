// The ceiling for a command file sent into a board: kxsend's work with nothing of the
// bus and nothing of the firmware. One thread reads the file in kxsend's chunks and
// puts each byte into the command FIFO with the programs' per-byte steps (test the read
// pointer, store the byte, read-modify-write the write pointer, look whether the board
// sleeps) as inlined atomic
// accesses on the image's memory; the other is the board as kxboard runs it, taking the
// bytes, with a firmware that does nothing with them. Ends once the board has taken all.
// Usage: fifo_ceiling FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "emu/machine.hpp"
#include "harness.hpp"
#include "platform/image_wake.h"
#include "platform/machine_image.h"

namespace {

using namespace kximage;

uint8_t load(uint8_t* p) {
    return std::atomic_ref<uint8_t>(*p).load(std::memory_order_acquire);
}
void store(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}

// The board's communication area, mapped as a program maps the image, and its entry in
// the device table (the words a resting board sleeps on).
uint8_t* map_comm(const std::string& image, Device** entry) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        kxbench::die("cannot open " + image);
    }
    void* p =
        ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        kxbench::die("cannot map " + image);
    }
    Header h;
    std::memcpy(&h, p, sizeof h);
    *entry = &static_cast<Header*>(p)->devices[0];
    return static_cast<uint8_t*>(p) + h.devices[0].mem_offset;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fifo_ceiling FILE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        kxbench::die(std::string("cannot read ") + argv[1]);
    }
    std::string error;
    kxemu::MachineConfig config;
    config.boards.push_back({});
    const auto machine = kxemu::Machine::create(kxbench::scratch("ceiling.img"), config, error);
    if (!machine) {
        kxbench::die(error);
    }
    Device* entry = nullptr;
    uint8_t* comm = map_comm(machine->path(), &entry);
    kxemu::Runner runner(*machine);

    static char work[16384];
    uint8_t w = load(comm + comm::kCmdWrite);
    for (;;) {
        const ssize_t n = ::read(fd, work, sizeof work);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            while (load(comm + comm::kCmdRead) == static_cast<uint8_t>(w + 1)) {
            }
            store(comm + comm::kCmdFifo + w, static_cast<uint8_t>(work[i]));
            store(comm + comm::kCmdWrite, static_cast<uint8_t>(load(comm + comm::kCmdWrite) + 1));
            // As the bus does after a register's write: a board that said it sleeps is woken.
            if (load_word(&entry->board_sleeps) != 0) [[unlikely]] {
                if (std::atomic_ref<uint32_t>(entry->board_sleeps).exchange(0) != 0) {
                    wake_all(&entry->board_wake);
                }
            }
            ++w;
        }
    }
    while (!kxbench::drained(comm)) {
    }
    return 0;
}
