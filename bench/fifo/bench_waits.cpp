// A program that waits for the board: its processor time once it has waited a while, and
// how soon it goes on once the board answers. The benchmark is the board itself (an image
// of its own that nothing runs), so it decides when the answer comes:
//   - a reset: kxreset raises the cold-reset flag; the benchmark clears it;
//   - a full FIFO: kxsend fills the command FIFO; the benchmark takes every byte.
// Each program is measured over the seconds given after its first second of waiting, then
// answered, and timed from the answer to what shows it went on (kxreset's end, kxsend's
// next byte). Usage: bench_waits [SECONDS [ROUNDS [BIN...]]]   (default 5, 3 and the
// programs built here; BIN: folders of other builds, measured in turn)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emu/machine.hpp"
#include "harness.hpp"
#include "platform/image_wake.h"
#include "platform/machine_image.h"

using namespace kxbench;
using namespace std::chrono_literals;

namespace {

namespace comm = kximage::comm;

uint8_t load(const uint8_t* p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_acquire);
}
void store(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}

// The board's side of an answer: the store, then the programs that said they sleep woken.
void answer(kximage::Device* entry) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (kximage::load_word(&entry->host_sleeps) != 0) {
        kximage::wake_all(&entry->host_wake);
    }
}

struct Result {
    double share;       // of one core while waiting
    double latency_ms;  // from the answer to the program going on
};

template <typename Done>
void wait_for(Done done, const char* what) {
    const auto end = Clock::now() + 20s;
    while (!done()) {
        if (Clock::now() > end) {
            die(std::string("gave up waiting for ") + what);
        }
        std::this_thread::sleep_for(100us);
    }
}

Result run(const std::string& dir, bool reset, int seconds) {
    std::string error;
    kxemu::MachineConfig config;
    config.boards.push_back({});
    const auto machine = kxemu::Machine::create(scratch("waits.img"), config, error);
    if (!machine) {
        die(error);
    }
    // The device table entry and the communication area, as the image holds them.
    const int fd = ::open(machine->path().c_str(), O_RDWR | O_CLOEXEC);
    kximage::Header h{};
    if (fd < 0 || ::pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
        die("cannot read the image");
    }
    void* p = ::mmap(nullptr, h.total_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        die("cannot map the image");
    }
    auto* entry = &static_cast<kximage::Header*>(p)->devices[0];
    uint8_t* c = static_cast<uint8_t*>(p) + entry->mem_offset;
    const std::vector<std::string> env = {"KXBUS=" + machine->path(), "KX2401=0xD000"};
    std::unique_ptr<kxtest::Process> program;
    if (reset) {
        program = start({dir + "/kxreset"}, env);
        wait_for([&] { return load(c + comm::kColdReset) != 0; }, "the reset flag");
    } else {
        const std::string file = scratch("waits.cmd");
        std::FILE* f = std::fopen(file.c_str(), "w");
        for (int i = 0; i < 2000; ++i) {
            std::fputc('\n', f);
        }
        std::fclose(f);
        program = start({dir + "/kxsend", file}, env);
        wait_for(
            [&] {
                return static_cast<uint8_t>(load(c + comm::kCmdWrite) + 1) ==
                       load(c + comm::kCmdRead);
            },
            "a full FIFO");
    }
    std::this_thread::sleep_for(1s);  // past the first second of the wait
    const double before = cpu_seconds(program->pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double share = (cpu_seconds(program->pid()) - before) / seconds;
    const auto t = Clock::now();
    double latency = 0;
    if (reset) {
        store(c + comm::kColdReset, 0);
        answer(entry);
        if (program->wait_exit(20s) != 0) {
            die("kxreset did not end");
        }
        latency = seconds_since(t);
    } else {
        const uint8_t w = load(c + comm::kCmdWrite);
        store(c + comm::kCmdRead, w);  // every byte taken
        answer(entry);
        wait_for([&] { return load(c + comm::kCmdWrite) != w; }, "kxsend's next byte");
        latency = seconds_since(t);
        program->signal(SIGTERM);
        program->wait_exit(20s);
    }
    ::munmap(p, h.total_size);
    return {share, latency * 1e3};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> dirs(argv + std::min(argc, 3), argv + argc);
    if (dirs.empty()) {
        const std::string self = bin("kxreset");
        dirs.push_back(self.substr(0, self.rfind('/')));
    }
    std::printf("machine: %s\n", machine_line().c_str());
    std::printf("%d s measured after the first second of each wait, %d rounds in turn\n\n", seconds,
                rounds);
    std::printf(
        "| programs | wait | share of one core, median (min-max) | latency to go on, ms, "
        "median (min-max) |\n|---|---|---|---|\n");
    for (const bool reset : {true, false}) {
        std::vector<std::vector<double>> shares(dirs.size()), latencies(dirs.size());
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < dirs.size(); ++i) {
                const Result res = run(dirs[i], reset, seconds);
                shares[i].push_back(100 * res.share);
                latencies[i].push_back(res.latency_ms);
            }
        }
        for (size_t i = 0; i < dirs.size(); ++i) {
            const Figures s = figures(shares[i]);
            const Figures l = figures(latencies[i]);
            std::printf("| %s | %s | %.2f %% (%.2f-%.2f) | %.3f (%.3f-%.3f) |\n", dirs[i].c_str(),
                        reset ? "kxreset, a cold reset" : "kxsend, a full FIFO", s.median, s.min,
                        s.max, l.median, l.min, l.max);
        }
    }
    return 0;
}
