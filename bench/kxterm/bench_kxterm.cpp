// Measures what kxterm costs while nobody types, and how long a key takes to show.
//
//   bench_kxterm [idle-seconds] [keys] [rounds] [KXTERM...]
//                (defaults: 10 seconds, 1000 keys, 1 round, the kxterm built here)
//
// kxterm runs in a pseudo-terminal against a board that runs in this process, so the
// processor time counted is kxterm's alone. With several kxterm binaries (another
// build, say), each round measures each of them in turn, so that they meet the same
// machine.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "emu/machine.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kxbench::percentile;

// User and system time of a process so far, in seconds.
struct Cpu {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};

Cpu cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) {
            utime = std::stoull(f);
        } else if (i == 15) {
            stime = std::stoull(f);
        }
    }
    const auto tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {static_cast<double>(utime) / tick, static_cast<double>(stime) / tick};
}

struct Figures {
    double idle_percent;
    double median_us;
    double p99_us;
};

// One round for one binary: idle, then key to echo. False when it could not be measured.
bool measure(const std::string& kxterm, const std::string& image, int idle_seconds, int keys,
             Figures& f) {
    kxtest::ProcOptions o;
    o.terminal = true;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    kxtest::Process term({kxterm}, o);
    if (!term.wait_for("kxterm>") || !term.wait_key_mode()) {
        std::fprintf(stderr, "bench_kxterm: %s did not start\n", kxterm.c_str());
        return false;
    }

    // Idle: nobody types, the board says nothing.
    const Cpu cpu0 = cpu_seconds(term.pid());
    const auto t0 = Clock::now();
    term.wait_for("never shown", 0, std::chrono::seconds(idle_seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const Cpu cpu1 = cpu_seconds(term.pid());
    const double cpu = cpu1.total() - cpu0.total();
    f.idle_percent = 100.0 * cpu / wall;
    std::printf(
        "%s idle: %.2f s of processor time (user %.2f, system %.2f) in %.1f s: %.2f %% of "
        "one core\n",
        kxterm.c_str(), cpu, cpu1.user - cpu0.user, cpu1.system - cpu0.system, wall,
        f.idle_percent);

    // Key to echo: a character, then Backspace, each timed until it shows.
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
        const bool erase = i % 2 == 1;
        const size_t from = term.mark();
        const auto k0 = Clock::now();
        term.type(erase ? "\x7f" : "a");
        if (!term.wait_for(erase ? "\b \b" : "a", from, std::chrono::seconds(5))) {
            std::fprintf(stderr, "bench_kxterm: key %d was not echoed\n", i);
            return false;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - k0).count());
    }
    f.median_us = percentile(us, 0.5);
    f.p99_us = percentile(us, 0.99);
    std::printf(
        "%s key to echo over %d keys: median %.0f us, 90th %.0f us, 99th %.0f us, max %.0f "
        "us\n",
        kxterm.c_str(), keys, f.median_us, percentile(us, 0.9), f.p99_us, percentile(us, 1.0));
    std::fflush(stdout);
    term.type("\x03");
    term.wait_exit();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::vector<std::string> binaries(argv + std::min(argc, 4), argv + argc);
    if (binaries.empty()) {
        binaries.push_back(std::string(KX_BIN_DIR) + "/kxterm");
    }

    const std::string image = "/tmp/bench-kxterm-" + std::to_string(::getpid()) + ".img";
    kxemu::MachineConfig config;
    config.boards.emplace_back();
    std::string error;
    auto machine = kxemu::Machine::create(image, config, error);
    if (!machine) {
        std::fprintf(stderr, "bench_kxterm: %s\n", error.c_str());
        return 1;
    }
    kxemu::Runner runner(*machine);
    std::vector<std::vector<Figures>> all(binaries.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t b = 0; b < binaries.size(); ++b) {
            Figures f{};
            if (!measure(binaries[b], image, idle_seconds, keys, f)) {
                return 1;
            }
            all[b].push_back(f);
        }
    }
    std::printf(
        "\n| kxterm | idle, %% of one core: median (range) | key to echo: median of "
        "medians (range) | 99th percentile, median |\n|---|---|---|---|\n");
    for (size_t b = 0; b < binaries.size(); ++b) {
        std::vector<double> idle, med, p99;
        for (const Figures& f : all[b]) {
            idle.push_back(f.idle_percent);
            med.push_back(f.median_us);
            p99.push_back(f.p99_us);
        }
        std::printf("| %s | %.2f (%.2f-%.2f) | %.0f us (%.0f-%.0f) | %.0f us |\n",
                    binaries[b].c_str(), percentile(idle, 0.5), percentile(idle, 0),
                    percentile(idle, 1), percentile(med, 0.5), percentile(med, 0),
                    percentile(med, 1), percentile(p99, 0.5));
    }
    return 0;
}
