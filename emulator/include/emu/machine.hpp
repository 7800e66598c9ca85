// The emulated PC's upper memory area: a machine image in shared memory with boards and
// plain RAM installed in it, and the loop that runs the boards' firmware.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
    // Laid out as the first megabyte of a PC's physical memory (kxboard --physical), for
    // the physical bus: each device at its linear address, which must lie from 0xC0000
    // to 0xEFFFF, the rest of that area 0xFF as empty slots read, the header below it and
    // the frame buffers above the megabyte. Its boards have no pixel window.
    bool physical = false;
};

// What became of a running machine's image file.
enum class ImageState {
    Intact,
    Removed,    // nothing at its path any more
    Replaced,   // another file at its path
    Truncated,  // shorter than the image: an access beyond its end was caught, or soon would be
};

class Machine {
  public:
    // Creates the image at path (mode 0600, never through a link) with the configured
    // devices. It is built under a private name and then put at path in one step, so of
    // two kxboards started at once only one gets it. An image left behind by a kxboard
    // that no longer runs is replaced. On failure returns null and sets error to one line
    // for the user.
    static std::unique_ptr<Machine> create(const std::string& path, const MachineConfig& config,
                                           std::string& error);
    // Unmaps the image, and removes it if its path still holds it (not someone's else).
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& path() const { return path_; }
    size_t board_count() const { return boards_.size(); }
    Board& board(size_t i = 0) { return *boards_.at(i); }
    // The bytes of an installed RAM device, for tests.
    uint8_t* ram(size_t i = 0) { return rams_.at(i); }

    // Whether the image is still at its path, whole. Cheap enough to ask a few times a
    // second from any thread. A truncated image never kills the process: accesses beyond
    // its end read zeros from then on.
    ImageState image_state() const;

    // One poll of every board; true when any of them did something.
    bool poll();
    // Polls until every board is idle (Board::idle), the deadline passes or interrupted
    // (asked between polls) says so; true when idle.
    bool settle(std::chrono::milliseconds deadline,
                const std::function<bool()>& interrupted = nullptr);
    // For a machine that is stopping, its boards no longer run by themselves: polls until
    // every board has carried out everything it was sent, with W pauses cut short, the
    // deadline passes or interrupted says so; true when done.
    bool drain(std::chrono::milliseconds deadline,
               const std::function<bool()>& interrupted = nullptr);

  private:
    Machine() = default;
    std::string path_;
    int fd_ = -1;  // the image, open for the lock kxboard holds on it while it runs
    uint8_t* image_ = nullptr;
    size_t size_ = 0;
    dev_t dev_ = 0;  // which file the image is, so that only it is removed at the end
    ino_t ino_ = 0;
    bool placed_ = false;  // the image was put at path
    int guard_ = -1;       // its slot in the truncation guard
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<uint8_t*> rams_;
};

// Runs a machine's boards, each on a thread of its own, so that boards fed at once move
// at once. A board with nothing to do spins a short while, then sleeps on its word in the
// image until a program writes (platform/image_wake.h): idle boards cost nothing, and
// each answers within a wake-up.
// Moves the calling thread off processor cpu (its number plus one, as
// kximage::this_cpu() gives it) to another of those it may run on, which stay what they
// were. False where it may run on no other.
bool leave_processor(uint32_t cpu);

class Runner {
  public:
    explicit Runner(Machine& machine);
    ~Runner();  // stops
    void stop();

  private:
    Machine& machine_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace kxemu
