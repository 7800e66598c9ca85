// The loop that runs a machine's boards. Each board that has work runs on a thread of
// its own, so boards fed at once move at once. A board that has had nothing to do for a
// while hands itself to one watching thread, which looks at every resting board at each
// of its short rests: any number of idle boards then cost one wake-up a rest, and each
// still answers within about a millisecond.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "emu/machine.hpp"

namespace kxemu {

namespace {

using namespace std::chrono;

// Busy for a while after the last activity, so that a stream of bytes flows at full
// speed; then the board rests.
constexpr auto kSpin = milliseconds(20);
// How often the watcher looks at the resting boards. Each look is a wake-up, which costs
// the same however little it does: this sets what an idle kxboard costs (under 2 % of
// one core) and how soon a resting board answers (half of it on average: about half a
// millisecond with the wake-up).
constexpr auto kRest = milliseconds(1);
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

// Asks the scheduler to let this thread run soon after it wakes, for a short while: it
// wakes often and works briefly, and should not wait for a busy processor's current task
// to use up its whole time slice (several milliseconds). Only the slice changes: the
// policy and the nice value stay as the user started kxboard. Where the kernel has no
// such request, nothing changes.
void ask_for_short_slices() {
#ifdef SYS_sched_setattr
    if (::sched_getscheduler(0) != SCHED_OTHER) {
        return;
    }
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);  // this thread's
    if (errno != 0) {
        return;
    }
    struct Attr {  // the kernel's struct sched_attr
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = nice;
    attr.runtime = 100'000;  // ns: the slice asked for
    ::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

// One board's thread. The board is polled by this thread while busy and by the watcher
// while resting, never by both: the state says whose it is, and its stores and loads
// (release, acquire) pass the board's state from one thread to the other.
class BoardThread {
  public:
    BoardThread(Board& board, const std::atomic<bool>& stop)
        : board_(board), thread_([this, &stop] { run(stop); }) {}

    ~BoardThread() {
        state_.store(kStopping, std::memory_order_release);
        state_.notify_one();
        thread_.join();
    }

    // The watcher's look at a resting board: when it has work, it is handed back to its
    // thread. Only the watcher calls this.
    void watch() {
        if (state_.load(std::memory_order_acquire) != kResting || !board_.poll()) {
            return;
        }
        uint32_t resting = kResting;
        if (state_.compare_exchange_strong(resting, kBusy, std::memory_order_acq_rel)) {
            state_.notify_one();
        }
    }

  private:
    enum : uint32_t { kBusy, kResting, kStopping };

    void run(const std::atomic<bool>& stop) {
        auto start = Clock::now();
        auto last = start;
        while (!stop.load(std::memory_order_acquire)) {
            if (board_.poll(start)) {
                last = start;
            } else if (start - last >= kSpin) {
                // Rest: the watcher has the board until it finds work, or the end.
                uint32_t busy = kBusy;
                if (!state_.compare_exchange_strong(busy, kResting, std::memory_order_acq_rel)) {
                    return;  // stopping
                }
                state_.wait(kResting, std::memory_order_acquire);
                if (state_.load(std::memory_order_acquire) == kStopping) {
                    return;
                }
                start = last = Clock::now();
                continue;
            }
            // The clock read that ends the wait starts the next poll: one read a poll.
            auto now = Clock::now();
            while (now - start < kBatch) {
                relax();
                now = Clock::now();
            }
            start = now;
        }
    }

    Board& board_;
    std::atomic<uint32_t> state_{kBusy};
    std::thread thread_;
};

}  // namespace

void run_until(Machine& machine, const std::atomic<bool>& stop) {
    std::vector<std::unique_ptr<BoardThread>> threads;
    for (size_t i = 0; i < machine.board_count(); ++i) {
        threads.push_back(std::make_unique<BoardThread>(machine.board(i), stop));
    }
    // This thread is the watcher.
    ask_for_short_slices();
    while (!stop.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kRest);
        for (auto& t : threads) {
            t->watch();
        }
    }
    threads.clear();  // stops and joins them
}

Runner::Runner(Machine& machine)
    : machine_(machine), thread_([this] { run_until(machine_, stop_); }) {}

Runner::~Runner() {
    stop();
}

void Runner::stop() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace kxemu
