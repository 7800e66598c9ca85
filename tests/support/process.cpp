/*
 * Starts a program on pipes or on a pseudo-terminal and lets a test feed it input, collect its
 * output and wait for conditions with a deadline. No helper thread is involved: each wait calls
 * pump() over and over, which polls the descriptors, reads output, writes queued input and
 * collects the exit status. Output, status and queued input therefore move forward during waits,
 * not between them. run_process() combines these steps for a single run, and in_child() does a
 * similar job for a function run in a forked child, with a loop of its own.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "deadline.hpp"
#include "scratch.hpp"

extern char** environ;

namespace kxtest {

namespace {

// Everything the child needs, made before the fork: the test may run threads (an
// emulated board), so the child calls only what is safe after a fork.
struct ChildPlan {
    std::vector<std::string> args;
    std::vector<std::string> env;
    // These point into args and env, whose strings must not change after seal(). Moving a plan
    // keeps them good, because the vectors hand over their buffers; a copy would still point into
    // the old plan.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;

    void seal() {
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

// A string without '=' comes back whole, so bare names and NAME=value entries can be compared
// alike.
std::string name_of(const std::string& kv) {
    return kv.substr(0, kv.find('='));
}

// A program named without a slash is looked up in PATH, as a shell would.
std::string resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current folder.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    // Nothing found: execve does not search PATH, so it will take the bare name relative to the
    // child's folder.
    return program;
}

ChildPlan plan(const std::vector<std::string>& argv, const ProcOptions& o) {
    ChildPlan p;
    if (o.uid >= 0) {
        const std::string id = std::to_string(o.uid);
        // setpriv becomes the program started; it switches user and group, then runs the real
        // program from the arguments after the "--".
        p.args = {resolve("setpriv"), "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    for (size_t i = 0; i < argv.size(); ++i) {
        p.args.push_back(i == 0 ? resolve(argv[0]) : argv[i]);
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        const std::string name = name_of(kv);
        const auto named = [&](const std::string& s) { return name_of(s) == name; };
        // Leaving out the names in set_env as well makes its values replace inherited ones instead
        // of adding a second entry of the same name.
        if (std::none_of(o.unset_env.begin(), o.unset_env.end(), named) &&
            std::none_of(o.set_env.begin(), o.set_env.end(), named)) {
            p.env.push_back(kv);
        }
    }
    p.env.insert(p.env.end(), o.set_env.begin(), o.set_env.end());
    p.cwd = o.cwd;
    p.seal();
    return p;
}

// In the child: the rest of its start, async-signal-safe calls only.
[[noreturn]] void become(const ChildPlan& p) {
    // The signal mask survives execve, so signals blocked in the test would otherwise stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);  // as a program finds it normally
    if (!p.cwd.empty() && ::chdir(p.cwd.c_str()) != 0) {
        ::_exit(126);
    }
    ::execve(p.argv[0], p.argv.data(), p.envp.data());
    ::_exit(127);
}

void nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void cloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Never negative, so a status_ below 0 can mean "not reaped yet". Exit code 3 gives 3; an end by
// SIGKILL (9) gives 137.
int decode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string bin(const std::string& name) {
    return std::string(KX_BIN_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the calling process and does not return: 126 means the folder could not be entered, 127
// that the exec failed. argv[0] is used as a path, with no search in PATH. Names are unset before
// others are set, so a name in both lists ends up set.
void exec_program(const std::vector<std::string>& argv, const std::vector<std::string>& unset_env,
                  const std::vector<std::string>& set_env, const std::string& cwd) {
    for (const auto& name : unset_env) {
        ::unsetenv(name.c_str());
    }
    for (const auto& kv : set_env) {
        const auto eq = kv.find('=');
        ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

Process::Process(const std::vector<std::string>& argv, const ProcOptions& options)
    : terminal_(options.terminal) {
    const ChildPlan p = plan(argv, options);
    ::signal(SIGPIPE, SIG_IGN);  // a program that ends early must not end the test
    int master = -1;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int null = -1;
    if (terminal_) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = 80;
        if (::openpty(&master, &slave_, nullptr, nullptr, &ws) != 0) {
            return;
        }
        // openpty sets no close-on-exec flag. The copies dup2 makes on 0 to 2 do not carry the
        // flag, so the program keeps those and loses the originals.
        cloexec(master);
        cloexec(slave_);
        ::tcgetattr(slave_, &initial_);
        // With OPOST on, a line feed normally reaches the test as CR LF. initial_ ends up as the
        // settings the program finds at its start, these changes included.
        if (options.raw_output) {
            initial_.c_oflag &= static_cast<tcflag_t>(~OPOST);
        }
        if (options.adjust) {
            options.adjust(initial_);
        }
        ::tcsetattr(slave_, TCSANOW, &initial_);
    } else {
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (options.quiet) {
            null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        if (terminal_) {
            // A session of its own with the terminal as its controlling terminal.
            ::setsid();
            // This needs the setsid() before it, since only a session leader without a controlling
            // terminal can take one. setsid() also makes the child a group leader, so kill_all()
            // can address its group here too.
            if (::ioctl(slave_, TIOCSCTTY, 0) != 0) {
                ::_exit(126);
            }
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
        } else {
            ::setpgid(0, 0);  // its own group, so the test can end whatever it started too
            ::dup2(in[0], 0);
            ::dup2(null >= 0 ? null : out[1], 1);
            ::dup2(null >= 0 ? null : err[1], 2);
        }
        become(p);
    }
    if (terminal_) {
        // One descriptor under two names: for a terminal in_fd_ is not closed separately, or the
        // output would go with it.
        in_fd_ = out_fd_ = master;
    } else {
        ::close(in[0]);
        in_fd_ = in[1];
        // The parent must give up its copies of the write ends, or drain() would never see the end
        // of the output.
        if (null >= 0) {
            ::close(null);
        } else {
            ::close(out[1]);
            ::close(err[1]);
            out_fd_ = out[0];
            err_fd_ = err[0];
        }
    }
    for (const int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            nonblocking(fd);
        }
    }
    if (pid_ > 0) {
        // This descriptor turns readable when the program ends, which wakes the poll in pump(). If
        // it cannot be had, pump() looks every millisecond instead.
        pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    // Only queued here; the first wait writes it.
    send(options.input);
}

Process::~Process() {
    if (pid_ > 0 && status_ < 0) {
        // The kill has to come before the blocking wait, which could otherwise last as long as the
        // program does.
        kill_all();
        reap(true);
    }
    if (!terminal_) {
        close_fd(in_fd_);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(pid_fd_);
    close_fd(slave_);
}

// The -1 makes a second close harmless, and poll skips negative descriptors.
void Process::close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

void Process::reap(bool block) {
    if (pid_ <= 0 || status_ >= 0) {
        return;
    }
    int status = 0;
    pid_t r;
    // With WNOHANG the result is 0 while the program runs, and nothing changes then.
    while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
        status_ = decode(status);
        close_fd(pid_fd_);
    }
}

void Process::send(std::string_view bytes) {
    if (in_fd_ >= 0) {
        pending_.append(bytes);
    }
}

// Bytes the program has read through read() and its kin, all files together; -1 if unknown.
long long Process::bytes_read() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/io");
    std::string name;
    long long value = -1;
    // The lines look like "rchar: 512". If the file cannot be opened, name stays empty and the
    // result is -1.
    while (f >> name >> value && name != "rchar:") {
    }
    return name == "rchar:" ? value : -1;
}

void Process::type(std::string_view keys, std::chrono::milliseconds deadline) {
    // Taken before the keys are queued, as the starting point from which wait_keys_taken() counts.
    // This method itself waits only until the keys are written, not until they are read.
    read_before_typing_ = bytes_read();
    typed_ = keys.size();
    send(keys);
    wait_while([&] { return pending_.empty(); }, deadline, true);
}

// Input still queued is written first; pump() closes the pipe once the queue is empty. A terminal
// stays open.
void Process::close_input() {
    close_input_ = true;
    if (pending_.empty() && !terminal_) {
        close_fd(in_fd_);
    }
}

void Process::pump(std::chrono::steady_clock::time_point end, bool events_only) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Clamped because a negative timeout would make poll wait without limit.
    long long wait_ms = std::max<long long>(left.count(), 0);
    // An arbitrary condition, a tick or a missing pid_fd_ gives poll nothing to wake on, hence the
    // short sleep.
    if (!events_only || tick || (pid_fd_ < 0 && status_ < 0)) {
        wait_ms = std::min<long long>(wait_ms, 1);  // a look at least every millisecond
    }
    // Input is watched only while bytes are queued; an idle pipe with room would make poll return
    // at once each time.
    pollfd fds[4] = {{out_fd_, POLLIN, 0},
                     {err_fd_, POLLIN, 0},
                     {pending_.empty() ? -1 : in_fd_, POLLOUT, 0},
                     {status_ < 0 ? pid_fd_ : -1, POLLIN, 0}};
    ::poll(fds, 4, static_cast<int>(wait_ms));
    drain();
    if (!pending_.empty() && in_fd_ >= 0) {
        // A full pipe takes only part: of 100000 bytes, an empty pipe of 65536 takes that many and
        // 34464 stay queued for later rounds.
        const ssize_t put = ::write(in_fd_, pending_.data(), pending_.size());
        if (put > 0) {
            pending_.erase(0, static_cast<size_t>(put));
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
            pending_.clear();  // nobody reads it any more
            if (!terminal_) {
                close_fd(in_fd_);
            }
        }
    }
    if (close_input_ && pending_.empty() && !terminal_) {
        close_fd(in_fd_);
    }
    reap(false);
    if (tick) {
        tick();
    }
}

void Process::drain() {
    char buf[65536];
    for (int* fd : {&out_fd_, &err_fd_}) {
        // Reads until nothing is waiting. A pipe reads 0 once all its writers are gone, the
        // program's own children included, and is then closed.
        while (*fd >= 0) {
            const ssize_t got = ::read(*fd, buf, sizeof buf);
            if (got > 0) {
                (fd == &out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            }
            if (terminal_) {
                // The terminal stays open while we hold its other end: nothing more.
                break;
            }
            close_fd(*fd);
        }
    }
}

bool Process::wait_until(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    return wait_while(cond, deadline, false);
}

// Returns true as soon as cond holds. Pass events_only just for conditions that change with
// output, input or exit, as those wake the poll; others would be looked at too late.
bool Process::wait_while(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
                         bool events_only) {
    return until(cond, deadline,
                 [&](std::chrono::steady_clock::time_point end) { pump(end, events_only); });
}

// With from set past earlier output, the same text can be waited for again.
bool Process::wait_for(std::string_view text, size_t from, std::chrono::milliseconds deadline) {
    return wait_while(
        [&] { return out_.size() >= from && out_.find(text, from) != std::string::npos; }, deadline,
        true);
}

bool Process::wait_err(std::string_view text, std::chrono::milliseconds deadline) {
    return wait_while([&] { return err_.find(text) != std::string::npos; }, deadline, true);
}

// -1 stands both for a program that was not started and for one still running at the deadline.
int Process::wait_exit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) {
        return -1;
    }
    if (!wait_while([&] { return status_ >= 0; }, deadline, true)) {
        return -1;
    }
    // The program may write its last output and end between the read and the reap in pump(), so
    // one more read is needed.
    drain();
    return status_;
}

void Process::signal(int sig) {
    // Once reaped, the pid may belong to another process.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, sig);
    }
}

// The negative pid means the whole group. It is signalled even after the program has ended, since
// processes it started may live on and hold its pipes open.
void Process::kill_all() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        // Right after the fork the child may not have made its group yet, so it is also killed by
        // its own pid.
        if (status_ < 0) {
            ::kill(pid_, SIGKILL);
        }
    }
}

termios Process::settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

bool Process::wait_key_mode(std::chrono::milliseconds deadline) {
    return wait_until([&] { return (settings().c_lflag & (ECHO | ICANON)) == 0; }, deadline);
}

bool Process::wait_keys_taken(std::chrono::milliseconds deadline) {
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    // The file begins with the number of the call the process is blocked in, or with "running",
    // which does not parse as a number and so does not count as waiting.
    const auto in_poll = [&] {
        std::ifstream f(path);
        long number = -1;
        f >> number;
#ifdef SYS_poll
        if (number == SYS_poll) {
            return true;
        }
#endif
        return number == SYS_ppoll;
    };
    // Written keys reach the terminal's input queue a moment later: they are taken once
    // read, not when the queue is empty.
    const long long taken = read_before_typing_ + static_cast<long long>(typed_);
    return wait_until(
        [&] {
            int unread = -1;
            return bytes_read() >= taken && ::ioctl(slave_, FIONREAD, &unread) == 0 &&
                   unread == 0 && in_poll();
        },
        deadline);
}

ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& options) {
    Process p(argv, options);
    ProcResult r;
    if (!p.started()) {
        return r;
    }
    p.close_input();
    // Exit alone is not enough: output may still be in the pipes. After a timeout the output
    // gathered so far is returned as well.
    if (!p.wait_events([&] { return p.status() >= 0 && p.outputs_closed(); }, options.timeout)) {
        r.timed_out = true;
        p.kill_all();
        p.wait_exit(10s);
    }
    r.status = p.status();
    r.out = p.out();
    r.err = p.err();
    return r;
}

ProcResult in_child(const std::function<void()>& body, std::chrono::milliseconds timeout) {
    ProcResult r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return r;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    unique_image_path();  // the scratch folder exists before the fork, so the parent owns it
    // Buffered output would otherwise be copied by the fork and written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        body();
        // _exit() does not flush stdio, and it skips the exit handlers inherited from the test.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    // Both pipes are read while the child runs, so it may print any amount.
    std::string* to[2] = {&r.out, &r.err};
    int fds[2] = {out[0], err[0]};
    const bool ended =
        until([&] { return fds[0] < 0 && fds[1] < 0; }, timeout,
              [&](std::chrono::steady_clock::time_point end) {
                  pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
                  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now());
                  ::poll(p, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
                  for (int i = 0; i < 2; ++i) {
                      // A closed pipe sets POLLHUP without being asked for, so any event leads to
                      // a read, which then returns 0.
                      if (fds[i] >= 0 && p[i].revents != 0) {
                          char buf[65536];
                          const ssize_t got = ::read(fds[i], buf, sizeof buf);
                          if (got > 0) {
                              to[i]->append(buf, static_cast<size_t>(got));
                          } else if (got == 0 || errno != EINTR) {
                              ::close(fds[i]);
                              fds[i] = -1;
                          }
                      }
                  }
              });
    if (!ended) {
        r.timed_out = true;
        ::kill(pid, SIGKILL);
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int status = 0;
    // After a timeout the kill above lets this wait finish; the status is then left unset rather
    // than reported as 137.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!r.timed_out) {
        r.status = decode(status);
    }
    return r;
}

// Compared field by field, since a comparison of the whole structs would take in padding as well.
bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace kxtest
