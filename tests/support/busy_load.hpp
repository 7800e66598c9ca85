// A loaded machine for a test: busy processes pinned to one processor, which the calling
// thread (and whatever it starts from then on) shares with them, so that a program and
// its board get a small share of one core and are often kept from running. Bounded: the
// busy processes end with the object, and by themselves after a minute at the latest.
// Free of GoogleTest, so benchmarks may use it too.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace kxtest {

class BusyLoad {
  public:
    explicit BusyLoad(int processes = 4);
    ~BusyLoad();  // ends them, and gives the calling thread its processors back
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int cpu() const { return cpu_; }  // the processor they share with the calling thread

  private:
    cpu_set_t saved_{};
    int cpu_ = -1;
    std::vector<pid_t> busy_;
};

}  // namespace kxtest
