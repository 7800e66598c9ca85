// kxboard's start: everything that can fail is tried before the boards run, and a failure
// ends kxboard with one line and status 2, its image removed if it made one.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "command.hpp"
#include "replay.hpp"
#include "session.hpp"

namespace {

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
    config.physical = o.physical;
    return config;
}

}  // namespace

Session::Session(int argc, char** argv)
    : options_(parse_options(argc, argv)),
      firmware_(options_.firmware),
      snapshots_(options_.snapshot),
      reference_(options_.check) {
    // A replay's board is its own: no program is to find it at the usual image.
    if (replaying() && !options_.image_given) {
        options_.image = "/dev/shm/kxbus-" + std::to_string(::getuid()) + "-replay-" +
                         std::to_string(::getpid()) + ".img";
    }
    options_.image = absolute(options_.image);
}

void Session::start() {
    reference_.read(options_.width, options_.height);
    bind_view();
    create_machine();
    open_files();
    install_firmware();
    start_boards();
}

// The port is taken before the image is made: a port in use ends kxboard untouched.
void Session::bind_view() {
    if (!options_.view) {
        return;
    }
    std::string error, warning;
    viewer_ = view::Server::bind(*options_.view, error, warning);
    if (!viewer_) {
        fail(error);
    }
    if (!warning.empty()) {
        std::fprintf(stderr, "kxboard: %s\n", warning.c_str());
    }
}

void Session::create_machine() {
    std::string error;
    machine_ = kxemu::Machine::create(options_.image, machine_config(options_), error);
    if (!machine_) {
        fail(error);
    }
}

// The snapshot, the trace and the capture are opened only once the image is ours: a
// kxboard refused because another one runs on the same image must not truncate that one's.
void Session::open_files() {
    std::string error;
    if (!snapshots_.open(error) || !firmware_.open(error)) {
        machine_.reset();
        fail(error);
    }
    if (!options_.capture.empty()) {
        capture_ = std::fopen(options_.capture.c_str(), "wbe");
        if (capture_ == nullptr) {
            const std::string why = std::strerror(errno);
            machine_.reset();
            fail("cannot write " + options_.capture + ": " + why);
        }
        const std::string resets = options_.capture + ".resets";
        resets_ = std::fopen(resets.c_str(), "we");
        if (resets_ == nullptr) {
            const std::string why = std::strerror(errno);
            machine_.reset();
            fail("cannot write " + resets + ": " + why);
        }
    }
    open_record();
    std::FILE* capture = capture_ != nullptr ? capture_ : record_ ? record_->capture() : nullptr;
    std::FILE* resets = resets_ != nullptr ? resets_ : record_ ? record_->resets() : nullptr;
    for (size_t i = 0; i < machine_->board_count(); ++i) {
        machine_->board(i).set_capture(capture);
        machine_->board(i).set_reset_log(resets);
    }
}

void Session::install_firmware() {
    for (const uint16_t seg : options_.boards) {
        warn_if_unscanned(seg);
    }
    firmware_.install(*machine_, options_.window_width, options_.window_height);
    snapshots_.serve_requests(*firmware_.firmware()[0], machine_->board(0));
    if (viewer_) {
        std::vector<kxemu::History*> histories;
        for (const auto& h : firmware_.histories()) {
            histories.push_back(h.get());
        }
        const std::string url = viewer_->start(*machine_, firmware_.firmware(), histories);
        std::fprintf(stderr, "view: %s\n", url.c_str());
    }
}

// The boards' threads, then the command, if any; a command that cannot be started is
// status 127, as a shell gives.
void Session::start_boards() {
    if (replaying()) {
        std::string error;
        if (!replay_capture(options_.replay, *firmware_.firmware()[0], machine_->board(0), error)) {
            machine_.reset();
            fail(error);
        }
        if (options_.view) {
            std::fprintf(stderr, "kxboard: %s replayed; Ctrl-C stops it\n",
                         options_.replay.c_str());
        }
        return;  // no program reaches this board: nothing to poll
    }
    runner_ = std::make_unique<kxemu::Runner>(*machine_);
    started_ = kxemu::Clock::now();
    if (with_command()) {
        std::string error;
        Command command(options_.command,
                        options_.physical ? "mem:" + options_.image : options_.image);
        child_ = command.start(signals_.original(), error);
        if (child_ < 0) {
            std::fprintf(stderr, "kxboard: %s\n", error.c_str());
            status_ = 127;
        }
    } else {
        std::fprintf(stderr, "kxboard: KX-2400 at");
        for (const uint16_t seg : options_.boards) {
            std::fprintf(stderr, " %04X", seg);
        }
        if (options_.physical) {
            std::fprintf(stderr, " in the stand-in %s (programs: KXBUS=mem:%s KX2401=0x%04X)",
                         options_.image.c_str(), options_.image.c_str(), options_.boards[0]);
        } else {
            std::fprintf(stderr, " in %s", options_.image.c_str());
        }
        std::fprintf(stderr, "; Ctrl-C stops it\n");
    }
}
