// The server's threads: started as connections come, up to a limit, and a short line of
// connections waiting for one. When the line is full the server stops accepting until a
// thread is free, so a flood of connections waits in the system's listen queue, not in
// kxboard's memory. Until a page comes, kxboard has no thread of the server's but the
// one that accepts.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace view {

class Workers final : public httplib::TaskQueue {
  public:
    Workers(size_t max_threads, size_t max_waiting);
    ~Workers() override;
    void enqueue(std::function<void()> job) override;
    void shutdown() override;

  private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    size_t max_threads_, max_waiting_;
    size_t idle_ = 0;  // threads waiting for a job
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace view
