// kxterm in a terminal of its own against an in-process board, typed at as a person
// would. The board runs while the test waits for the screen (or is driven by hand).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine_image.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace kxtest {

// What an xterm sends for F1..F10 (index 1..10), cursor left and Backspace.
extern const char* const kF[11];
inline constexpr char kLeft[] = "\x1b[D";
inline constexpr char kBackspace[] = "\x7f";

// kxterm's start-up text, up to its first prompt.
extern const char kBanner[];

// A board firmware that takes every byte and counts the resets it is asked for.
class CountingFirmware final : public kxemu::Firmware {
  public:
    size_t feed(std::span<const uint8_t> bytes, kxemu::BoardIo&) override { return bytes.size(); }
    void cold_reset(kxemu::BoardIo&) override { ++cold; }
    void warm_reset(kxemu::BoardIo&) override { ++warm; }
    int cold = 0;
    int warm = 0;
};

class Monitor : public ::testing::Test {
  protected:
    // Starts kxterm (configured for the first board) and waits for its first prompt.
    void start(const kxemu::MachineConfig& config = one_board(),
               const std::vector<std::string>& args = {}, const std::string& segment = "0xD000");

    kxemu::Board& board(size_t i = 0) { return machine_->board(i); }
    // Gives the board a firmware that counts resets.
    CountingFirmware& count_resets(size_t i = 0);
    TestMachine& machine() { return *machine_; }
    Process& term() { return *term_; }
    // The board is polled while the test waits (the default), or left to the test's hand.
    void board_runs(bool on);

    // Types keys and checks that exactly `shown` appears in reply.
    void expect_reply(const std::string& keys, const std::string& shown);
    // What the board took since the last call, once it has taken everything sent.
    std::string took(size_t i = 0);

  private:
    std::unique_ptr<TestMachine> machine_;
    std::unique_ptr<Process> term_;
    std::vector<size_t> seen_;
};

}  // namespace kxtest
