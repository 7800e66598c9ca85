// Runs a built program as a process, with a deadline, and collects what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kxtest {

// Full path of a program built by this project.
std::string bin(const std::string& name);

struct ProcOptions {
    std::vector<std::string> unset_env;  // NAMEs removed from the inherited environment
    std::vector<std::string> set_env;    // NAME=VALUE, then added to it
    std::string input;                   // written to standard input, which then ends
    std::string cwd;                     // working directory, when not empty
    std::chrono::milliseconds timeout{30000};
};

struct ProcResult {
    int status = -1;         // exit status 0..255, or 128 + signal
    bool timed_out = false;  // killed at the deadline
    std::string out;
    std::string err;
};

ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& options = {});

// In a freshly forked child: applies the environment changes and the working directory,
// then runs the program (with SIGPIPE as a program finds it normally). Exits with 126
// or 127 when the program cannot be started.
[[noreturn]] void exec_program(const std::vector<std::string>& argv,
                               const std::vector<std::string>& unset_env,
                               const std::vector<std::string>& set_env, const std::string& cwd);

// The file's bytes, or an empty string when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace kxtest
