// Waiting for a condition with a deadline: the one loop every wait in the tests uses.
// Free of GoogleTest, so benchmarks use it too.
#pragma once

#include <chrono>
#include <thread>

namespace kxtest {

// Looks at cond until it holds or the deadline passes (false then), calling step between
// two looks: by default a yield, for a condition another thread or process changes.
template <class Cond, class Step>
bool until(Cond cond, std::chrono::milliseconds deadline, Step step) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        step(end);
    }
    return true;
}

template <class Cond>
bool until(Cond cond, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return until(cond, deadline,
                 [](std::chrono::steady_clock::time_point) { std::this_thread::yield(); });
}

}  // namespace kxtest
