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
#pragma once

#include <linux/futex.h>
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

}  // namespace kximage
