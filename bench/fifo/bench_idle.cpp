// An idle kxboard: its processor time while nothing comes, and how soon an idle board
// clears a raised cold-reset flag; with one board and with four. Beside them, in the
// same run, the floor: a process that only wakes up as often as the board rests.
// Usage: bench_idle [IDLE_SECONDS [KXBOARD...]]   (default 10 and the kxboard built here;
// several kxboard programs, e.g. an earlier build, are measured one after the other)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

using namespace kxbench;
using namespace std::chrono_literals;

namespace {

// The rest between two looks of kxboard at its resting boards (emulator/src/runner.cpp).
constexpr auto kRest = 1ms;

double idle_share(pid_t pid, int seconds) {
    std::this_thread::sleep_for(1s);  // past the busy spell after the last activity
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return (cpu_seconds(pid) - before) / seconds;
}

void report(const char* what, double share) {
    std::printf("| %s | %.2f %% of one core |", what, 100 * share);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) {
        for (;;) {
            std::this_thread::sleep_for(kRest);
        }
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf("machine: %s\n", machine_line().c_str());
    std::printf("idle for %d s each; 100 cold resets of an idle board, 60 ms apart\n\n", seconds);
    std::printf("| | idle processor time | cold reset answered: median, 90 %%, max |\n");
    std::printf("|---|---|---|\n");
    {
        const auto floor = start({beside("bench_idle"), "--floor"});
        report("floor: a process waking as often as the board rests",
               idle_share(floor->pid(), seconds));
        std::printf(" |\n");
    }
    std::vector<std::string> programs(argv + std::min(argc, 2), argv + argc);
    if (programs.empty()) {
        programs.push_back(bin("kxboard"));
    }
    for (const std::string& program : programs) {
        for (const size_t n : {size_t{1}, size_t{4}}) {
            std::vector<uint16_t> segments;
            for (size_t i = 0; i < n; ++i) {
                segments.push_back(static_cast<uint16_t>(0xD000 + 0x400 * i));
            }
            const Kxboard board(segments, program);
            const std::string what = (programs.size() > 1 ? program : "kxboard") + ", " +
                                     std::to_string(n) + (n == 1 ? " board" : " boards");
            report(what.c_str(), idle_share(board.pid(), seconds));
            std::vector<double> ms;
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(60ms);  // long enough for the board to rest again
                ms.push_back(board.cold_reset(static_cast<size_t>(i) % n) * 1e3);
            }
            std::sort(ms.begin(), ms.end());
            std::printf(" %.3f ms, %.3f ms, %.3f ms |\n", ms[50], ms[90], ms.back());
            std::fflush(stdout);
        }
    }
    return 0;
}
