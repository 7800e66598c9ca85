/*
 * Runs kxterm in a terminal against a simulated board and compares what the screen shows and what
 * the board receives. start() has to come first, because it creates the machine and the process
 * that the other methods use. While a test waits for the screen, the tick hook polls the machine
 * so that the board can answer. The record of each board is read through seen_, which holds how
 * much of it took() has already returned.
 */
#include "monitor.hpp"

#include <chrono>

#include "deadline.hpp"

namespace kxtest {

const char* const kF[11] = {"",         "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",  "\x1b[15~",
                            "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};

const char kBanner[] =
    "kxterm v1.1\n"
    "\n"
    "F1  - send file          F2  - addr XX000/XX400\n"
    "F3  - cold reset         F4  - warm reset\n"
    "F5  -                    F6  - \n"
    "F7  - CGA display        F8  - High-res graphics display\n"
    "F9  - ASCII/HEX input    F10 - ASCII/HEX output\n"
    "\n"
    "Exit program with ^C\n"
    "\n";

void Monitor::start(const kxemu::MachineConfig& config, const std::vector<std::string>& args,
                    const std::string& segment) {
    machine_ = std::make_unique<TestMachine>(config);
    seen_.assign(machine_->machine().board_count(), 0);
    // Recording is on before kxterm starts, so its first bytes are in the record too.
    for (size_t i = 0; i < seen_.size(); ++i) {
        board(i).set_recording(true);
    }
    std::vector<std::string> argv = {bin("kxterm")};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcOptions o;
    o.terminal = true;
    o.set_env = {"KXBUS=" + machine_->path(), "KX2401=" + segment};
    term_ = std::make_unique<Process>(argv, o);
    board_runs(true);
    ASSERT_TRUE(term_->wait_for("kxterm>")) << term_->out();
    ASSERT_TRUE(term_->wait_key_mode());
}

CountingFirmware& Monitor::count_resets(size_t i) {
    auto fw = std::make_unique<CountingFirmware>();
    // The reference outlives the move: ownership passes to the board, but the object stays where
    // it is.
    CountingFirmware& counts = *fw;
    board(i).set_firmware(std::move(fw));
    return counts;
}

void Monitor::board_runs(bool on) {
    if (on) {
        term_->tick = [this] { machine_->machine().poll(); };
    } else {
        term_->tick = nullptr;
    }
}

void Monitor::expect_reply(const std::string& keys, const std::string& shown) {
    // Marked before typing, so that a quick reply is not missed.
    const size_t from = term_->mark();
    term_->type(keys);
    EXPECT_TRUE(term_->wait_for(shown, from))
        << "shown: " << testing::PrintToString(term_->since(from));
    EXPECT_EQ(term_->since(from), shown);
}

std::string Monitor::took(size_t i) {
    until([&] { return board(i).idle(); }, std::chrono::seconds(20),
          [&](std::chrono::steady_clock::time_point) { machine_->machine().poll(); });
    EXPECT_TRUE(board(i).idle());
    const auto all = board(i).received();
    // Once took() has returned "CX ", seen_ is 3 and the next call begins at the fourth byte.
    const std::string fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_[i]), all.end());
    seen_[i] = all.size();
    return fresh;
}

}  // namespace kxtest
