// kxboard's views of its boards: the firmware on every board, the trace of the commands
// they carry out, and snapshots of the first board's picture, on request (SIGUSR1) and
// when kxboard stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "emu/firmware.hpp"
#include "emu/machine.hpp"

struct ViewOptions {
    std::string snapshot;    // PNG file; empty for none
    bool trace = false;      // to standard error
    std::string trace_file;  // or to this file
    bool journal = false;    // the firmware keeps its last lines for the view
};

class Views {
  public:
    explicit Views(const ViewOptions& options) : options_(options) {}
    ~Views();
    Views(const Views&) = delete;
    Views& operator=(const Views&) = delete;

    // Checks that the trace and snapshot files can be written; false with one line in
    // error if not. Call before the boards start.
    bool open(std::string& error);
    // Installs the firmware on every board of the machine, with the trace if asked for.
    void install(kxemu::Machine& machine, uint16_t window_width, uint16_t window_height);
    const std::vector<kxemu::KxFirmware*>& firmware() const { return firmware_; }
    // From now on SIGUSR1 writes a snapshot.
    void serve_requests();
    // Stops serving requests and writes the last snapshot, if one was asked for; false
    // with error set on failure. Call while the machine still exists.
    bool finish(std::string& error);

  private:
    bool snapshot(std::string& error);
    void stop_serving();
    void trace(size_t board, std::string_view line);
    ViewOptions options_;
    kxemu::Machine* machine_ = nullptr;
    std::vector<kxemu::KxFirmware*> firmware_;
    std::vector<std::string> prefixes_;
    std::FILE* trace_ = nullptr;
    std::atomic<bool> tracing_{true};  // until a trace write fails
    std::thread server_;
};
