// The board's history: kxsend into a kxboard with --history against one without, in
// turn; then, in-process, a board's history of a million commands of the mixed stream:
// the time to step to commands chosen at random, and to list the history of a pixel the
// stream drew.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "emu/history.hpp"
#include "harness.hpp"
#include "streams.hpp"

using namespace kxbench;

namespace {

// A board of the benchmark's own: a frame buffer, and nothing that goes out.
class Io final : public kxemu::BoardIo {
  public:
    // Errors, text and readback bytes are dropped, so the in-process times include no output work.
    void report_error(uint8_t) override {}
    void report_text(std::string_view) override {}
    void readback(std::span<const uint8_t>) override {}
    uint8_t* framebuffer() override { return fb_.data(); }
    uint16_t width() const override { return 640; }
    uint16_t height() const override { return 480; }
    void begin_row_access() override {}
    // The board reads the clock as a feed begins, with a history or without.
    kxemu::Clock::time_point feed_started() const override { return started; }
    // in_process() sets this before each feed; history() leaves it at the clock's epoch, so all
    // its feeds report the same start.
    kxemu::Clock::time_point started{};

  private:
    // One byte a pixel, 307200 in all, zeroed at the start. The size must agree with width(),
    // height() and the 640 by 480 given to History.
    std::vector<uint8_t> fb_ = std::vector<uint8_t>(640 * 480);
};

// The result refers into the vector, which must outlive it. Names are compared exactly, so a
// stream renamed in all_streams() must be renamed at the callers too.
const Stream& stream_named(const std::vector<Stream>& all, const std::string& name) {
    for (const Stream& s : all) {
        if (s.name == name) {
            return s;
        }
    }
    die("no stream " + name);
}

void fifo(const std::vector<Stream>& all, size_t megabytes, int runs) {
    std::printf(
        "kxsend FILE into kxboard --history against kxboard, in turn; %zu MiB a file, "
        "%d pairs\n\n",
        megabytes, runs);
    std::printf(
        "| stream | without, MB/s | with --history, MB/s | with / without, median (min-max) |\n");
    std::printf("|---|---|---|---|\n");
    // Both boards can sit at the same segment because each has its own image, and env() tells
    // kxsend which one to use. Both processes stay up for all the streams and stop when fifo()
    // returns.
    const Kxboard off({0xD000});
    const Kxboard on({0xD000}, {}, {"--history"});
    for (const char* name : {"kxchart (hex)", "mixed ASCII", "RF lines"}) {
        const Stream& s = stream_named(all, name);
        const std::string path = scratch("stream.cmd");
        const long reps = write_repeated(s, path, megabytes << 20);
        // write_repeated() rounds up to whole repetitions, so the size is worked out again: 16 MiB
        // of a 1000-byte stream is 16778 repetitions, or 16778000 bytes.
        const double bytes = static_cast<double>(reps) * static_cast<double>(s.bytes.size());
        std::vector<double> without, with, ratio;
        auto once = [&](const Kxboard& board) {
            // Done before the clock starts, so each run meets a freshly reset board and the reset
            // is not counted.
            board.cold_reset();
            const auto t = Clock::now();
            finish(*start({bin("kxsend"), path}, board.env()));
            // The end of kxsend does not show that the board has taken the last bytes, so the time
            // runs on until the FIFO is empty.
            wait_drained(board.comm());
            return seconds_since(t);
        };
        for (int i = 0; i < runs; ++i) {
            without.push_back(once(off));
            with.push_back(once(on));
            // Times turned into a ratio of speeds: 0.20 s without and 0.25 s with a history give
            // 0.80, the share of the speed that is left.
            ratio.push_back(without.back() / with.back());
        }
        ::unlink(path.c_str());
        const Figures a = figures(without), b = figures(with), r = figures(ratio);
        // The longest time gives the lowest speed, so max is printed before min to make the range
        // run upwards.
        std::printf("| %s | %.1f (%.1f-%.1f) | %.1f (%.1f-%.1f) | %.3f (%.3f-%.3f) |\n", name,
                    bytes / a.median / 1e6, bytes / a.max / 1e6, bytes / a.min / 1e6,
                    bytes / b.median / 1e6, bytes / b.max / 1e6, bytes / b.min / 1e6, r.median,
                    r.min, r.max);
        std::fflush(stdout);
    }
}

// The firmware alone, in-process, with and without a history: the stream repeated to
// megabytes, fed in slices of 236 bytes (what a busy board takes a poll), each after a
// reading of the clock as the board's poll makes, in turn.
void in_process(const std::vector<Stream>& all, size_t megabytes, int runs) {
    std::printf(
        "\nIn-process: the firmware carries out %zu MiB of each stream in slices of 236 "
        "bytes, with a history and without, in turn, %d pairs\n\n",
        megabytes, runs);
    std::printf(
        "| stream | without, ns a byte | with a history | with / without, median (min-max) |\n");
    std::printf("|---|---|---|---|\n");
    for (const char* name : {"kxchart (hex)", "mixed ASCII", "RF lines"}) {
        const Stream& s = stream_named(all, name);
        std::string bytes;
        while (bytes.size() < (megabytes << 20)) {
            bytes += s.bytes;
        }
        // Each run gets a new frame buffer, history and firmware, built before the clock starts,
        // so nothing carries over from the run before.
        auto once = [&](bool keep) {
            Io io;
            kxemu::History h(640, 480);
            kxemu::FirmwareConfig config;
            config.pauses = false;
            if (keep) {
                // The firmware is given a bare pointer, so h is declared before f and is destroyed
                // after it.
                config.observers = {&h};
            }
            auto f = kxemu::make_kx_firmware(config);
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
            const auto t = Clock::now();
            for (size_t i = 0; i < bytes.size();) {
                io.started = Clock::now();
                // Moves on by what feed() returns, and the last slice is cut to fit: 1000 bytes
                // taken whole go as four slices of 236 and one of 56.
                i += f->feed({p + i, std::min<size_t>(236, bytes.size() - i)}, io);
            }
            return seconds_since(t) * 1e9 / static_cast<double>(bytes.size());
        };
        std::vector<double> without, with, ratio;
        for (int i = 0; i < runs; ++i) {
            without.push_back(once(false));
            with.push_back(once(true));
            // The other way round from fifo(), since these are times a byte: 1.25 means a quarter
            // more time with a history.
            ratio.push_back(with.back() / without.back());
        }
        const Figures a = figures(without), b = figures(with), r = figures(ratio);
        std::printf("| %s | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.3f (%.3f-%.3f) |\n", name,
                    a.median, a.min, a.max, b.median, b.min, b.max, r.median, r.min, r.max);
        std::fflush(stdout);
    }
}

void history(const std::vector<Stream>& all, uint64_t commands, int tries) {
    const Stream& s = stream_named(all, "mixed ASCII");
    Io io;
    kxemu::History h(640, 480);
    kxemu::FirmwareConfig config;
    config.pauses = false;
    config.observers = {&h};
    auto f = kxemu::make_kx_firmware(config);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.bytes.data());
    const auto t0 = Clock::now();
    // The count is looked at only after a whole repetition, so the run may pass the number asked
    // for. The code below therefore works with h.last().
    while (f->status().commands < commands) {
        for (size_t i = 0; i < s.bytes.size(); i += 4096) {
            f->feed({bytes + i, std::min<size_t>(4096, s.bytes.size() - i)}, io);
        }
    }
    const double fill = seconds_since(t0);
    const uint64_t last = h.last();
    std::printf(
        "\nIn-process: the mixed stream carried out until %llu commands (%.2f s, with "
        "its history); history %.1f MB, from command %llu\n\n",
        static_cast<unsigned long long>(last), fill, static_cast<double>(h.size()) / 1e6,
        static_cast<unsigned long long>(h.first()));
    // Pixels the stream drew: those that differ from the cleared board at the end.
    kxemu::HistoryStep end;
    std::string why;
    if (!h.step(last, end, why)) {
        die(why);
    }
    std::vector<int> drawn;
    for (size_t i = 0; i < end.frame.pixels.size(); ++i) {
        // A pixel that was drawn and later set back to 0 is not picked, since only the final frame
        // is looked at.
        if (end.frame.pixels[i] != 0) {
            drawn.push_back(static_cast<int>(i));
        }
    }
    if (drawn.empty()) {
        die("the stream drew nothing");
    }
    // The fixed seed makes the same choices in each run, as long as the stream and the number of
    // commands stay the same.
    std::mt19937_64 r(1);
    std::vector<double> step, pixel;
    size_t changes = 0;
    for (int i = 0; i < tries; ++i) {
        kxemu::HistoryStep out;
        std::string error;
        // Commands count from 1: with last at 1000000 the remainder is 0 to 999999, so k runs from
        // 1 to 1000000.
        const uint64_t k = 1 + r() % last;
        auto t = Clock::now();
        if (!h.step(k, out, error)) {
            die(error);
        }
        step.push_back(seconds_since(t) * 1e3);
        std::vector<kxemu::PixelChange> list;
        const int at = drawn[r() % drawn.size()];
        // The index counts along rows of 640: 1290 is x 10, y 2.
        const int x = at % 640, y = at / 640;
        t = Clock::now();
        if (!h.pixel(x, y, last, list, error)) {
            die(error);
        }
        pixel.push_back(seconds_since(t) * 1e3);
        // Summed over all tries and divided by them in the table, because the time of a lookup is
        // easier to judge beside the length of its list.
        changes += list.size();
    }
    const Figures a = figures(step), b = figures(pixel);
    std::printf("| at %llu commands | median ms | 90th percentile | max | goal |\n",
                static_cast<unsigned long long>(last));
    std::printf("|---|---|---|---|---|\n");
    std::printf("| step to a command (%d at random) | %.1f | %.1f | %.1f | 100 |\n", tries,
                a.median, percentile(step, 0.9), a.max);
    std::printf(
        "| a drawn pixel's history up to the last (%d at random; %.1f changes each) | %.1f | "
        "%.1f | %.1f | 200 |\n",
        tries, static_cast<double>(changes) / tries, b.median, percentile(pixel, 0.9), b.max);
}

}  // namespace

int main(int argc, char** argv) {
    // A size of 0, or text that is not a number, skips both throughput parts and leaves only the
    // history part. The number of pairs is raised to at least 1, so the figures have a value to
    // work on.
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const uint64_t commands = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
    std::printf("machine: %s\n", machine_line().c_str());
    const std::vector<Stream> all = all_streams();
    if (megabytes > 0) {
        fifo(all, megabytes, runs);
        in_process(all, megabytes, runs);
    }
    history(all, commands, 30);
    return 0;
}
