// A full 640x480 frame saved with picsave and loaded with picload against kxboard, each
// run a process as a user starts it; beside them, in the same run, the ceiling: the same
// bytes copied row by row between a file and plain memory, and the programs' row copy
// over the emulated bus alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emu/machine.hpp"
#include "kx.h"
#include "kx_regs.h"
#include "pic.h"
#include "platform/farmem.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;
constexpr uint32_t kBoard = 0xD0000000;

std::string bin(const char* name) {
    return std::string(KX_BIN_DIR) + "/" + name;
}

std::string scratch(const char* what) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kxbench-" +
           std::to_string(::getpid()) + "-" + what;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& image) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KXBUS", image.c_str(), 1);
        ::setenv("KX2401", "0xD000", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// kxboard on an image of the benchmark's own, for as long as the benchmark runs.
class BoardProcess {
  public:
    BoardProcess()
        : image_(scratch("board.img")), pid_(spawn({bin("kxboard"), "--image", image_}, image_)) {
        ::setenv("KXBUS", image_.c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            bus_reopen();
            if (peekb(kBoard + KX_STATUS0) == 1) {  // the board's running status
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        std::fprintf(stderr, "bench_image: kxboard did not start within 10 s\n");
        std::exit(1);
    }
    ~BoardProcess() {
        ::kill(pid_, SIGTERM);
        wait_for(pid_);
    }
    const std::string& image() const { return image_; }

  private:
    std::string image_;
    pid_t pid_;
};

// One process a run, on the frame saved before the first: program FILE [args].
void run_program(benchmark::State& state, const char* program,
                 const std::vector<std::string>& args = {}, int64_t pixels = kW * kH) {
    BoardProcess board;
    const std::string file = scratch("frame.pic");
    if (wait_for(spawn({bin("picsave"), file}, board.image())) != 1) {
        state.SkipWithError("picsave of the frame failed");
        return;
    }
    std::vector<std::string> argv = {bin(program), file};
    argv.insert(argv.end(), args.begin(), args.end());
    for (auto _ : state) {
        if (wait_for(spawn(argv, board.image())) != 1) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * pixels);
    std::remove(file.c_str());
}

void BM_Picsave(benchmark::State& state) {
    run_program(state, "picsave");
}
void BM_Picload(benchmark::State& state) {
    run_program(state, "picload");
}
// What every run costs besides the pixels: process, board check, query, row access.
void BM_PicsaveOnePixel(benchmark::State& state) {
    run_program(state, "picsave", {"0", "0", "0", "0"}, 1);
}

unsigned char frame[kW * kH];
unsigned char header[8];

// The ceiling: the same file, the same row-by-row calls, plain memory for the board.
void BM_CeilingSave(benchmark::State& state) {
    const std::string file = scratch("ceiling.pic");
    for (auto _ : state) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(header, 1, sizeof header, f);
        for (int r = kH - 1; r >= 0; --r) {
            std::fwrite(frame + r * kW, 1, kW, f);
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kW * kH);
    std::remove(file.c_str());
}

void BM_CeilingLoad(benchmark::State& state) {
    const std::string file = scratch("ceiling.pic");
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(header, 1, sizeof header, f);
        std::fwrite(frame, 1, sizeof frame, f);
        std::fclose(f);
    }
    for (auto _ : state) {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (std::fread(header, 1, sizeof header, f) != sizeof header) {
            state.SkipWithError("short read");
        }
        for (int r = kH - 1; r >= 0; --r) {
            if (std::fread(frame + r * kW, 1, kW, f) != kW) {
                state.SkipWithError("short read");
            }
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kW * kH);
    std::remove(file.c_str());
}

// The programs' row copy alone: every pixel one byte access over the emulated bus, the
// frame row register stepped per row, no file and no process.
void BM_BusFrameRead(benchmark::State& state) {
    std::string error;
    kxemu::MachineConfig config;
    config.boards.emplace_back();
    auto machine = kxemu::Machine::create(scratch("bus.img"), config, error);
    if (!machine) {
        state.SkipWithError(error.c_str());
        return;
    }
    ::setenv("KXBUS", machine->path().c_str(), 1);
    bus_reopen();
    kx_addr = base = kBoard;
    machine->board().begin_row_access();
    machine->poll();
    pokeb(kBoard + KX_ROW_CTRL,
          static_cast<uint8_t>(peekb(kBoard + KX_ROW_CTRL) & ~KX_ROW_CTRL_CLOSED));
    fb_ptr = kBoard;
    unsigned char row[kW];
    for (auto _ : state) {
        pokew(kBoard + KX_FRAME_ROW, (kH - 1) << KX_FRAME_ROW_SHIFT);
        for (int r = 0; r < kH; ++r) {
            for (int i = 0; i < kW; ++i) {
                row[i] = peekb(fb_ptr + static_cast<uint32_t>(i));
            }
            fb_next();
            benchmark::DoNotOptimize(row);
        }
    }
    state.SetBytesProcessed(state.iterations() * kW * kH);
    machine.reset();
    bus_reopen();
}

}  // namespace

BENCHMARK(BM_Picsave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Picload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PicsaveOnePixel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusFrameRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeilingSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeilingLoad)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
