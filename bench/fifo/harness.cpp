/*
 * Starts and runs programs for the benchmarks, and keeps a kxboard process whose image is also
 * mapped here, so that board registers are read and written directly in shared memory. The Kxboard
 * constructor starts the process and polls the image until each requested board reports status 1;
 * the other methods rely on the pointers it collects then. Register writes are followed by wake(),
 * since a sleeping board would not notice them. A program that cannot start or ends badly, and a
 * board that does not answer in time, end the benchmark through die().
 */
#include "harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/image_wake.h"
#include "platform/machine_image.h"
#include "scratch.hpp"

namespace kxbench {

using namespace kximage;
using namespace std::chrono_literals;

namespace {

uint8_t load(const uint8_t* p) {
    // The const is cast away only because atomic_ref is made on a plain uint8_t; the access itself
    // is a load.
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_acquire);
}

// Long enough for any run of a benchmark; only a hung program meets it.
constexpr auto kDeadline = std::chrono::milliseconds(600s);

}  // namespace

std::string beside(const std::string& name) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        die("cannot find where this program lies");
    }
    // readlink adds no terminating zero, so the length must come from its return value.
    const std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

// The folder is made on the first call and lasts until the program exits. The counter keeps equal
// names apart: two calls with "board.img" may give 1-board.img and 2-board.img.
std::string scratch(const std::string& what) {
    static const kxtest::ScratchDir folder;
    static int n = 0;
    return folder.file(std::to_string(++n) + "-" + what);
}

std::unique_ptr<kxtest::Process> start(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env) {
    kxtest::ProcOptions o;
    o.set_env = env;
    o.quiet = true;
    auto p = std::make_unique<kxtest::Process>(argv, o);
    if (!p->started()) {
        die("cannot start " + argv[0]);
    }
    return p;
}

void finish(kxtest::Process& p) {
    if (const int status = p.wait_exit(kDeadline); status != 0) {
        die("a program ended with status " + std::to_string(status));
    }
}

void run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const std::string& input) {
    kxtest::ProcOptions o;
    o.set_env = env;
    o.input = input;
    o.timeout = kDeadline;
    const kxtest::ProcResult r = kxtest::run_process(argv, o);
    if (r.status != 0) {
        die(argv[0] + " ended with status " + std::to_string(r.status) + ": " + r.out + r.err);
    }
}

double cpu_seconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        die("cannot read the threads of process " + std::to_string(pid));
    }
    double total = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        // The first number of a thread's schedstat: its time on a processor, in ns.
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        // A thread that ended after readdir listed it has no readable schedstat, and is left out
        // of the sum.
        if (in >> ns) {
            total += static_cast<double>(ns) / 1e9;
        }
    }
    ::closedir(dir);
    return total;
}

Kxboard::Kxboard(const std::vector<uint16_t>& segments, const std::string& program,
                 const std::vector<std::string>& options)
    : image_(scratch("board.img")), segments_(segments) {
    std::vector<std::string> argv = {program.empty() ? bin("kxboard") : program, "--image", image_};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const uint16_t seg : segments) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", seg);
        argv.insert(argv.end(), {"--board", text});
    }
    process_ = start(argv);
    // Ready once the image is complete and every board shows its running status.
    const auto deadline = Clock::now() + 10s;
    // At least one segment is needed, because only a non-empty comm_ ends this wait.
    while (comm_.empty()) {
        if (Clock::now() > deadline) {
            die("kxboard did not come up");
        }
        std::this_thread::sleep_for(1ms);
        const int fd = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st {};
        // The image may not exist yet or may still be shorter than its header; touching mapped
        // pages beyond the end of a file would raise SIGBUS.
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Header))) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;
        }
        const auto size = static_cast<size_t>(st.st_size);
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) {
            continue;
        }
        uint64_t magic = 0;
        std::memcpy(&magic, kMagic, sizeof magic);
        // Stays zeroed until the magic is seen, so device_count is 0, no board is found and the
        // next turn tries again.
        Header h{};
        if (std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(p)).load(std::memory_order_acquire) ==
            magic) {
            std::memcpy(&h, p, sizeof h);
        }
        std::vector<uint8_t*> comm;
        std::vector<kximage::Device*> entries;
        for (uint32_t i = 0; i < h.device_count; ++i) {
            uint8_t* c = static_cast<uint8_t*>(p) + h.devices[i].mem_offset;
            if (h.devices[i].kind == kBoard && load(c + comm::kStatus0) == 1) {
                comm.push_back(c);
                // Points into the shared mapping, not into the copy h, because wake() needs the
                // live sleep words. Board numbers follow the device table here but the segments
                // list in env(), so both must have the same order.
                entries.push_back(&static_cast<Header*>(p)->devices[i]);
            }
        }
        if (comm.size() == segments.size()) {
            mapping_ = p;
            size_ = size;
            comm_ = comm;
            entries_ = entries;
        } else {
            ::munmap(p, size);
        }
    }
}

Kxboard::~Kxboard() {
    ::munmap(mapping_, size_);
    process_->signal(SIGTERM);
    process_->wait_exit(10s);
}

std::vector<std::string> Kxboard::env(size_t board) const {
    char seg[16];
    std::snprintf(seg, sizeof seg, "0x%04X", segments_.at(board));
    return {"KXBUS=" + image_, std::string("KX2401=") + seg};
}

double Kxboard::cold_reset(size_t board) const {
    uint8_t* c = comm(board);
    const auto t = Clock::now();
    std::atomic_ref<uint8_t>(c[comm::kColdReset]).store(1, std::memory_order_release);
    // The wake must follow the store, or a sleeping board would leave the register at 1 until the
    // deadline. The board answers by setting it back to 0.
    wake(board);
    const auto deadline = t + 10s;
    while (load(c + comm::kColdReset) != 0) {
        if (Clock::now() > deadline) {
            die("the board did not answer a cold reset");
        }
    }
    return seconds_since(t);
}

void Kxboard::wake(size_t board) const {
    kximage::Device* d = entries_.at(board);
    // Keeps the caller's register write ahead of the read of board_sleeps. Without the fence the
    // processor could read an old 0 while the write is still on its way, and the board would sleep
    // on.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (std::atomic_ref<uint32_t>(d->board_sleeps).exchange(0) != 0) {
        kximage::wake_all(&d->board_wake);
    }
}

double Kxboard::stop() {
    const auto t = Clock::now();
    process_->signal(SIGTERM);
    if (process_->wait_exit(10s) < 0) {
        die("kxboard did not end after SIGTERM");
    }
    return seconds_since(t);
}

bool drained(const uint8_t* comm) {
    // Equal pointers can only mean empty, as a sender holds back while the read pointer is one
    // past the write pointer. Ask only after the sender has ended: a FIFO that is empty for a
    // moment also counts.
    return load(comm + comm::kCmdRead) == load(comm + comm::kCmdWrite);
}

void wait_drained(const uint8_t* comm, std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!drained(comm)) {
        if (Clock::now() > end) {
            die("the board did not take everything in time");
        }
    }
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace kxbench
