// Several boards in one kxboard: BOARDS kxsend at once, each into a board of its own,
// against one kxsend into one of the same kxboard's boards, the two in turn; the figure
// is how many times the bytes of one board the BOARDS move in the same time. Pin it
// (taskset) to see what a number of cores allows.
// Usage: bench_boards [MEGABYTES [RUNS [WORD [BOARDS [BIN]]]]]   (defaults 8, 5, every
// stream, 4 boards and the programs built here; WORD: only the streams whose name holds
// it, "" for all; BIN: the folder of another build's kxboard and kxsend)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.hpp"
#include "streams.hpp"

using namespace kxbench;

namespace {

size_t kBoards = 4;
std::string programs;  // the folder of kxboard and kxsend; empty: the ones built here

std::string program(const std::string& name) {
    return programs.empty() ? bin(name) : programs + "/" + name;
}

// Seconds until kxsend has sent the file into each of the first n boards at once and
// every one of them has taken all of it.
double send(const Kxboard& board, size_t n, const std::string& path) {
    for (size_t i = 0; i < n; ++i) {
        board.cold_reset(i);
    }
    const auto t = Clock::now();
    std::vector<std::unique_ptr<kxtest::Process>> senders;
    for (size_t i = 0; i < n; ++i) {
        senders.push_back(start({program("kxsend"), path}, board.env(i)));
    }
    for (auto& p : senders) {
        finish(*p);
    }
    for (size_t i = 0; i < n; ++i) {
        wait_drained(board.comm(i));
    }
    return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    kBoards = argc > 4 ? std::max<size_t>(1, std::strtoul(argv[4], nullptr, 10)) : 4;
    programs = argc > 5 ? argv[5] : "";
    std::printf("machine: %s\n", machine_line().c_str());
    std::printf(
        "one kxboard with %zu boards; %zu kxsend at once, one a board, against one "
        "kxsend; %zu MiB a file, %d runs each, in turn\n\n",
        kBoards, kBoards, megabytes, runs);
    std::printf(
        "| stream | one board MB/s | %zu boards MB/s, all together | times one board, "
        "median (min-max) |\n|---|---|---|---|\n",
        kBoards);
    std::vector<uint16_t> segments;
    for (size_t i = 0; i < kBoards; ++i) {
        segments.push_back(static_cast<uint16_t>(0xD000 + 0x400 * i));
    }
    const Kxboard board(segments, programs.empty() ? std::string() : program("kxboard"));
    for (const Stream& s : all_streams()) {
        if (s.drawing_bound || s.name.find(only) == std::string::npos) {
            continue;
        }
        const std::string path = scratch("stream.cmd");
        const double bytes =
            static_cast<double>(write_repeated(s, path, megabytes << 20) * s.bytes.size());
        std::vector<double> one, all, ratio;
        for (int i = 0; i < runs; ++i) {
            one.push_back(send(board, 1, path));
            all.push_back(send(board, kBoards, path));
            ratio.push_back(kBoards * one.back() / all.back());
        }
        ::unlink(path.c_str());
        const Figures o = figures(one), a = figures(all), r = figures(ratio);
        std::printf("| %s | %.1f (%.1f-%.1f) | %.1f (%.1f-%.1f) | %.2f (%.2f-%.2f) |\n",
                    s.name.c_str(), bytes / o.median / 1e6, bytes / o.max / 1e6,
                    bytes / o.min / 1e6, kBoards * bytes / a.median / 1e6,
                    kBoards * bytes / a.max / 1e6, kBoards * bytes / a.min / 1e6, r.median, r.min,
                    r.max);
        std::fflush(stdout);
    }
    return 0;
}
