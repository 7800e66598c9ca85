// kxsend into kxboard, against the ceiling of the same bytes, for the streams users
// send: each a whole process, the two in turn, the ratio taken pair by pair; beside them
// what each command costs the board in-process, and the processor time the busy kxboard
// spends on a megabyte.
// Usage: bench_fifo [MEGABYTES [RUNS [WORD [BIN]]]]   (defaults 16 and 5; WORD: only the
// streams whose name holds it, "" for all; BIN: the folder of another build's kxboard and
// kxsend)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_cost.hpp"
#include "harness.hpp"
#include "streams.hpp"

using namespace kxbench;

namespace {

std::string programs;  // the folder of kxboard and kxsend; empty: the ones built here

std::string program(const std::string& name) {
    return programs.empty() ? bin(name) : programs + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    programs = argc > 4 ? argv[4] : "";
    std::printf("machine: %s\n", machine_line().c_str());
    std::printf(
        "kxsend FILE into kxboard, against fifo_ceiling FILE; %zu MiB a file, %d runs "
        "each, in turn\n\n",
        megabytes, runs);
    std::printf(
        "| stream | bytes a command | kxsend MB/s | ceiling MB/s | ratio, median (min-max) | "
        "kxsend ns a command | decoder ns a command | firmware ns a command | kxboard ms a MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const Kxboard board({0xD000}, programs.empty() ? std::string() : program("kxboard"));
    for (const Stream& s : all_streams()) {
        if (s.name.find(only) == std::string::npos) {
            continue;
        }
        const std::string path = scratch("stream.cmd");
        // A stream the drawing limits moves a hundred times slower: a sixteenth of the bytes.
        const long reps = write_repeated(s, path, (megabytes << 20) / (s.drawing_bound ? 16 : 1));
        const double bytes = static_cast<double>(reps) * static_cast<double>(s.bytes.size());
        const DecodeCost cost = decode_cost(s.bytes);
        std::vector<double> ours, ceiling, ratio, busy;
        for (int i = 0; i < runs; ++i) {
            board.cold_reset();
            const double used = cpu_seconds(board.pid());
            auto t = Clock::now();
            finish(*start({program("kxsend"), path}, board.env()));
            wait_drained(board.comm());
            ours.push_back(seconds_since(t));
            // All of kxboard's threads, over the whole stream, per megabyte.
            busy.push_back((cpu_seconds(board.pid()) - used) * 1e3 / (bytes / 1e6));
            t = Clock::now();
            finish(*start({beside("fifo_ceiling"), path}));
            ceiling.push_back(seconds_since(t));
            ratio.push_back(ceiling.back() / ours.back());
        }
        ::unlink(path.c_str());
        const Figures o = figures(ours), c = figures(ceiling), r = figures(ratio),
                      b = figures(busy);
        const double commands = static_cast<double>(reps) * static_cast<double>(cost.commands);
        // Per command, when the stream has any.
        auto per = [&](double ns) {
            char text[32] = "-";
            if (cost.commands > 0) {
                std::snprintf(text, sizeof text, "%.1f", ns);
            }
            return std::string(text);
        };
        std::printf(
            "| %s%s | %s | %.1f (%.1f-%.1f) | %.1f (%.1f-%.1f) | %.2f (%.2f-%.2f) | %s | %s "
            "| %s | %.1f (%.1f-%.1f) |\n",
            s.name.c_str(), s.drawing_bound ? " (drawing)" : "",
            per(static_cast<double>(s.bytes.size()) / static_cast<double>(cost.commands)).c_str(),
            bytes / o.median / 1e6, bytes / o.max / 1e6, bytes / o.min / 1e6,
            bytes / c.median / 1e6, bytes / c.max / 1e6, bytes / c.min / 1e6, r.median, r.min,
            r.max, per(o.median * 1e9 / commands).c_str(), per(cost.decode_ns).c_str(),
            per(cost.firmware_ns).c_str(), b.median, b.min, b.max);
        if (cost.refused != 0) {
            std::printf("  (%s: %ld of its %ld commands a repetition are refused)\n",
                        s.name.c_str(), cost.refused, cost.commands);
        }
        std::fflush(stdout);
    }
    return 0;
}
