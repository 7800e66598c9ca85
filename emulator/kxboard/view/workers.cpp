/*
 * Runs queued jobs on threads started as needed. enqueue waits while the line is full, then work
 * takes jobs from the front; shutdown wakes both sides and joins the threads.
 */
#include "workers.hpp"

namespace view {

Workers::Workers(size_t max_threads, size_t max_waiting)
    : max_threads_(max_threads), max_waiting_(max_waiting) {}

Workers::~Workers() {
    shutdown();
}

void Workers::enqueue(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return shutdown_ || jobs_.size() < max_waiting_; });
        // Even after shutdown the job runs: it owns a connection that it closes.
        jobs_.push_back(std::move(job));
        // A woken thread counts as idle until it has the lock, so idle_ is compared with the line:
        // one idle and two jobs start another.
        if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ready_.notify_one();
}

void Workers::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        // Joined outside the lock, which the threads need to finish.
        threads.swap(threads_);
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads) {
        t.join();
    }
}

void Workers::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            ready_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
            --idle_;
            // Reached only on shutdown, after the queued jobs were taken.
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
