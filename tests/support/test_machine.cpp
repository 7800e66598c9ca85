/*
 * Ties a machine image, the KXBUS variable and the process's bus together for the life of a
 * TestMachine; its boards run only between start() and stop().
 */
#include "test_machine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/farmem.h"
#include "scratch.hpp"

namespace kxtest {

kxemu::MachineConfig one_board(uint16_t segment) {
    kxemu::MachineConfig c;
    kxemu::BoardConfig b;
    b.segment = segment;
    c.boards.push_back(b);
    return c;
}

TestMachine::TestMachine(const kxemu::MachineConfig& config) {
    std::string error;
    machine_ = kxemu::Machine::create(unique_image_path(), config, error);
    if (!machine_) {
        ADD_FAILURE() << "cannot create a machine image: " << error;
        std::abort();
    }
    ::setenv("KXBUS", machine_->path().c_str(), 1);
    bus_reopen();
}

TestMachine::~TestMachine() {
    // The runner was built on *machine_, so it must go before the machine does.
    stop();
    machine_.reset();
    bus_reopen();
}

void TestMachine::start() {
    // A second start() keeps the existing runner.
    if (!runner_) {
        runner_ = std::make_unique<kxemu::Runner>(*machine_);
    }
}

void TestMachine::stop() {
    runner_.reset();
}

}  // namespace kxtest
