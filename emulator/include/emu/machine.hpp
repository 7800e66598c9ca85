// The emulated PC's upper memory area: a machine image in shared memory with boards and
// plain RAM installed in it, and the loop that runs the boards' firmware.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emu/board.hpp"

namespace kxemu {

struct RamConfig {
    uint16_t segment = 0xC000;
    uint32_t size = 0x400;  // bytes, up to 64 KB
};

struct MachineConfig {
    std::vector<BoardConfig> boards;
    std::vector<RamConfig> rams;
};

class Machine {
  public:
    // Creates the image at path (mode 0600, never through a link) with the configured
    // devices. An image left behind by a kxboard that no longer runs is replaced. On
    // failure returns null and sets error to one line for the user.
    static std::unique_ptr<Machine> create(const std::string& path, const MachineConfig& config,
                                           std::string& error);
    // Unmaps and removes the image.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& path() const { return path_; }
    size_t board_count() const { return boards_.size(); }
    Board& board(size_t i = 0) { return *boards_.at(i); }
    // The bytes of an installed RAM device, for tests.
    uint8_t* ram(size_t i = 0) { return rams_.at(i); }

    // One poll of every board; true when any of them did something.
    bool poll();
    // Polls until every board is idle (Board::idle) or the deadline passes; true when idle.
    bool settle(std::chrono::milliseconds deadline);

  private:
    Machine() = default;
    std::string path_;
    uint8_t* image_ = nullptr;
    size_t size_ = 0;
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<uint8_t*> rams_;
};

// Runs a machine's boards on a thread of their own: busy while bytes come, then resting
// in short sleeps, so that an idle board costs little and still answers within about a
// millisecond.
class Runner {
  public:
    explicit Runner(Machine& machine);
    ~Runner();  // stops
    void stop();

  private:
    Machine& machine_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The loop Runner runs, for a caller that owns the thread (kxboard's main loop).
void run_until(Machine& machine, const std::atomic<bool>& stop);

}  // namespace kxemu
