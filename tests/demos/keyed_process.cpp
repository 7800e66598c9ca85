/*
 * Runs a program with its standard input on a pipe and its standard output and error in scratch
 * files. The constructor prepares arguments and environment, forks and executes; the test then
 * sends keys, may end the input, and waits for the exit status. The process id and the pipe's
 * write end are -1 when there is nothing to act on, which the other methods check. The destructor
 * closes the pipe, kills a process not yet waited for and removes the files.
 */
#include "keyed_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "process.hpp"
#include "test_machine.hpp"

namespace kxtest {

// argv[0] must be a path, since execve does not search PATH. If the pipe or the fork fails,
// nothing is thrown, and wait() returns -1.
KeyedProcess::KeyedProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env)
    : out_path_(unique_image_path() + ".stdout"), err_path_(unique_image_path() + ".stderr") {
    // Everything the child needs is made before the fork: the test may run threads (an
    // emulated board), so the child calls nothing but what is safe after a fork.
    std::vector<std::string> environment;
    // Inherited variables that env also names are left out, so that the child does not get two
    // entries for one name.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        bool replaced = false;
        for (const auto& mine : env) {
            replaced = replaced || kv.substr(0, kv.find('=')) == mine.substr(0, mine.find('='));
        }
        if (!replaced) {
            environment.push_back(kv);
        }
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings.
    for (auto& kv : environment) {
        envp.push_back(kv.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = argv;
    std::vector<char*> args;
    for (auto& a : args_copy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    int in[2];
    // Without close-on-exec the program would inherit the write end of its own input and not see
    // the end of it. dup2 clears the flag on descriptor 0.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) {
            ::_exit(126);
        }
        ::dup2(in[0], 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
}

KeyedProcess::~KeyedProcess() {
    end_input();
    // Waiting after the kill reaps the child, so no zombie remains.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
}

void KeyedProcess::send(const std::string& keys) {
    size_t done = 0;
    while (input_ >= 0 && done < keys.size()) {
        // A write may take only part of the keys, so the rest is tried again. With SIGPIPE
        // ignored, writing to an ended program returns an error and stops the loop.
        const ssize_t n = ::write(input_, keys.data() + done, keys.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void KeyedProcess::end_input() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

int KeyedProcess::wait(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    pid_t done = 0;
    // Polls about once a millisecond, and checks at least once even with a zero deadline.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done != pid_) {
        return -1;
    }
    // Once reaped, the id may be reused by the system, so it is forgotten before the destructor
    // could kill it. After a timeout it is kept, and wait() can be called again.
    pid_ = -1;
    // A process killed by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string KeyedProcess::out() const {
    return read_file(out_path_);
}

std::string KeyedProcess::err() const {
    return read_file(err_path_);
}

}  // namespace kxtest
