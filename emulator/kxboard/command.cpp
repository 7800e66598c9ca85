#include "command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

}  // namespace

Command::Command(const std::vector<std::string>& argv, const std::string& image) : args_(argv) {
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "KXBUS=", 6) != 0) {
            env_.emplace_back(*e);
        }
    }
    env_.push_back("KXBUS=" + image);
    // Where to look for the program, as the shell would: a name with a slash is a path,
    // any other is looked for along PATH.
    const std::string& name = args_.at(0);
    if (name.find('/') != std::string::npos) {
        paths_.push_back(name);
    } else if (!name.empty()) {
        const char* path = std::getenv("PATH");
        const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
        size_t from = 0;
        for (;;) {
            const size_t colon = dirs.find(':', from);
            const std::string dir = dirs.substr(from, colon - from);
            paths_.push_back(dir.empty() ? name : dir + "/" + name);
            if (colon == std::string::npos) {
                break;
            }
            from = colon + 1;
        }
    }
    argv_ = pointers(args_);
    envp_ = pointers(env_);
    // A file without the magic of an executable is run by /bin/sh, as execvp does; the
    // second slot gets the file's path in the child.
    shell_argv_ = {const_cast<char*>("sh"), nullptr};
    shell_argv_.insert(shell_argv_.end(), argv_.begin() + 1, argv_.end());
}

pid_t Command::start(const sigset_t& mask, std::string& error) {
    // The child shares kxboard's memory until its exec (vfork: no copy of kxboard's
    // mappings to make and tear down again). No handler of kxboard's may run in it
    // meanwhile: every signal is blocked across the vfork, and the child sets those with
    // a handler back to the default before it takes the command's mask.
    std::vector<int> handled;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
            now.sa_handler != SIG_IGN) {
            handled.push_back(sig);
        }
    }
    // The child reports a failed exec through this pipe; a successful one closes it (also
    // where vfork is a fork, as under ThreadSanitizer).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot start a process: ") + std::strerror(errno);
        return -1;
    }
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        // Handlers fall back to the default at exec; what kxboard ignores must be reset.
        ::signal(SIGPIPE, SIG_DFL);
        for (const int sig : handled) {
            ::signal(sig, SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        int err = ENOENT;
        bool denied = false;
        for (std::string& path : paths_) {
            ::execve(path.c_str(), argv_.data(), envp_.data());
            err = errno;
            if (err == ENOEXEC) {
                shell_argv_[1] = path.data();
                ::execve("/bin/sh", shell_argv_.data(), envp_.data());
                err = errno;
                break;
            }
            if (err == EACCES) {
                denied = true;
            } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV &&
                       err != ETIMEDOUT) {
                break;
            }
        }
        if (denied && (err == ENOENT || err == ENOTDIR)) {
            err = EACCES;
        }
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        error = std::string("cannot start a process: ") + std::strerror(fork_error);
        ::close(report[0]);
        return -1;
    }
    int err = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        error = "cannot run " + args_[0] + ": " + std::strerror(err);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}
