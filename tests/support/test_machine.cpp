#include "test_machine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/farmem.h"
#include "scratch.hpp"

namespace kxtest {

std::string unique_image_path() {
    // One folder of this process's own, made afresh: process ids are reused, and a file
    // left behind by an earlier process must never be taken for this one's.
    static const ScratchDir folder;
    static std::atomic<int> n{0};
    return folder.file(std::to_string(n++) + ".img");
}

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
    stop();
    machine_.reset();
    bus_reopen();
}

void TestMachine::start() {
    if (!runner_) {
        runner_ = std::make_unique<kxemu::Runner>(*machine_);
    }
}

void TestMachine::stop() {
    runner_.reset();
}

}  // namespace kxtest
