// kxboard: the emulated KX-2400. It creates a machine image with one or more boards (and
// optionally plain RAM) and runs their firmware until stopped, or around one command.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/machine.hpp"
#include "options.hpp"
#include "views.hpp"

namespace {

std::atomic<bool> stop_requested{false};
volatile sig_atomic_t child_pid = 0;

void on_signal(int sig) {
    stop_requested.store(true);
    if (child_pid > 0 && sig == SIGTERM) {
        ::kill(child_pid, SIGTERM);
    }
}

// The programs' scan looks at C000 to EFC0 in 1 KB steps; a board elsewhere is found
// only through KX2401.
void warn_if_unscanned(uint16_t segment) {
    if (segment % 0x40 != 0 || segment < 0xC000 || segment > 0xEFC0) {
        std::fprintf(stderr,
                     "kxboard: warning: the programs' board scan (C000 to EFC0 in 1 KB steps) "
                     "never finds the board at %04X; programs will need KX2401=0x%04X\n",
                     segment, segment);
    }
}

// The command may change its directory: it gets the image as an absolute path.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    if (ec) {
        fail("cannot tell where " + path + " is: " + ec.message());
    }
    return p.string();
}

int run_command(const Options& o) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail(std::string("cannot start a process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::setenv("KXBUS", o.image.c_str(), 1);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        std::vector<char*> argv;
        for (const std::string& a : o.command) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "kxboard: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    child_pid = pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_pid = 0;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    o.image = absolute(o.image);
    const bool with_command = !o.command.empty();

    kxemu::MachineConfig config;
    for (const uint16_t seg : o.boards) {
        kxemu::BoardConfig b;
        b.segment = seg;
        b.width = o.width;
        b.height = o.height;
        b.window_width = o.window_width;
        b.window_height = o.window_height;
        b.faults = o.faults;
        config.boards.push_back(b);
    }
    config.rams = o.rams;

    std::string error;
    auto machine = kxemu::Machine::create(o.image, config, error);
    if (!machine) {
        fail(error);
    }
    // The trace and the capture are opened only once the image is ours: a kxboard
    // refused because another one runs on the same image must not truncate that one's.
    Views views(o.views);
    if (!views.open(error)) {
        machine.reset();
        fail(error);
    }
    std::FILE* capture = nullptr;
    if (!o.capture.empty()) {
        capture = std::fopen(o.capture.c_str(), "wbe");
        if (capture == nullptr) {
            const std::string why = std::strerror(errno);
            machine.reset();
            fail("cannot write " + o.capture + ": " + why);
        }
    }
    for (size_t i = 0; i < machine->board_count(); ++i) {
        machine->board(i).set_capture(capture);
    }
    for (const uint16_t seg : o.boards) {
        warn_if_unscanned(seg);
    }
    views.install(*machine, o.window_width, o.window_height);
    views.serve_requests();

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);

    int status = 0;
    if (with_command) {
        kxemu::Runner runner(*machine);
        status = run_command(o);
        runner.stop();
        // What the command left in the command FIFO is still the board's to take.
        if (!stop_requested.load() && !machine->settle(std::chrono::seconds(60))) {
            std::fprintf(stderr, "kxboard: the board had not carried out everything after 60 s\n");
        }
    } else {
        std::fprintf(stderr, "kxboard: KX-2400 at");
        for (const uint16_t seg : o.boards) {
            std::fprintf(stderr, " %04X", seg);
        }
        std::fprintf(stderr, " in %s; Ctrl-C stops it\n", o.image.c_str());
        kxemu::run_until(*machine, stop_requested);
        machine->settle(std::chrono::milliseconds(0));
    }
    const bool pictured = views.finish(error);
    if (!pictured) {
        std::fprintf(stderr, "kxboard: %s\n", error.c_str());
    }
    machine.reset();
    if (!pictured && !with_command) {
        status = 2;
    }
    if (capture != nullptr && std::fclose(capture) != 0) {
        std::fprintf(stderr, "kxboard: cannot write %s: %s\n", o.capture.c_str(),
                     std::strerror(errno));
        return with_command ? status : 2;
    }
    return status;
}
