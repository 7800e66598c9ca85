// A program started in the background (kxboard as a user leaves it running), whose
// standard error the test can wait on, and which the test stops with a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kxtest {

class Background {
  public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();  // ends it (SIGTERM, then SIGKILL) if the test did not
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Reads its standard error until text has appeared in it or the deadline passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline);
    const std::string& err() const { return err_; }

    void signal(int sig);
    // Its exit status (0..255, or 128 + signal), or -1 when it has not ended by the deadline.
    int wait(std::chrono::milliseconds deadline);

  private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string err_;
};

}  // namespace kxtest
