// What the benchmarks that drive a kxboard share: a kxboard of the benchmark's own with
// each board's communication area mapped straight from the image, and programs run as
// whole processes. The figures of repeated runs come from bench_common.hpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "platform/machine_image.h"
#include "process.hpp"

namespace kxbench {

using Clock = std::chrono::steady_clock;
using kxtest::bin;

// A benchmark program built beside this one.
std::string beside(const std::string& name);
// A fresh scratch path in this run's own folder.
std::string scratch(const std::string& what);

// Starts a program quietly (no output), with NAME=VALUE settings added to its environment.
std::unique_ptr<kxtest::Process> start(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {});
// Waits for its end; dies unless it ended with status 0.
void finish(kxtest::Process& p);
// Runs a program to its end; dies unless it ended with status 0.
void run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
         const std::string& input = {});

// Processor time a process's threads have used so far, in seconds, from the scheduler's
// count in nanoseconds (finer than the clock ticks of /proc/PID/stat). Threads that have
// ended no longer count: take it of processes whose threads live on.
double cpu_seconds(pid_t pid);

// A kxboard process on an image of the benchmark's own, with boards at the segments
// given, and each board's communication area mapped into this process.
class Kxboard {
  public:
    // program: the kxboard to run; the one built here when empty. options: more of its
    // options (--history).
    explicit Kxboard(const std::vector<uint16_t>& segments, const std::string& program = {},
                     const std::vector<std::string>& options = {});
    ~Kxboard();
    Kxboard(const Kxboard&) = delete;
    Kxboard& operator=(const Kxboard&) = delete;

    pid_t pid() const { return process_->pid(); }
    uint8_t* comm(size_t board = 0) const { return comm_.at(board); }
    // The environment a program needs to reach board i.
    std::vector<std::string> env(size_t board = 0) const;
    // Cold-resets board i and waits until it is done; the seconds it took.
    double cold_reset(size_t board = 0) const;
    // After a write into board i's registers: wakes the board if it sleeps, as the bus does.
    void wake(size_t board = 0) const;
    // Sends SIGTERM and waits for the end; the seconds from the signal to the end.
    double stop();

  private:
    std::string image_;
    std::vector<uint16_t> segments_;
    std::unique_ptr<kxtest::Process> process_;
    void* mapping_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t*> comm_;
    std::vector<kximage::Device*> entries_;
};

// The command FIFO of a communication area is empty: the board has taken and carried
// out every byte sent.
bool drained(const uint8_t* comm);
// Waits (spinning) until it is; dies after the deadline.
void wait_drained(const uint8_t* comm, std::chrono::seconds deadline = std::chrono::seconds(120));

double seconds_since(Clock::time_point t);

}  // namespace kxbench
