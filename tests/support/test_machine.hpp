// A machine image of the test's own: never the per-user default, so tests run in
// parallel and never disturb a board a person has running.
#pragma once

#include <memory>
#include <string>

#include "emu/machine.hpp"
#include "scratch.hpp"

namespace kxtest {

kxemu::MachineConfig one_board(uint16_t segment = 0xD000);

class TestMachine {
  public:
    // Creates the image, sets KXBUS to it and points this process's bus at it.
    explicit TestMachine(const kxemu::MachineConfig& config = one_board());
    ~TestMachine();

    kxemu::Machine& machine() { return *machine_; }
    kxemu::Board& board(size_t i = 0) { return machine_->board(i); }
    const std::string& path() const { return machine_->path(); }

    // Runs the boards on a thread of their own until stop() (or the end of the test).
    void start();
    void stop();

  private:
    std::unique_ptr<kxemu::Machine> machine_;
    std::unique_ptr<kxemu::Runner> runner_;
};

}  // namespace kxtest
