// Test helper: runs a program as a job in the foreground of this terminal, in a process
// group of its own, as a shell with job control does, so that stop signals stop it (a
// program whose group has no parent outside it in the session ignores them). Prints
// "job PID", then "stopped" each time the job stops; ends with the job's status.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: foreground PROGRAM [ARGS]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ::signal(SIGTTOU, SIG_IGN);  // so that this background parent may hand the terminal on
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpgrp());
        ::signal(SIGTTOU, SIG_DFL);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    std::printf("job %d\n", static_cast<int>(job));
    for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) < 0) {
            return 126;
        }
        if (WIFSTOPPED(status)) {
            std::printf("stopped\n");
        } else if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            return 128 + WTERMSIG(status);
        }
    }
}
