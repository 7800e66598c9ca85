// How soon a kxboard answers while it carries out a long backlog: a W pause with area
// fills behind it (RF, LF 1, W 200, then FILLS lines of A), and once the pause is over a
// cold reset, a warm reset or SIGTERM. Each is timed from the request to its answer (the
// flag cleared, the process ended). Two kxboard binaries can be compared in one run,
// taking turns.
// Usage: bench_backlog [FILLS [REPETITIONS [KXBOARD [OTHER_KXBOARD]]]]
//        (defaults 5000, 5, the kxboard of this build, none)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "deadline.hpp"
#include "harness.hpp"
#include "kx.h"
#include "platform/farmem.h"
#include "platform/machine_image.h"

namespace {

using kxbench::Clock;
using kxbench::die;
using namespace std::chrono_literals;
using namespace kximage;

constexpr uint16_t kBoardSeg = 0xD000;
constexpr uint32_t kBoardAddr = static_cast<uint32_t>(kBoardSeg) << 16;

// Waits for cond, with a deadline; dies when it passes.
template <class Cond>
void wait_for(Cond cond, const char* what) {
    if (!kxtest::until(cond, 120s)) {
        die(std::string("timed out waiting for ") + what);
    }
}

enum class Request { Cold, Warm, Term };

// One try on a fresh kxboard: the backlog, its pause over, then the request;
// milliseconds to its answer.
double one_try(const std::string& program, int fills, Request r) {
    kxbench::Kxboard board({kBoardSeg}, program);
    for (const std::string& setting : board.env()) {
        const size_t eq = setting.find('=');
        ::setenv(setting.substr(0, eq).c_str(), setting.c_str() + eq + 1, 1);
    }
    bus_reopen();
    kx_init();
    std::string backlog = "RF\nLF 1\nW 200\n";
    for (int i = 0; i < fills; ++i) {
        backlog += "A\n";
    }
    for (size_t at = 0; at < backlog.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, backlog.size() - at);
        kx_buff(backlog.data() + at, static_cast<uint16_t>(n));
    }
    const uint32_t paused = kBoardAddr + comm::kStatus1;
    wait_for([&] { return peekb(paused) == 1; }, "the pause");
    // Well into the backlog: the status byte cannot tell, since a board that carries out
    // the backlog at one go updates it only afterwards.
    std::this_thread::sleep_for(250ms);
    if (r == Request::Term) {
        return board.stop() * 1e3;
    }
    const auto t = Clock::now();
    const uint32_t flag = kBoardAddr + (r == Request::Cold ? comm::kColdReset : comm::kWarmReset);
    pokeb(flag, 1);
    wait_for([&] { return peekb(flag) == 0; }, "the reset");
    return kxbench::seconds_since(t) * 1e3;
}

void report(const std::string& name, const std::array<std::vector<double>, 3>& ms) {
    static const char* const kWhat[] = {"cold reset", "warm reset", "SIGTERM to exit"};
    std::printf("%s\n", name.c_str());
    for (int i = 0; i < 3; ++i) {
        const kxbench::Figures f = kxbench::figures(ms[i]);
        std::printf("  %-16s median %9.3f ms   min %9.3f   max %9.3f   (%zu tries)\n", kWhat[i],
                    f.median, f.min, f.max, ms[i].size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int fills = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<std::string> boards = {argc > 3 ? argv[3] : kxtest::bin("kxboard")};
    if (argc > 4) {
        boards.push_back(argv[4]);
    }
    if (fills <= 0 || reps <= 0) {
        die("usage: bench_backlog [FILLS [REPETITIONS [KXBOARD [OTHER_KXBOARD]]]]");
    }
    // For each board, the milliseconds of each try of each request.
    std::vector<std::array<std::vector<double>, 3>> ms(boards.size());
    // Taking turns, so that each board meets the machine in the same state.
    for (int rep = 0; rep < reps; ++rep) {
        for (const Request r : {Request::Cold, Request::Warm, Request::Term}) {
            for (size_t b = 0; b < boards.size(); ++b) {
                ms[b][static_cast<int>(r)].push_back(one_try(boards[b], fills, r));
            }
        }
    }
    std::printf(
        "answer behind a backlog of RF, LF 1, W 200 and %d A lines (640x480), after "
        "the pause, %d tries each:\n",
        fills, reps);
    for (size_t b = 0; b < boards.size(); ++b) {
        report(boards[b], ms[b]);
    }
    return 0;
}
