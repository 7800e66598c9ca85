// The firmware kxboard installs on every board, with the trace of the commands they carry
// out (on standard error or into a file) and the journal the live view shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emu/firmware.hpp"
#include "emu/history.hpp"
#include "emu/machine.hpp"

struct FirmwareOptions {
    bool trace = false;       // to standard error
    std::string trace_file;   // or to this file
    bool journal = false;     // the firmware keeps its last lines for the view
    bool trace_time = false;  // each line begins with its time
    bool history = false;     // each board keeps its history
    size_t history_limit = kxemu::History::kDefaultLimit;
    uint64_t stop_after = 0;  // a replay's --until
    bool pauses = true;       // W pauses the board; not in a replay
};

class BoardFirmware {
  public:
    explicit BoardFirmware(const FirmwareOptions& options) : options_(options) {}
    ~BoardFirmware();
    BoardFirmware(const BoardFirmware&) = delete;
    BoardFirmware& operator=(const BoardFirmware&) = delete;

    // Opens the trace file, if one was asked for; false with one line in error if it
    // cannot be written. Call before the boards start.
    bool open(std::string& error);
    // Gives every trace line (with the board's index) to observer as well, from the boards'
    // threads, whether or not a trace was asked for. Call before install.
    void observe(std::function<void(size_t board, std::string_view line)> observer) {
        observer_ = std::move(observer);
    }
    // Gives board i's firmware events to events(i) as well (nullptr: none). Call before
    // install; each observer must outlive the machine.
    void observe_events(std::function<kxemu::FirmwareObserver*(size_t board)> events) {
        events_ = std::move(events);
    }
    // Installs the firmware on every board of the machine, with the trace if asked for.
    // The machine must be gone before this object is.
    void install(kxemu::Machine& machine, uint16_t window_width, uint16_t window_height);
    const std::vector<kxemu::KxFirmware*>& firmware() const { return firmware_; }
    // Closes the trace file, once the boards have stopped; false when it could not be
    // written whole (a write failed while the boards ran, or now), with one line said.
    bool close_trace_file();
    // Each board's history, with --history (else empty).
    const std::vector<std::unique_ptr<kxemu::History>>& histories() const { return histories_; }

  private:
    void trace(size_t board, std::string_view line);
    FirmwareOptions options_;
    std::vector<kxemu::KxFirmware*> firmware_;
    std::vector<std::unique_ptr<kxemu::History>> histories_;
    std::vector<std::string> prefixes_;
    kxemu::Clock::time_point started_ = kxemu::Clock::now();  // for the trace's times
    std::FILE* trace_ = nullptr;
    std::function<void(size_t, std::string_view)> observer_;
    std::function<kxemu::FirmwareObserver*(size_t)> events_;
    std::atomic<bool> tracing_{true};  // until a trace write fails
};
