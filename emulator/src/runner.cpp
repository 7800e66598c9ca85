// The loop that runs a machine's boards: each board on a thread of its own, so boards
// fed at once move at once. A board that has had nothing to do for a short while sleeps
// on its word in the image until a program writes to it (Board::rest), so a resting
// board costs no processor time and still answers within a wake-up.

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "emu/machine.hpp"

namespace kxemu {

namespace {

using namespace std::chrono;

// Busy for a while after the last activity, so that a stream of bytes flows without a
// sleep between batches while both sides have a processor; then the board sleeps.
constexpr auto kSpin = microseconds(200);
// Past this without work the spin yields between polls: a board that shares its
// processor with the program feeding it (more busy threads than processors) hands it
// over instead of holding it for its time slice. Within a stream's batches it does not.
constexpr auto kYieldAfter = microseconds(20);
// A busy board polls its communication area at most once in this time. Each poll takes
// the line that holds the FIFO pointers from a writing host, and each time the host pays
// for getting it back; between polls the host fills the ring undisturbed, and the next
// poll takes a larger batch. The pause counts from the start of a poll, so a board that
// took long over its batch (drawing) polls again at once. The ring still never waits
// long: 255 bytes every 1.5 us is more than a program can write through the bus.
constexpr auto kBatch = nanoseconds(1500);

// Tells the processor that this is a wait loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A program and its board that share a processor hand it to each other at every ring of
// at most 255 bytes, two switches between processes (about 2 µs each) a ring; each on a
// processor of its own, both would work at once. After this many hand-overs in a row the
// board leaves that processor for another of its own, at most once in kLeaveEvery: where
// busy threads outnumber processors, the scheduler then mostly keeps a program and its
// board apart, and the pairs take turns a time slice at a time instead of a ring.
constexpr int kLeaveAfter = 64;
constexpr auto kLeaveEvery = milliseconds(20);

void run_board(Board& board, const std::atomic<bool>& stop) {
    auto start = Clock::now();
    auto last = start;
    auto left = start - kLeaveEvery;
    int handed = 0;  // hand-overs in a row
    while (!stop.load(std::memory_order_acquire)) {
        const bool busy = board.poll(start);
        // A program that last ran on this processor waits for it.
        const uint32_t cpu = board.say_cpu();
        const bool wanted = board.host_runs_on(cpu);
        if (busy) {
            last = start;
        } else if (start - last >= kSpin) {
            const bool found = board.rest(board.may_rest(), stop);
            start = Clock::now();
            // After a rest that found nothing, no spin before the next one.
            last = found ? start : start - kSpin;
            continue;
        }
        // A board that found nothing for a while gives its processor to whoever else
        // wants it between polls (the program that feeds it, where they share one); at
        // once when its program waits for this processor.
        if ((!busy && wanted) || start - last >= kYieldAfter) {
            sched_yield();
        }
        handed = wanted ? handed + (busy ? 0 : 1) : 0;
        if (handed >= kLeaveAfter && start - left >= kLeaveEvery) {
            leave_processor(cpu);
            left = start;
            handed = 0;
        }
        // The clock read that ends the wait starts the next poll: one read a poll. A
        // program that waits for this processor fills nothing meanwhile: no pause then.
        auto now = Clock::now();
        while (!wanted && now - start < kBatch) {
            relax();
            now = Clock::now();
        }
        start = now;
    }
}

}  // namespace

bool leave_processor(uint32_t cpu) {
    cpu_set_t allowed;
    if (cpu == 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return false;
    }
    cpu_set_t others = allowed;
    CPU_CLR(static_cast<int>(cpu - 1), &others);
    if (CPU_COUNT(&others) == 0 || ::sched_setaffinity(0, sizeof others, &others) != 0) {
        return false;
    }
    // The thread has moved; the processors it may use are what they were.
    ::sched_setaffinity(0, sizeof allowed, &allowed);
    return true;
}

Runner::Runner(Machine& machine) : machine_(machine) {
    for (size_t i = 0; i < machine_.board_count(); ++i) {
        Board& board = machine_.board(i);
        threads_.emplace_back([&board, this] { run_board(board, stop_); });
    }
}

Runner::~Runner() {
    stop();
}

void Runner::stop() {
    stop_.store(true, std::memory_order_release);
    for (size_t i = 0; i < machine_.board_count(); ++i) {
        machine_.board(i).wake();
    }
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

}  // namespace kxemu
