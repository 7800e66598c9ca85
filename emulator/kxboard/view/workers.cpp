#include "workers.hpp"

namespace view {

Workers::Workers(size_t threads, size_t max_waiting) : max_waiting_(max_waiting) {
    for (size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

Workers::~Workers() {
    shutdown();
}

void Workers::enqueue(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return shutdown_ || jobs_.size() < max_waiting_; });
        // Even after shutdown the job runs: it owns a connection that it closes.
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void Workers::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void Workers::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        room_.notify_one();
        job();
    }
}

}  // namespace view
