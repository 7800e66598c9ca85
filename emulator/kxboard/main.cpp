// kxboard: the emulated KX-2400. It creates a machine image with one or more boards (and
// optionally plain RAM) and runs their firmware until stopped, or around one command.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command.hpp"
#include "emu/machine.hpp"
#include "options.hpp"
#include "server.hpp"
#include "stop_signals.hpp"
#include "views.hpp"

namespace {

using namespace std::chrono_literals;

// How often kxboard looks whether its image is still at its path, whole.
constexpr auto kImageCheck = 100ms;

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

kxemu::MachineConfig machine_config(const Options& o) {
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
    return config;
}

// The exit status a shell shows for a waited-for process.
int exit_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

const char* what_became(kxemu::ImageState s) {
    switch (s) {
        case kxemu::ImageState::Removed:
            return "was removed";
        case kxemu::ImageState::Replaced:
            return "was replaced by another file";
        case kxemu::ImageState::Truncated:
            return "was truncated";
        case kxemu::ImageState::Intact:
            break;
    }
    return "is intact";
}

}  // namespace

int main(int argc, char** argv) {
    StopSignals signals;
    Options o = parse_options(argc, argv);
    o.image = absolute(o.image);
    const bool with_command = !o.command.empty();

    std::string error;
    // The port is taken before the image is made: a port in use ends kxboard untouched.
    std::unique_ptr<view::Server> viewer;
    if (o.view) {
        std::string warning;
        viewer = view::Server::bind(*o.view, error, warning);
        if (!viewer) {
            fail(error);
        }
        if (!warning.empty()) {
            std::fprintf(stderr, "kxboard: %s\n", warning.c_str());
        }
    }
    auto machine = kxemu::Machine::create(o.image, machine_config(o), error);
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
    if (viewer) {
        const std::string url = viewer->start(*machine, views.firmware());
        std::fprintf(stderr, "view: %s\n", url.c_str());
    }

    auto runner = std::make_unique<kxemu::Runner>(*machine);
    int status = 0;
    pid_t child = -1;
    if (with_command) {
        Command command(o.command, o.image);
        child = command.start(signals.original(), error);
        if (child < 0) {
            std::fprintf(stderr, "kxboard: %s\n", error.c_str());
            status = 127;
        }
    } else {
        std::fprintf(stderr, "kxboard: KX-2400 at");
        for (const uint16_t seg : o.boards) {
            std::fprintf(stderr, " %04X", seg);
        }
        std::fprintf(stderr, " in %s; Ctrl-C stops it\n", o.image.c_str());
    }

    // Until a stop request, or the command's end; meanwhile, a few times a second, a look
    // whether the image is still there: once it is gone no program can reach the board,
    // so the board stops (the command, if any, is left to end by itself).
    bool stop = false;
    auto image = kxemu::ImageState::Intact;
    auto next_check = kxemu::Clock::now() + kImageCheck;
    while (with_command ? child > 0 : !stop && image == kxemu::ImageState::Intact) {
        const int sig = signals.wait(kImageCheck);
        if (StopSignals::stops(sig)) {
            stop = true;
            if (sig == SIGTERM && child > 0) {
                ::kill(child, SIGTERM);
            }
        }
        int st = 0;
        if (child > 0 && ::waitpid(child, &st, WNOHANG) == child) {
            child = -1;
            status = exit_status(st);
        }
        if (image == kxemu::ImageState::Intact && kxemu::Clock::now() >= next_check) {
            next_check = kxemu::Clock::now() + kImageCheck;
            image = machine->image_state();
            if (image != kxemu::ImageState::Intact) {
                runner.reset();
                std::fprintf(stderr, "kxboard: the image %s %s; the board stops\n", o.image.c_str(),
                             what_became(image));
            }
        }
    }
    runner.reset();
    if (image == kxemu::ImageState::Intact) {
        if (!with_command) {
            machine->settle(0ms);  // takes what is still in the command FIFO
        } else if (!stop &&
                   !machine->settle(60s, [&] { return StopSignals::stops(signals.wait(0ms)); })) {
            // What the command left in the command FIFO is still the board's to take.
            std::fprintf(stderr, "kxboard: the board had not carried out everything after 60 s\n");
        }
    }
    if (viewer) {
        viewer->stop();
    }
    // A truncated image holds no picture any more; a removed or replaced one still does.
    const bool pictured = image == kxemu::ImageState::Truncated || views.finish(error);
    if (!pictured) {
        std::fprintf(stderr, "kxboard: %s\n", error.c_str());
    }
    machine.reset();
    if (!with_command) {
        status = !pictured ? 2 : image != kxemu::ImageState::Intact ? 1 : 0;
    }
    if (capture != nullptr && std::fclose(capture) != 0) {
        std::fprintf(stderr, "kxboard: cannot write %s: %s\n", o.capture.c_str(),
                     std::strerror(errno));
        return with_command ? status : 2;
    }
    return status;
}
