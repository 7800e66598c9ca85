// Ctrl-C while the monitor waits for the board, outside the editor: it ends the monitor
// at once (as the terminal's interrupt does: status 128 + SIGINT), the terminal as it was.
#include <signal.h>

#include "board_hand.hpp"
#include "monitor.hpp"

namespace kxtest {
namespace {

struct WaitCase {
    const char* name;
    kxemu::Faults faults;
    bool board_takes_nothing;
    std::string (*keys)(const std::string& file);  // what brings the monitor to its wait
    uint32_t flag;  // the reset flag it waits on; 0: it waits for room in the FIFO
    friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class CtrlCInAWait : public Monitor, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CtrlCInAWait, EndsTheMonitorAtOnce) {
    const WaitCase& c = GetParam();
    auto config = one_board();
    config.boards[0].faults = c.faults;
    start(config);
    TempFile file(std::string(1000, 'x'));
    board_runs(!c.board_takes_nothing);
    term().type(c.keys(file.path()));
    BoardHand hand(board());
    if (c.flag != 0) {
        ASSERT_TRUE(kxtest::until([&] { return board().load(c.flag) == 1; }));
    } else {
        ASSERT_TRUE(hand.hold_at(255));
    }
    term().type("\x03");
    EXPECT_EQ(term().wait_exit(), 128 + SIGINT);
    EXPECT_TRUE(same_settings(term().settings(), term().initial_settings()));
}

kxemu::Faults stuck(bool cold) {
    kxemu::Faults f;
    (cold ? f.cold_stuck : f.warm_stuck) = true;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CtrlCInAWait,
    ::testing::Values(
        WaitCase{"StuckColdReset", stuck(true), false,
                 [](const std::string&) { return std::string(kF[3]); }, kximage::comm::kColdReset},
        WaitCase{"StuckWarmReset", stuck(false), false,
                 [](const std::string&) { return std::string(kF[4]); }, kximage::comm::kWarmReset},
        // Typed lines fill the command FIFO of a board that takes nothing.
        WaitCase{"FullFifoTypedLines",
                 {},
                 true,
                 [](const std::string&) {
                     const std::string line = std::string(72, 'a') + "\r";
                     return line + line + line + line;
                 },
                 0},
        // A file sent with F1 to such a board.
        WaitCase{"FullFifoSendingAFile",
                 {},
                 true,
                 [](const std::string& file) { return std::string(kF[1]) + file + "\r"; },
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxtest
