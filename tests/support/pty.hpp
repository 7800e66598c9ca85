// Runs a built program in a pseudo-terminal of its own, as a person at a terminal would:
// keys are typed into it, and everything it shows is collected. Every wait has a deadline.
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

struct PtyOptions {
    std::vector<std::string> unset_env;  // NAMEs removed from the inherited environment
    std::vector<std::string> set_env;    // NAME=VALUE, then added to it
    std::string cwd;                     // working directory, when not empty
    // Output processing off (no LF to CR LF), so the bytes read are the bytes written.
    bool raw_output = true;
    // Changes the terminal's settings before the program starts.
    std::function<void(termios&)> adjust;
};

class Pty {
  public:
    Pty(const std::vector<std::string>& argv, const PtyOptions& options = {});
    ~Pty();  // ends the program (and whatever it started) if it still runs
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    pid_t pid() const { return pid_; }

    // Called between two looks at the terminal while any wait runs, e.g. to let an
    // in-process board do its work while the test waits.
    std::function<void()> tick;

    void type(std::string_view keys);

    // Everything shown so far.
    const std::string& screen() const { return screen_; }
    // A position in it, and what was shown from there on.
    size_t mark() const { return screen_.size(); }
    std::string since(size_t mark) const { return screen_.substr(mark); }

    // Waits until text shows at or after position from; true when it did.
    bool wait_for(std::string_view text, size_t from = 0, std::chrono::milliseconds deadline = 20s);
    // Waits until the program has put the terminal into key-at-a-time mode (no echo).
    bool wait_key_mode(std::chrono::milliseconds deadline = 20s);
    // Waits for the program to end; its exit status (128 + signal), or -1 at the deadline.
    int wait_exit(std::chrono::milliseconds deadline = 20s);
    // Reads whatever output waits, without waiting for more.
    void drain();

    // The terminal's settings now (shared by both ends of the pseudo-terminal).
    termios settings() const;
    // The settings the program was started with.
    const termios& initial_settings() const { return initial_; }

  private:
    template <class Cond>
    bool wait_until(Cond cond, std::chrono::milliseconds deadline);
    bool read_some(int timeout_ms);
    void step(std::chrono::steady_clock::time_point end);

    int master_ = -1;
    int slave_ = -1;  // kept open, so the settings outlive the program
    pid_t pid_ = -1;
    int status_ = -1;
    termios initial_{};
    std::string screen_;
};

// True when two settings agree in every flag and control character that matters to a
// user's shell.
bool same_settings(const termios& a, const termios& b);

}  // namespace kxtest
