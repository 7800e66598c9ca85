// A built program run as a process whose standard input the test feeds bit by bit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kxtest {

class KeyedProcess {
  public:
    // Starts argv[0] with NAME=VALUE pairs added to the environment; its standard output
    // and error go to files read by out() and err().
    KeyedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    // Kills the process when it still runs.
    ~KeyedProcess();
    KeyedProcess(const KeyedProcess&) = delete;
    KeyedProcess& operator=(const KeyedProcess&) = delete;

    void send(const std::string& keys);
    void end_input();
    // Its exit status (0..255, 128 + signal), or -1 when it has not ended by the deadline.
    int wait(std::chrono::milliseconds deadline);
    std::string out() const;
    std::string err() const;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string out_path_;
    std::string err_path_;
};

}  // namespace kxtest
