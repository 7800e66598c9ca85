// Measures what kxterm costs while nobody types, and how long a key takes to show.
//
//   bench_kxterm [idle-seconds] [keys]      (defaults: 10 seconds, 1000 keys)
//
// kxterm runs in a pseudo-terminal against a board that runs in this process, so the
// processor time counted is kxterm's alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emu/machine.hpp"
#include "pty.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 1000;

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
    kxtest::PtyOptions o;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    kxtest::Pty term({std::string(KX_BIN_DIR) + "/kxterm"}, o);
    if (!term.wait_for("kxterm>") || !term.wait_key_mode()) {
        std::fprintf(stderr, "bench_kxterm: kxterm did not start\n");
        return 1;
    }

    // Idle: nobody types, the board says nothing.
    const Cpu cpu0 = cpu_seconds(term.pid());
    const auto t0 = Clock::now();
    term.wait_for("never shown", 0, std::chrono::seconds(idle_seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const Cpu cpu1 = cpu_seconds(term.pid());
    const double cpu = cpu1.total() - cpu0.total();
    std::printf(
        "idle: %.2f s of processor time (user %.2f, system %.2f) in %.1f s: %.2f %% of "
        "one core\n",
        cpu, cpu1.user - cpu0.user, cpu1.system - cpu0.system, wall, 100.0 * cpu / wall);

    // Key to echo: a character, then Backspace, each timed until it shows.
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
        const bool erase = i % 2 == 1;
        const size_t from = term.mark();
        const auto k0 = Clock::now();
        term.type(erase ? "\x7f" : "a");
        if (!term.wait_for(erase ? "\b \b" : "a", from, std::chrono::seconds(5))) {
            std::fprintf(stderr, "bench_kxterm: key %d was not echoed\n", i);
            return 1;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - k0).count());
    }
    std::printf(
        "key to echo over %d keys: median %.0f us, 90th %.0f us, 99th %.0f us, max %.0f us\n", keys,
        percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99), percentile(us, 1.0));
    term.type("\x03");
    term.wait_exit();
    return 0;
}
