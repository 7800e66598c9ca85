// Sleeping on a word of the machine image and waking who sleeps there, across processes:
// the image is a shared file mapping, so a futex on one of its words is the same to every
// process that maps it. Shared by the programs' bus and kxboard's boards.
//
// The protocol, for a side that waits for the other (the words are kximage::Device's):
//   sleeper: reads the wake word, says it sleeps, looks once more at what it waits for,
//            and only then sleeps on the wake word while it still holds what it read;
//   waker:   after a change the sleeper may wait for, looks whether one said it sleeps,
//            and only then adds one to the wake word and wakes it.
// So a side that never sleeps costs the other a load on its path, never a system call.
//
// Before it sleeps, a side spins a while for the other, unless the other cannot be
// running: each side says on which processor it runs (board_cpu, host_cpu), and one whose
// partner last ran on its own processor gives that processor up at once instead: while
// it spins there, the partner cannot run.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace kximage {

// Sleeps while *word holds seen, for at most timeout_ns (wakes, signals and spurious
// returns end it early). Returns false when the word cannot be reached (a mapping whose
// file was truncated), so that the caller looks why instead of sleeping on.
inline bool sleep_on(uint32_t* word, uint32_t seen, long timeout_ns) {
    struct timespec t {
        timeout_ns / 1000000000L, timeout_ns % 1000000000L
    };
    const long r = ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &t, nullptr, 0);
    return r == 0 || errno != EFAULT;
}

// Adds one to *word and wakes every sleeper on it.
inline void wake_all(uint32_t* word) {
    std::atomic_ref<uint32_t>(*word).fetch_add(1, std::memory_order_seq_cst);
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

inline uint32_t load_word(const uint32_t* word) {
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load(std::memory_order_acquire);
}

// Loads *word after every store made before it (a store-load barrier): the waker's look
// whether one said it sleeps. ThreadSanitizer does not model fences; there a
// read-modify-write of the word gives the same order, in terms it checks.
inline uint32_t load_word_after_stores(uint32_t* word) {
#if defined(__SANITIZE_THREAD__)
    return std::atomic_ref<uint32_t>(*word).fetch_add(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return load_word(word);
#endif
}

// The processor the calling thread runs on, plus one; 0 when it cannot be told. A read
// of what the kernel keeps for the thread (no system call in this C library).
inline uint32_t this_cpu() {
    const int cpu = ::sched_getcpu();
    return cpu >= 0 ? static_cast<uint32_t>(cpu) + 1 : 0;
}

// Says in *word that this side runs on cpu (this_cpu()). Stored only when it changed: the
// word shares its line with what the byte path reads.
inline void say_cpu(uint32_t* word, uint32_t cpu) {
    std::atomic_ref<uint32_t> said(*word);
    if (said.load(std::memory_order_relaxed) != cpu) {
        said.store(cpu, std::memory_order_relaxed);
    }
}

// Whether the other side, which said in *word where it runs, last ran on cpu, this side's
// processor: then it waits for this processor, and spinning for it only keeps it waiting.
inline bool runs_here(const uint32_t* word, uint32_t cpu) {
    return cpu != 0 && std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word))
                               .load(std::memory_order_relaxed) == cpu;
}

}  // namespace kximage
