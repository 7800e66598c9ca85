// One run of kxboard, in three steps that main takes in turn:
//   start   the image, the boards' firmware, the view, the boards' threads, the command;
//   run     until a stop request, the command's end or the image's loss;
//   finish  the boards take what is left, the last picture, the image removed; the status.
// What fails in start ends kxboard with one line and status 2 (a command that cannot be
// run is status 127); what fails in finish is one line and shows in the status. A new
// option is a row in options.cpp and, where it needs one, a step in start or finish.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>

#include "board_firmware.hpp"
#include "emu/machine.hpp"
#include "options.hpp"
#include "picture_check.hpp"
#include "run_record.hpp"
#include "server.hpp"
#include "snapshots.hpp"
#include "stop_signals.hpp"

class Session {
  public:
    // Takes the stop signals first, before any thread starts, then parses the command
    // line (--help, --version and a bad option end kxboard here).
    Session(int argc, char** argv);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    void run();
    // Returns kxboard's exit status.
    int finish();

  private:
    bool with_command() const { return !options_.command.empty(); }
    bool replaying() const { return !options_.replay.empty(); }
    // start.cpp
    void bind_view();
    void create_machine();
    void open_files();
    void install_firmware();
    void start_boards();
    // run.cpp
    void tell_row_refusal();
    // finish.cpp
    void stop_boards();
    bool write_last_picture();
    bool close_capture(int error);
    // check.cpp: the picture-test options
    void open_record();
    void watch_timeout();
    int judge_run();

    StopSignals signals_;
    Options options_;
    std::unique_ptr<view::Server> viewer_;
    BoardFirmware firmware_;
    Snapshots snapshots_;
    std::FILE* capture_ = nullptr;
    std::unique_ptr<RunRecord> record_;  // with any picture-test option; outlives the machine
    std::FILE* resets_ = nullptr;        // the capture's resets, FILE.resets
    std::unique_ptr<kxemu::Machine> machine_;
    std::unique_ptr<kxemu::Runner> runner_;
    pid_t child_ = -1;        // the command while it runs
    int status_ = 0;          // the command's exit status, once it has ended
    bool stop_ = false;       // a stop request came
    bool told_rows_ = false;  // the line about row access on a stand-in was printed
    kxemu::ImageState image_ = kxemu::ImageState::Intact;
    Reference reference_;
    kxemu::Clock::time_point started_{};
    bool timed_out_ = false;
};
