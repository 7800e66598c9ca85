// picsave and picload as a user starts them, against kxboard, each timed as a whole
// process beside a whole process that does the least the same job takes, in turns
// (A B A B ...) in one run, so that both meet the same machine:
//
//   full frame:  picsave / picload of the 640x480 frame  against  bench_image_ceiling,
//                which maps the image, copies the frame once and writes or reads the
//                same file with the same calls;
//   one pixel:   picsave / picload of a 1x1 window  against  bench_image_empty, a C++
//                program that only starts and ends.
//
//   bench_image [pairs]      (default 41)
//
// Prints, for each comparison, the median time of each side with its range and the
// median of the pairwise ratios with theirs, as rows of bench/README.md's tables.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "process.hpp"
#include "scratch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kxtest::bin;

struct Run {
    double wall_ms = -1;  // from its start to its end; negative: it failed
    double cpu_ms = 0;    // user and system time
};

double cpu_ms_of_children() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One run with the board in KXBUS and KX2401 and its output thrown away. Its processor
// time is what the children waited for gained meanwhile (kxboard, still running, is
// not counted).
Run timed(const std::vector<std::string>& argv, const std::string& image, int expect) {
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image, "KX2401=0xD000"};
    o.quiet = true;
    Run r;
    const double cpu0 = cpu_ms_of_children();
    const auto t0 = Clock::now();
    kxtest::Process p(argv, o);
    const int status = p.wait_exit(std::chrono::seconds(60));
    r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.cpu_ms = cpu_ms_of_children() - cpu0;
    if (status != expect) {
        std::fprintf(stderr, "bench_image: %s ended with %d\n", argv[0].c_str(), status);
        r.wall_ms = -1;
    }
    return r;
}

struct Side {
    std::vector<std::string> argv;
    int status;
};

// A and B in turns, two of each first to warm the caches; one table row. A goal of 0:
// a row beside the goals.
bool compare(const char* what, const Side& a, const Side& b, double goal, const std::string& image,
             int pairs) {
    std::vector<double> ta, tb, ratio, ca, cb, cpu_ratio;
    for (int i = -2; i < pairs; ++i) {
        const Run x = timed(a.argv, image, a.status);
        const Run y = timed(b.argv, image, b.status);
        if (x.wall_ms < 0 || y.wall_ms < 0) {
            return false;
        }
        if (i >= 0) {
            ta.push_back(x.wall_ms);
            tb.push_back(y.wall_ms);
            ratio.push_back(x.wall_ms / y.wall_ms);
            ca.push_back(x.cpu_ms);
            cb.push_back(y.cpu_ms);
        }
    }
    const kxbench::Figures fa = kxbench::figures(ta), fb = kxbench::figures(tb),
                           fr = kxbench::figures(ratio);
    const double r = fr.median;
    char goal_text[16] = "-";
    if (goal > 0) {
        std::snprintf(goal_text, sizeof goal_text, "%.1f", goal);
    }
    std::printf(
        "| %s | %.2f ms (%.2f-%.2f) | %.2f ms (%.2f-%.2f) | %.2f (%.2f-%.2f) | %s | %s | %.2f / "
        "%.2f ms |\n",
        what, fa.median, fa.min, fa.max, fb.median, fb.min, fb.max, r, fr.min, fr.max, goal_text,
        goal <= 0   ? ""
        : r <= goal ? "met"
                    : "not met",
        kxbench::figures(ca).median, kxbench::figures(cb).median);
    std::fflush(stdout);
    return true;
}

// kxboard on an image of the benchmark's own in shared memory, for the whole run.
class BoardProcess {
  public:
    BoardProcess()
        : image_("/dev/shm/kxbench-image-" + std::to_string(::getpid()) + ".img"),
          board_({bin("kxboard"), "--image", image_}) {
        if (!board_.wait_err("Ctrl-C stops it", std::chrono::seconds(10))) {
            kxbench::die("kxboard did not start within 10 s");
        }
    }
    ~BoardProcess() {
        board_.signal(SIGTERM);
        board_.wait_exit(std::chrono::seconds(10));
    }
    const std::string& image() const { return image_; }

  private:
    std::string image_;
    kxtest::Process board_;
};

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    const kxtest::ScratchDir dir;
    const std::string frame = dir.file("frame.pic"), copy = dir.file("copy.pic"),
                      pixel = dir.file("pixel.pic");
    std::printf("machine: %s\n", kxbench::machine_line().c_str());
    std::printf("%d pairs a row, in turns after 2 each to warm up\n\n", pairs);
    {
        BoardProcess board;
        const std::string& img = board.image();
        if (timed({bin("picsave"), frame}, img, 1).wall_ms < 0 ||
            timed({bin("picsave"), pixel, "0", "0", "0", "0"}, img, 1).wall_ms < 0) {
            return 1;
        }
        std::printf(
            "| run | ours: wall, median (range) | ceiling: wall, median (range) | "
            "ratio, median (range) | goal | | processor time, ours / ceiling "
            "(medians) |\n|---|---|---|---|---|---|---|\n");
        const std::string ceiling = KX_CEILING, empty = KX_EMPTY;
        bool ok = compare("picsave, 640x480", {{bin("picsave"), copy}, 1},
                          {{ceiling, "save", copy}, 1}, 1.3, img, pairs) &&
                  compare("picload, 640x480", {{bin("picload"), frame}, 1},
                          {{ceiling, "load", frame}, 1}, 1.3, img, pairs) &&
                  compare("picsave, 1 pixel", {{bin("picsave"), copy, "0", "0", "0", "0"}, 1},
                          {{empty}, 0}, 1.5, img, pairs) &&
                  compare("picload, 1 pixel", {{bin("picload"), pixel}, 1}, {{empty}, 0}, 1.5, img,
                          pairs);
#ifdef KX_EMPTY_STATIC
        // What the loader and the file take of a one-pixel run: against the empty program
        // linked as the programs are, and the file's own creation against that.
        const std::string empty_static = KX_EMPTY_STATIC, touch = KX_TOUCH;
        ok = ok &&
             compare("picsave, 1 pixel, against the empty program linked static",
                     {{bin("picsave"), copy, "0", "0", "0", "0"}, 1}, {{empty_static}, 0}, 0, img,
                     pairs) &&
             compare("picload, 1 pixel, against the empty program linked static",
                     {{bin("picload"), pixel}, 1}, {{empty_static}, 0}, 0, img, pairs) &&
             compare("only creating the 9-byte file, against the empty program linked static",
                     {{touch, copy}, 1}, {{empty_static}, 0}, 0, img, pairs) &&
             compare("picsave, 1 pixel, against only creating its file",
                     {{bin("picsave"), copy, "0", "0", "0", "0"}, 1}, {{touch, copy}, 1}, 0, img,
                     pairs);
#endif
        if (!ok) {
            return 1;
        }
    }
    std::printf("\nload average afterwards %.1f\n", kxbench::load_average());
    return 0;
}
