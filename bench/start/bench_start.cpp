// kxboard's start and stop around a command that does nothing, as a whole process,
// against an empty program linked static (the least any run costs), in turns (A B A B
// ...) on one processor, so that both meet the same machine:
//
//   kxboard -- true               the goal's row: at most 3x the empty program;
//   kxboard -- EMPTY, /bin/true   how that splits between kxboard and its command;
//   kxboard --version             its start-up alone (the loader, its libraries);
//   kxboard --view 0 -- true      with the view: its socket, its thread, its token.
//
// Then the shared objects a running kxboard has mapped, without and with --view.
//
//   bench_start [pairs] [cpu] [KXBOARD]   (default 41 pairs, processor 2, the built kxboard)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs argv with its output thrown away; its wall time in ms, negative when it failed.
double timed(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = -1;
    if (failed != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void compare(const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b,
             double goal, int pairs) {
    std::vector<double> ta, tb, ratio;
    for (int i = -3; i < pairs; ++i) {
        const double x = timed(a), y = timed(b);
        if (x < 0 || y < 0) {
            kxbench::die(std::string(x < 0 ? a[0] : b[0]) + " failed");
        }
        if (i >= 0) {
            ta.push_back(x);
            tb.push_back(y);
            ratio.push_back(x / y);
        }
    }
    const auto fa = kxbench::figures(ta), fb = kxbench::figures(tb), fr = kxbench::figures(ratio);
    char goal_text[16] = "-";
    if (goal > 0) {
        std::snprintf(goal_text, sizeof goal_text, "%.0f", goal);
    }
    std::printf("| %s | %.2f ms (%.2f-%.2f) | %.2f ms (%.2f-%.2f) | %.2f (%.2f-%.2f) | %s | %s |\n",
                what, fa.median, fa.min, fa.max, fb.median, fb.min, fb.max, fr.median, fr.min,
                fr.max, goal_text,
                goal <= 0           ? ""
                : fr.median <= goal ? "met"
                                    : "not met");
    std::fflush(stdout);
}

// The shared objects a running kxboard (with these options) has mapped, one line.
std::string mapped(const std::string& kxboard, const std::string& image,
                   const std::vector<std::string>& options) {
    std::string command = kxboard + " --image " + image;
    for (const auto& o : options) {
        command += " " + o;
    }
    command +=
        " -- sh -c \"grep -o '[^/ ]*\\.so[.0-9]*' /proc/\\$PPID/maps | sort -u | "
        "tr '\\n' ' '\" 2>/dev/null";
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            out += line;
        }
        ::pclose(p);
    }
    return out.empty() ? "none (linked static)" : out;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    const int cpu = argc > 2 ? std::atoi(argv[2]) : 2;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    const bool pinned = ::sched_setaffinity(0, sizeof set, &set) == 0;
    const std::string image = "/dev/shm/kxbench-start-" + std::to_string(::getpid()) + ".img";
    const std::string kxboard = argc > 3 ? argv[3] : KX_KXBOARD, empty = KX_EMPTY_STATIC;
    std::printf("machine: %s\nkxboard: %s\n", kxbench::machine_line().c_str(), kxboard.c_str());
    std::printf("%d pairs a row, in turns after 3 each to warm up, %s\n\n", pairs,
                pinned ? ("pinned to processor " + std::to_string(cpu)).c_str() : "not pinned");
    std::printf(
        "| run | kxboard: wall, median (range) | empty static program | ratio, median "
        "(range) | goal | |\n|---|---|---|---|---|---|\n");
    compare("`kxboard -- true`", {kxboard, "--image", image, "--", "/bin/true"}, {empty}, 3, pairs);
    compare("`kxboard -- EMPTY`: kxboard's own share", {kxboard, "--image", image, "--", empty},
            {empty}, 0, pairs);
    compare("`/bin/true`: the command's own share", {"/bin/true"}, {empty}, 0, pairs);
    compare("`kxboard --version`", {kxboard, "--version"}, {empty}, 0, pairs);
    compare("`kxboard --view 0 -- true`",
            {kxboard, "--image", image, "--view", "127.0.0.1:0", "--", "/bin/true"}, {empty}, 0,
            pairs);
    std::printf("\nshared objects mapped, without --view: %s\n",
                mapped(kxboard, image, {}).c_str());
    std::printf("with --view 0: %s\n", mapped(kxboard, image, {"--view", "127.0.0.1:0"}).c_str());
    std::printf("load average afterwards %.1f\n", kxbench::load_average());
    return 0;
}
