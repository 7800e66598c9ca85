#include "image_guard.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kxemu::guard {

namespace {

// Read by the signal handler: lock-free atomics only.
struct Slot {
    std::atomic<uintptr_t> start{0};  // 0: free
    std::atomic<size_t> size{0};
    std::atomic<bool> faulted{false};
};

constexpr int kSlots = 64;
Slot slots[kSlots];
struct sigaction previous {};
std::once_flag installed;
std::mutex writers;  // between watch and unwatch; the handler only reads

void on_sigbus(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& s : slots) {
        const uintptr_t start = s.start.load(std::memory_order_acquire);
        const size_t size = s.size.load(std::memory_order_acquire);
        if (start != 0 && at >= start && at - start < size) {
            // The faulting access is retried on return and now succeeds.
            ::mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            s.faulted.store(true, std::memory_order_release);
            return;
        }
    }
    // Not an image: whoever handled SIGBUS before handles it, or it ends the process as
    // it would have without us (the access faults again under the default action).
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    } else {
        ::signal(SIGBUS, SIG_DFL);
    }
}

void install() {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &previous);
}

}  // namespace

int watch(void* start, size_t size) {
    std::call_once(installed, install);
    std::lock_guard lock(writers);
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].start.load(std::memory_order_relaxed) == 0) {
            // The handler matches a slot only once its start is set, so that goes last.
            slots[i].size.store(size, std::memory_order_release);
            slots[i].faulted.store(false, std::memory_order_release);
            slots[i].start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unwatch(int slot) {
    if (slot >= 0 && slot < kSlots) {
        std::lock_guard lock(writers);
        slots[slot].start.store(0, std::memory_order_release);
    }
}

bool faulted(int slot) {
    return slot >= 0 && slot < kSlots && slots[slot].faulted.load(std::memory_order_acquire);
}

}  // namespace kxemu::guard
