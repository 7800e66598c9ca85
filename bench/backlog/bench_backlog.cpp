// How soon a kxboard answers while it carries out a long backlog: a W pause with area
// fills behind it (RF, LF 1, W 200, then FILLS lines of A), and once the pause is over a
// cold reset, a warm reset or SIGTERM. Each is timed from the request to its answer (the
// flag cleared, the process ended). Two kxboard binaries can be compared in one run,
// taking turns.
// Usage: bench_backlog [FILLS [REPETITIONS [KXBOARD [OTHER_KXBOARD]]]]
//        (defaults 5000, 5, the kxboard of this build, none)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "deadline.hpp"
#include "kx.h"
#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "process.hpp"
#include "scratch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace kximage;

constexpr uint32_t kBoardAddr = 0xD0000000UL;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_backlog: %s\n", why.c_str());
    std::exit(1);
}

// Waits for cond, with a deadline; dies when it passes.
template <class Cond>
void wait_for(Cond cond, const char* what) {
    if (!kxtest::until(cond, 120s)) {
        die(std::string("timed out waiting for ") + what);
    }
}

pid_t start_kxboard(const std::string& kxboard, const std::string& image) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(kxboard.c_str(), kxboard.c_str(), "--image", image.c_str(), "--board", "D000",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setenv("KXBUS", image.c_str(), 1);
    const auto end = Clock::now() + 10s;
    for (;;) {
        bus_reopen();
        if (peekb(kBoardAddr + comm::kStatus0) == 1) {
            return pid;
        }
        if (Clock::now() > end) {
            die("kxboard did not come up: " + kxboard);
        }
        std::this_thread::sleep_for(1ms);
    }
}

enum class Request { Cold, Warm, Term };

// One try: the backlog, its pause over, then the request; milliseconds to its answer.
double one_try(const std::string& kxboard, const std::string& image, int fills, Request r) {
    const pid_t pid = start_kxboard(kxboard, image);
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
    double ms = 0;
    const auto t = Clock::now();
    if (r == Request::Term) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    } else {
        const uint32_t flag =
            kBoardAddr + (r == Request::Cold ? comm::kColdReset : comm::kWarmReset);
        pokeb(flag, 1);
        wait_for([&] { return peekb(flag) == 0; }, "the reset");
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    bus_reopen();
    return ms;
}

struct Figures {
    std::vector<double> ms[3];
};

void report(const std::string& name, Figures& f) {
    static const char* const kWhat[] = {"cold reset", "warm reset", "SIGTERM to exit"};
    std::printf("%s\n", name.c_str());
    for (int i = 0; i < 3; ++i) {
        auto& v = f.ms[i];
        std::sort(v.begin(), v.end());
        std::printf("  %-16s median %9.3f ms   min %9.3f   max %9.3f   (%zu tries)\n", kWhat[i],
                    v[v.size() / 2], v.front(), v.back(), v.size());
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
    ::setenv("KX2401", "0xD000", 1);
    const kxtest::ScratchDir scratch;
    const std::string image = scratch.file("kxbus.img");
    std::vector<Figures> figures(boards.size());
    // Taking turns, so that each board meets the machine in the same state.
    for (int rep = 0; rep < reps; ++rep) {
        for (const Request r : {Request::Cold, Request::Warm, Request::Term}) {
            for (size_t b = 0; b < boards.size(); ++b) {
                figures[b].ms[static_cast<int>(r)].push_back(one_try(boards[b], image, fills, r));
            }
        }
    }
    std::printf(
        "answer behind a backlog of RF, LF 1, W 200 and %d A lines (640x480), after "
        "the pause, %d tries each:\n",
        fills, reps);
    for (size_t b = 0; b < boards.size(); ++b) {
        report(boards[b], figures[b]);
    }
    return 0;
}
