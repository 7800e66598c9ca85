// What one byte costs through the bus, in-process, with nothing else in the way: the
// command FIFO's writer (kx_buff), a reader (kx_get) and a row of pixels in row access,
// each beside the very same steps done with atomic loads and stores on plain memory (the
// ceiling: what the bus adds is the difference). The board is not polled: the benchmark
// empties or fills the rings itself between bursts of 255 bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "emu/machine.hpp"
#include "kx.h"
#include "kx_regs.h"
#include "platform/farmem.h"

namespace {

constexpr uint32_t kBoard = 0xD0000000UL;
constexpr uint16_t kBurst = 255;  // the most a ring holds

uint8_t load(const uint8_t* p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_acquire);
}
void store(uint8_t* p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_release);
}

// One board at D000 on an image of the benchmark's own, mapped by the bus, and 1 KB of
// RAM in the same image, where the plain-memory steps run on the emulator's own mapping.
struct Rig {
    Rig() {
        std::string error;
        kxemu::MachineConfig config;
        config.boards.emplace_back();
        config.rams = {{0xC000, 0x400}};
        machine = kxemu::Machine::create(
            "/dev/shm/kxbench-bus-" + std::to_string(::getpid()) + ".img", config, error);
        if (machine) {
            ::setenv("KXBUS", machine->path().c_str(), 1);
            bus_reopen();
            kx_addr = base = kBoard;
            plain = machine->ram();
        }
    }
    ~Rig() {
        machine.reset();
        bus_reopen();
    }
    std::unique_ptr<kxemu::Machine> machine;
    uint8_t* plain = nullptr;
};

Rig& rig() {
    static Rig r;
    return r;
}

char bytes[kBurst];

// The board's side between bursts: everything written is taken.
void take_all(uint8_t* comm) {
    store(comm + KX_CMD_RP, load(comm + KX_CMD_WP));
}

void BM_BusWrite(benchmark::State& state) {
    kxemu::Board& board = rig().machine->board();
    for (auto _ : state) {
        kx_buff(bytes, kBurst);
        board.store(KX_CMD_RP, board.load(KX_CMD_WP));
    }
    state.SetBytesProcessed(state.iterations() * kBurst);
}

// kx_buff's steps on the same memory without the bus.
void BM_PlainWrite(benchmark::State& state) {
    uint8_t* comm = rig().plain;
    for (auto _ : state) {
        uint8_t w = load(comm + KX_CMD_WP);
        for (uint16_t i = 0; i < kBurst; ++i) {
            while (load(comm + KX_CMD_RP) == static_cast<uint8_t>(w + 1)) {
            }
            store(comm + KX_CMD_RING + w, static_cast<uint8_t>(bytes[i]));
            store(comm + KX_CMD_WP, static_cast<uint8_t>(load(comm + KX_CMD_WP) + 1));
            ++w;
        }
        benchmark::ClobberMemory();
        take_all(comm);
    }
    state.SetBytesProcessed(state.iterations() * kBurst);
}

// The board's side between bursts: 255 reply bytes wait in the readback FIFO.
void fill_readback(uint8_t* comm) {
    store(comm + KX_RB_WP, static_cast<uint8_t>(load(comm + KX_RB_RP) + kBurst));
}

void BM_BusRead(benchmark::State& state) {
    kxemu::Board& board = rig().machine->board();
    unsigned char out[kBurst];
    for (auto _ : state) {
        board.store(KX_RB_WP, static_cast<uint8_t>(board.load(KX_RB_RP) + kBurst));
        benchmark::DoNotOptimize(kx_get(out, kBurst));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBurst);
}

void BM_PlainRead(benchmark::State& state) {
    uint8_t* comm = rig().plain;
    unsigned char out[kBurst];
    for (auto _ : state) {
        fill_readback(comm);
        uint8_t r = load(comm + KX_RB_RP);
        uint16_t n = 0;
        while (n < kBurst && load(comm + KX_RB_WP) != r) {
            out[n++] = load(comm + KX_RB_RING + r);
            store(comm + KX_RB_RP, static_cast<uint8_t>(load(comm + KX_RB_RP) + 1));
            ++r;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBurst);
}

// A 640-pixel row in row access, the window open, read one byte a pixel.
void BM_BusPixelRow(benchmark::State& state) {
    Rig& r = rig();
    r.machine->board().begin_row_access();
    r.machine->poll();
    pokeb(kBoard + KX_ROW_CTRL,
          static_cast<uint8_t>(peekb(kBoard + KX_ROW_CTRL) & ~KX_ROW_CTRL_CLOSED));
    pokew(kBoard + KX_FRAME_ROW, 100 << KX_FRAME_ROW_SHIFT);
    unsigned char row[640];
    for (auto _ : state) {
        for (uint32_t i = 0; i < 640; ++i) {
            row[i] = peekb(kBoard + i);
        }
        benchmark::DoNotOptimize(row);
    }
    pokeb(kBoard + KX_TEST, KX_TEST_VALUE);  // ends row access
    state.SetBytesProcessed(state.iterations() * 640);
}

// The same bursts on the physical bus (KXBUS=mem:PATH), over a stand-in that holds the
// board at D000 as physical memory: nothing decoded, the same inline path.
struct PhysicalRig {
    PhysicalRig() {
        std::string error;
        kxemu::MachineConfig config;
        config.boards.emplace_back();
        config.physical = true;
        machine = kxemu::Machine::create(
            "/dev/shm/kxbench-physical-" + std::to_string(::getpid()) + ".img", config, error);
    }
    std::unique_ptr<kxemu::Machine> machine;
};

// Points the bus at the stand-in for the scope, and back at the image after.
struct OnPhysical {
    OnPhysical() {
        static PhysicalRig r;
        board = &r.machine->board();
        ::setenv("KXBUS", ("mem:" + r.machine->path()).c_str(), 1);
        bus_reopen();
    }
    ~OnPhysical() {
        ::setenv("KXBUS", rig().machine->path().c_str(), 1);
        bus_reopen();
    }
    kxemu::Board* board = nullptr;
};

void BM_PhysicalWrite(benchmark::State& state) {
    rig();
    OnPhysical on;
    for (auto _ : state) {
        kx_buff(bytes, kBurst);
        on.board->store(KX_CMD_RP, on.board->load(KX_CMD_WP));
    }
    state.SetBytesProcessed(state.iterations() * kBurst);
}

void BM_PhysicalRead(benchmark::State& state) {
    rig();
    OnPhysical on;
    unsigned char out[kBurst];
    for (auto _ : state) {
        on.board->store(KX_RB_WP, static_cast<uint8_t>(on.board->load(KX_RB_RP) + kBurst));
        benchmark::DoNotOptimize(kx_get(out, kBurst));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBurst);
}

BENCHMARK(BM_BusWrite);
BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_BusRead);
BENCHMARK(BM_PlainRead);
BENCHMARK(BM_BusPixelRow);
BENCHMARK(BM_PhysicalWrite);
BENCHMARK(BM_PhysicalRead);

}  // namespace

BENCHMARK_MAIN();
