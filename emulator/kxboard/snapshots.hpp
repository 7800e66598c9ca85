// Snapshots of the first board's picture, as a PNG file: on each SIGUSR1 while kxboard
// runs and once more when it stops.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "emu/firmware.hpp"
#include "emu/machine.hpp"

class Snapshots {
  public:
    // path empty: no snapshots, and every call below does nothing.
    explicit Snapshots(std::string path) : path_(std::move(path)) {}
    ~Snapshots();  // stops serving requests
    Snapshots(const Snapshots&) = delete;
    Snapshots& operator=(const Snapshots&) = delete;

    // Checks that the file can be written; false with one line in error if not. Call
    // before the boards start.
    bool open(std::string& error);
    // From now on SIGUSR1 writes a snapshot of this board's picture. Call before the other
    // threads start: they inherit SIGUSR1 blocked, and only the server thread takes it.
    void serve_requests(const kxemu::KxFirmware& firmware, kxemu::BoardIo& board);
    // Stops serving requests and writes the last snapshot; false with error set on
    // failure. Call while the machine still exists.
    bool finish(std::string& error);

  private:
    bool write(std::string& error);
    void stop_serving();
    std::string path_;
    const kxemu::KxFirmware* firmware_ = nullptr;
    kxemu::BoardIo* board_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread server_;
};
