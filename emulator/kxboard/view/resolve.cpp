/*
 * Gets a name's address from a child process. The helper is looked up relative to the running
 * executable and spawned with its standard output on a pipe, which is read to its end before the
 * child is reaped. Exit status and first output line together decide between an address and a
 * reason.
 */
#include "resolve.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace view {

namespace {

// Where kxboard-resolve is: at the same place relative to kxboard in the build tree and
// where it is installed (KX_RESOLVE_FROM_BIN, from kxboard's folder); empty when
// kxboard cannot tell where it is itself.
std::string resolver_path() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    // readlink() adds no terminating null and cuts a long path silently, so a result that fills
    // the buffer counts as a failure.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) {
        return "";
    }
    const std::filesystem::path exe(std::string(self, static_cast<size_t>(n)));
    return (exe.parent_path() / KX_RESOLVE_FROM_BIN).lexically_normal().string();
}

}  // namespace

bool resolve_name(const std::string& name, std::string& numeric, std::string& why) {
    const std::string path = resolver_path();
    if (path.empty()) {
        why = "cannot find kxboard-resolve: /proc/self/exe is not readable";
        return false;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Both pipe ends close on exec, but the copy made as descriptor 1 does not, so the child keeps
    // just that one.
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    // The name is one argument of its own: no shell, no option.
    char* argv[] = {const_cast<char*>("kxboard-resolve"), const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    if (failed != 0) {
        ::close(out[0]);
        why = "cannot run " + path + ": " + std::strerror(failed);
        return false;
    }
    std::string said;
    char buf[512];
    for (;;) {
        const ssize_t got = ::read(out[0], buf, sizeof buf);
        // Output past about 4 KiB is still read but dropped, so the child cannot block on a full
        // pipe.
        if (got > 0 && said.size() < 4096) {
            said.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (got < 0 && errno != EINTR)) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string line = said.substr(0, said.find('\n'));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !line.empty()) {
        numeric = line;
        return true;
    }
    // Only status 1 with a line passes on the resolver's own words; status 0 without output gets
    // the general message.
    why = !line.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 1 ? line
                                                                         : path + " gave no answer";
    return false;
}

}  // namespace view
