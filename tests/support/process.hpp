// Runs a built program as a process, with a deadline on every wait, and collects what it
// printed: through pipes, or in a pseudo-terminal of its own as a person at a terminal
// would see it. Free of GoogleTest, so benchmarks use it too.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kxtest {

using namespace std::chrono_literals;

// Full path of a program built by this project.
std::string bin(const std::string& name);

struct ProcOptions {
    std::vector<std::string> unset_env;        // NAMEs removed from the inherited environment
    std::vector<std::string> set_env;          // NAME=VALUE, then added to it
    std::string input;                         // written to standard input, which then ends
    std::string cwd;                           // working directory, when not empty
    std::chrono::milliseconds timeout{30000};  // for run_process
    // Runs as this user and group id, without supplementary groups (when >= 0).
    int uid = -1;
    // In a pseudo-terminal of its own (standard input, output and error): what it shows
    // is out(), keys are what is sent.
    bool terminal = false;
    // With a terminal: output processing off (no LF to CR LF), so the bytes read are the
    // bytes written.
    bool raw_output = true;
    // With a terminal: changes its settings before the program starts.
    std::function<void(termios&)> adjust;
    // Standard output and error go nowhere (only without a terminal).
    bool quiet = false;
};

class Process {
  public:
    Process(const std::vector<std::string>& argv, const ProcOptions& options = {});
    ~Process();  // ends the program (and whatever it started) if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Its exit status once it has been seen to end (0..255, 128 + signal), else -1.
    int status() const { return status_; }

    // Called between two looks at the program while any wait runs, e.g. to let an
    // in-process board do its work while the test waits.
    std::function<void()> tick;

    // Queues bytes for standard input (keys, with a terminal); they are written while
    // the test waits. type() also waits until they are written.
    void send(std::string_view bytes);
    void type(std::string_view keys, std::chrono::milliseconds deadline = 20s);
    // Standard input ends once what was sent is written (a terminal stays open).
    void close_input();

    // Everything it printed so far on standard output (with a terminal: everything shown).
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // A position in out(), and what was shown from there on.
    size_t mark() const { return out_.size(); }
    std::string since(size_t mark) const { return out_.substr(mark); }

    // Waits until text shows in out() at or after position from; true when it did.
    bool wait_for(std::string_view text, size_t from = 0, std::chrono::milliseconds deadline = 20s);
    // Waits until text shows in err(); true when it did.
    bool wait_err(std::string_view text, std::chrono::milliseconds deadline = 20s);
    // Waits for cond while it collects output, looking at least every millisecond; false
    // when the deadline passed.
    bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 20s);
    // The same for a cond that only output, input taken or the program's end can change.
    bool wait_events(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 20s) {
        return wait_while(cond, deadline, true);
    }
    // Waits for it to end; its exit status (0..255, 128 + signal), or -1 at the deadline.
    // Whatever it printed before it ended is in out() and err() then.
    int wait_exit(std::chrono::milliseconds deadline = 20s);
    // Reads whatever output waits, without waiting for more.
    void drain();
    // True once both its output streams have been closed by everyone who held them.
    bool outputs_closed() const { return out_fd_ < 0 && err_fd_ < 0; }

    // Closes the test's end of its standard error, as a reader that goes away does.
    void close_err() { close_fd(err_fd_); }

    void signal(int sig);  // to the program
    void kill_all();       // SIGKILL to the program and whatever it started

    // With a terminal: its settings now, and the ones the program was started with.
    termios settings() const;
    const termios& initial_settings() const { return initial_; }
    // With a terminal: waits until the program has put it into key-at-a-time mode.
    bool wait_key_mode(std::chrono::milliseconds deadline = 20s);
    // With a terminal: waits until the program has read what type() typed last, nothing
    // is left unread and it waits (in poll) for more: it has done what the keys asked.
    bool wait_keys_taken(std::chrono::milliseconds deadline = 20s);

  private:
    long long bytes_read() const;
    bool wait_while(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
                    bool events_only);
    void pump(std::chrono::steady_clock::time_point end, bool events_only);
    void close_fd(int& fd);
    void reap(bool block);

    pid_t pid_ = -1;
    int pid_fd_ = -1;  // readable once the program has ended
    int in_fd_ = -1;   // its standard input (with a terminal: the terminal)
    int out_fd_ = -1;  // its standard output (with a terminal: the terminal)
    int err_fd_ = -1;  // its standard error (none with a terminal)
    int slave_ = -1;   // the terminal's other end, kept open so its settings outlive it
    bool terminal_ = false;
    bool close_input_ = false;
    int status_ = -1;
    std::string pending_;
    // What the program had read (its rchar) before type() typed, and how many keys it typed.
    long long read_before_typing_ = 0;
    size_t typed_ = 0;
    std::string out_;
    std::string err_;
    termios initial_{};
};

struct ProcResult {
    int status = -1;         // exit status 0..255, or 128 + signal
    bool timed_out = false;  // killed at the deadline
    std::string out;
    std::string err;
};

// Runs the program to its end (and until whatever it started has closed its output),
// feeding options.input; at options.timeout everything it started is killed.
ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& options = {});

// In a freshly forked child: applies the environment changes and the working directory,
// then runs the program (with SIGPIPE as a program finds it normally). Exits with 126
// or 127 when the program cannot be started.
[[noreturn]] void exec_program(const std::vector<std::string>& argv,
                               const std::vector<std::string>& unset_env,
                               const std::vector<std::string>& set_env, const std::string& cwd);

// Runs body in a forked child with its own standard output and error, for code that ends
// its program (exit status -1 and a message); a body that returns ends the child with
// status 0. At the deadline the child is killed: timed_out, status -1. The child shares
// the test's scratch folder.
ProcResult in_child(const std::function<void()>& body,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The file's bytes, or an empty string when it cannot be read.
std::string read_file(const std::string& path);

// True when two terminal settings agree in every flag and control character that matters
// to a user's shell.
bool same_settings(const termios& a, const termios& b);

}  // namespace kxtest
