// Measures, in one run:
//   - bytes per second from this process through the command FIFO into a kxboard
//     process, by the board-access library over the emulated bus (kx_buff);
//   - the same per-byte protocol straight on the image's shared memory, without the
//     bus's decoding, into the same kxboard: the ceiling for the decoding;
//   - one-byte write() calls into a pipe read by another process;
//   - kxboard's CPU while idle, and how soon an idle board clears a cold-reset flag.
// Usage: bench_fifo [MEGABYTES [IDLE_SECONDS]]   (defaults 64 and 10)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kx.h"
#include "platform/farmem.h"
#include "platform/machine_image.h"

uint8_t load(uint8_t* p) {
    return std::atomic_ref<uint8_t>(*p).load(std::memory_order_acquire);
}
void store(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace kximage;

constexpr uint32_t kBoardAddr = 0xD0000000UL;
constexpr int kRuns = 5;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_fifo: %s\n", why.c_str());
    std::exit(1);
}

std::string own_dir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        die("cannot find where this program lies");
    }
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

pid_t start_kxboard(const std::string& image) {
    const std::string kxboard = own_dir() + "/kxboard";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(kxboard.c_str(), kxboard.c_str(), "--image", image.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ready once the board's running status shows through the bus.
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        bus_reopen();
        if (peekb(kBoardAddr + comm::kStatus0) == 1) {
            return pid;
        }
        if (Clock::now() > deadline) {
            die("kxboard did not come up");
        }
        std::this_thread::sleep_for(1ms);
    }
}

void stop_kxboard(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::vector<char> pattern(size_t n) {
    std::vector<char> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    return bytes;
}

// Through the bus, as the programs send.
double through_bus(const std::vector<char>& bytes) {
    const auto t = Clock::now();
    for (size_t at = 0; at < bytes.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, bytes.size() - at);
        kx_buff(bytes.data() + at, static_cast<uint16_t>(n));
    }
    while (!kx_empty()) {
    }
    return static_cast<double>(bytes.size()) / seconds_since(t);
}

// The board's communication area mapped straight from the image.
uint8_t* map_comm(const std::string& image, void*& mapping, size_t& size) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        die("cannot open " + image);
    }
    size = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        die("cannot map " + image);
    }
    mapping = p;
    Header h;
    std::memcpy(&h, p, sizeof h);
    return static_cast<uint8_t*>(p) + h.devices[0].mem_offset;
}

// The same per-byte steps as the library's writer, on plain shared memory: test the
// read pointer, store the byte, read-modify-write the write pointer. With Access =
// Inline the accesses are inlined atomics (the ceiling); with Access = Called each goes
// through an out-of-line function that only maps the address (the bus's calls, without
// its decoding).
struct Inline {
    static uint8_t load(uint8_t* p) { return ::load(p); }
    static void store(uint8_t* p, uint8_t v) { ::store(p, v); }
};
struct Called {
    [[gnu::noinline]] static uint8_t load(uint8_t* p) { return ::load(p); }
    [[gnu::noinline]] static void store(uint8_t* p, uint8_t v) { ::store(p, v); }
};

template <typename Access>
double plain_memory(uint8_t* comm, const std::vector<char>& bytes) {
    const auto t = Clock::now();
    uint8_t w = Access::load(comm + comm::kCmdWrite);
    for (const char c : bytes) {
        while (Access::load(comm + comm::kCmdRead) == static_cast<uint8_t>(w + 1)) {
        }
        Access::store(comm + comm::kCmdFifo + w, static_cast<uint8_t>(c));
        Access::store(comm + comm::kCmdWrite,
                      static_cast<uint8_t>(Access::load(comm + comm::kCmdWrite) + 1));
        ++w;
    }
    while (load(comm + comm::kCmdRead) != load(comm + comm::kCmdWrite)) {
    }
    return static_cast<double>(bytes.size()) / seconds_since(t);
}

// One write() per byte into a pipe that another process drains.
double one_byte_pipe(size_t n) {
    int fds[2];
    if (::pipe(fds) != 0) {
        die("no pipe");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        static char buf[65536];
        while (::read(fds[0], buf, sizeof buf) > 0) {
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    const auto t = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(i);
        if (::write(fds[1], &c, 1) != 1) {
            die("pipe write failed");
        }
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<double>(n) / seconds_since(t);
}

long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        die("cannot read kxboard's CPU time");
    }
    // After the command name: state is field 3, utime field 14, stime field 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const auto sp = text.find(' ', at);
        fields.push_back(text.substr(at, sp - at));
        if (sp == std::string::npos) {
            break;
        }
        at = sp + 1;
    }
    return std::stol(fields[11]) + std::stol(fields[12]);
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string image = "/dev/shm/kxbench-" + std::to_string(::getpid()) + ".img";
    ::setenv("KXBUS", image.c_str(), 1);
    ::setenv("KX2401", "0xD000", 1);
    std::printf("machine: %u cores, %s\n", std::thread::hardware_concurrency(),
                cpu_model().c_str());
    const pid_t board = start_kxboard(image);
    kx_init();
    void* mapping = nullptr;
    size_t mapped = 0;
    uint8_t* comm = map_comm(image, mapping, mapped);

    const auto bytes = pattern(megabytes << 20);
    through_bus(pattern(1 << 20));  // warm-up
    plain_memory<Inline>(comm, pattern(1 << 20));
    // Interleaved, so each run's figures share the machine's state of the moment; the
    // ratios are taken run by run.
    std::vector<double> bus, plain, called, pipe, ratio, called_ratio;
    for (int i = 0; i < kRuns; ++i) {
        bus.push_back(through_bus(bytes));
        plain.push_back(plain_memory<Inline>(comm, bytes));
        called.push_back(plain_memory<Called>(comm, bytes));
        pipe.push_back(one_byte_pipe(std::min<size_t>(bytes.size(), 4u << 20)));
        ratio.push_back(plain.back() / bus.back());
        called_ratio.push_back(called.back() / bus.back());
    }
    std::printf("command FIFO into kxboard, %zu MB per run, median of %d runs:\n", megabytes,
                kRuns);
    std::printf("  through the bus (kx_buff)                %8.1f MB/s\n", median(bus) / 1e6);
    std::printf("  (a) plain shared memory, same steps      %8.1f MB/s   %.2fx the bus\n",
                median(plain) / 1e6, median(ratio));
    std::printf("      the same, each access a call          %8.1f MB/s   %.2fx the bus\n",
                median(called) / 1e6, median(called_ratio));
    std::printf("  (b) one-byte write() into a pipe          %8.1f MB/s   the bus is %.1fx this\n",
                median(pipe) / 1e6, median(bus) / median(pipe));
    std::printf("  runs, bus / (a) in MB/s:");
    for (int i = 0; i < kRuns; ++i) {
        std::printf(" %.0f/%.0f", bus[i] / 1e6, plain[i] / 1e6);
    }
    std::printf("\n");

    // Idle: past the board's busy spell after the last activity.
    std::this_thread::sleep_for(500ms);
    const long before = cpu_ticks(board);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const long ticks = cpu_ticks(board) - before;
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("kxboard idle for %d s: %ld ticks of CPU = %.2f%% of one core\n", idle_seconds,
                ticks, 100.0 * static_cast<double>(ticks) / (hz * idle_seconds));

    // Answer latency of an idle board: raise the cold-reset flag, wait until it is clear.
    std::vector<double> lat;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(60ms);  // let the board fall back to resting
        const auto t = Clock::now();
        pokeb(kBoardAddr + comm::kColdReset, 1);
        while (peekb(kBoardAddr + comm::kColdReset) != 0) {
        }
        lat.push_back(seconds_since(t) * 1e3);
    }
    std::sort(lat.begin(), lat.end());
    std::printf(
        "cold reset answered by an idle board, 100 tries: median %.3f ms, 90%% %.3f ms, "
        "max %.3f ms\n",
        lat[50], lat[90], lat.back());

    ::munmap(mapping, mapped);
    stop_kxboard(board);
    return 0;
}
