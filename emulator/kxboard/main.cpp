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
#include <string>
#include <vector>

#include "emu/machine.hpp"
#include "platform/machine_image.h"
#include "views.hpp"

namespace {

const char kUsage[] =
    "usage: kxboard [options] [-- COMMAND [ARGS...]]\n"
    "\n"
    "Runs an emulated KX-2400 graphics controller in a machine image that the suite's\n"
    "programs map as their PC's upper memory area. Without COMMAND it runs until Ctrl-C or\n"
    "SIGTERM and then removes the image. With COMMAND it starts the board, runs COMMAND with\n"
    "KXBUS naming the image, lets the board take what COMMAND left in the command FIFO,\n"
    "stops, and exits with COMMAND's exit status.\n"
    "\n"
    "Options:\n"
    "  --image PATH        the machine image (default: $KXBUS, else /dev/shm/kxbus-UID.img)\n"
    "  --board SEG         install a board at segment SEG, in hex (default: one at D000);\n"
    "                      may be given more than once\n"
    "  --resolution WxH    frame buffer of every board, W 1-%u columns, H 1-%u lines\n"
    "                      (default 640x480)\n"
    "  --window WxH        the default window the board reports to the image tools\n"
    "                      (default: the whole frame buffer)\n"
    "  --ram SEG[:SIZE]    install plain RAM at segment SEG, SIZE bytes (default 1024, at\n"
    "                      most 65536); it reads back what is written, and the board scan\n"
    "                      passes over it; may be given more than once\n"
    "  --capture FILE      write every byte the board takes from the command FIFO to FILE,\n"
    "                      in order; FILE is complete when kxboard has stopped\n"
    "  --snapshot FILE     write the first board's high-resolution picture (its frame\n"
    "                      buffer through the current lookup table) to FILE as a PNG when\n"
    "                      kxboard stops, after the board has carried out everything it\n"
    "                      was sent, and on each SIGUSR1 while it runs\n"
    "  --trace             print every command the boards carry out, decoded, one line\n"
    "                      each, on standard error (docs/board.md lists the commands)\n"
    "  --trace-file FILE   the same into FILE\n"
    "Faults, to see the programs' failure paths:\n"
    "  --stuck-reset KIND  the board never clears the cold or warm reset flag (KIND cold\n"
    "                      or warm) once a program has raised it\n"
    "  --bad-status N      status byte 0x30D holds N (0-255; a value above 1 fails the check)\n"
    "  --stall-after N     the board stops taking command bytes after N of them\n"
    "  --late MS           reports and replies reach their FIFO MS milliseconds late\n"
    "  --help              this text\n";

std::atomic<bool> stop_requested{false};
volatile sig_atomic_t child_pid = 0;

void on_signal(int sig) {
    stop_requested.store(true);
    if (child_pid > 0 && sig == SIGTERM) {
        ::kill(child_pid, SIGTERM);
    }
}

[[noreturn]] void fail(const std::string& line) {
    std::fprintf(stderr, "kxboard: %s\n", line.c_str());
    std::exit(2);
}

bool parse_number(const std::string& text, int radix, unsigned long long max,
                  unsigned long long& out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, radix);
    return errno == 0 && *end == '\0' && out <= max && text[0] != '-' && text[0] != '+';
}

uint16_t parse_segment(const std::string& text) {
    std::string t = text;
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) {
        t = t.substr(2);
    }
    unsigned long long v = 0;
    if (!parse_number(t, 16, 0xFFFF, v)) {
        fail("not a segment (1 to 4 hex digits): " + text);
    }
    return static_cast<uint16_t>(v);
}

void parse_size(const std::string& v, uint16_t& width, uint16_t& height) {
    const auto x = v.find('x');
    unsigned long long w = 0, h = 0;
    if (x == std::string::npos || !parse_number(v.substr(0, x), 10, 0x7FFF, w) ||
        !parse_number(v.substr(x + 1), 10, 0x7FFF, h) || w == 0 || h == 0) {
        fail("not a size WxH: " + v);
    }
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
}

struct Options {
    std::string image = kximage::image_path();
    std::vector<uint16_t> boards;
    uint16_t width = 640, height = 480;
    uint16_t window_width = 0, window_height = 0;
    std::vector<kxemu::RamConfig> rams;
    std::string capture;
    ViewOptions views;
    kxemu::Faults faults;
    std::vector<char*> command;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fail(a + " needs a value (see kxboard --help)");
            }
            return argv[++i];
        };
        unsigned long long n = 0;
        if (a == "--") {
            for (++i; i < argc; ++i) {
                o.command.push_back(argv[i]);
            }
            if (o.command.empty()) {
                fail("no command after --");
            }
        } else if (a == "--help" || a == "-h") {
            std::printf(kUsage, kximage::kMaxPixelWindow, kximage::kMaxFbLines);
            std::exit(0);
        } else if (a == "--image") {
            o.image = value();
        } else if (a == "--board") {
            o.boards.push_back(parse_segment(value()));
        } else if (a == "--resolution") {
            parse_size(value(), o.width, o.height);
        } else if (a == "--window") {
            parse_size(value(), o.window_width, o.window_height);
        } else if (a == "--ram") {
            const std::string v = value();
            const auto colon = v.find(':');
            kxemu::RamConfig r;
            r.segment = parse_segment(v.substr(0, colon));
            if (colon != std::string::npos) {
                if (!parse_number(v.substr(colon + 1), 10, 0x10000, n) || n == 0) {
                    fail("not a RAM size (1 to 65536 bytes): " + v.substr(colon + 1));
                }
                r.size = static_cast<uint32_t>(n);
            }
            o.rams.push_back(r);
        } else if (a == "--capture") {
            o.capture = value();
        } else if (a == "--snapshot") {
            o.views.snapshot = value();
        } else if (a == "--trace") {
            o.views.trace = true;
        } else if (a == "--trace-file") {
            o.views.trace_file = value();
        } else if (a == "--stuck-reset") {
            const std::string v = value();
            if (v == "cold") {
                o.faults.cold_stuck = true;
            } else if (v == "warm") {
                o.faults.warm_stuck = true;
            } else {
                fail("--stuck-reset takes cold or warm, not " + v);
            }
        } else if (a == "--bad-status") {
            if (!parse_number(value(), 10, 255, n)) {
                fail("--bad-status takes 0 to 255");
            }
            o.faults.bad_status = static_cast<int>(n);
        } else if (a == "--stall-after") {
            if (!parse_number(value(), 10, 1ULL << 62, n)) {
                fail("--stall-after takes a count of bytes");
            }
            o.faults.stall_after = static_cast<long long>(n);
        } else if (a == "--late") {
            if (!parse_number(value(), 10, 60000, n)) {
                fail("--late takes 0 to 60000 milliseconds");
            }
            o.faults.late = std::chrono::milliseconds(n);
        } else {
            fail("unknown option " + a + " (see kxboard --help)");
        }
    }
    if (o.boards.empty()) {
        o.boards.push_back(0xD000);
    }
    return o;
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
        ::execvp(o.command[0], o.command.data());
        std::fprintf(stderr, "kxboard: cannot run %s: %s\n", o.command[0], std::strerror(errno));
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
    Options o = parse(argc, argv);
    o.command.push_back(nullptr);
    const bool with_command = o.command.size() > 1;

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
