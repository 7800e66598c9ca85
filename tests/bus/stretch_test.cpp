// A run of accesses through bus::Stretch, which keeps the bus's description in locals, is
// the very run that peekb and pokeb make one by one: the same bytes read, the same memory
// afterwards, the same count towards the next look whether the board is still there, on
// the image bus and on the physical bus, with the board changing what the window shows
// between two accesses of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace kximage::comm;
constexpr uint32_t kBoard = 0xD0000000UL;
constexpr uint32_t kRam = 0xC0000000UL;

enum class Do { Peek, Poke, StartRowAccess, ColdReset, BoardSleeps };

struct Step {
    Do what;
    uint32_t addr = 0;
    uint8_t value = 0;
};

Step peek(uint32_t addr) {
    return {Do::Peek, addr};
}
Step poke(uint32_t addr, uint8_t value) {
    return {Do::Poke, addr, value};
}

struct Script {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> reads;  // what the peeks give on the image bus
    friend void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }
};

// What a run leaves: every byte read, whether the board was left saying it sleeps after
// each write, the area, the frame buffer, the RAM, and the count to the next look.
struct Outcome {
    std::vector<int> reads;
    std::string sleeps;
    std::vector<uint8_t> area, pixels, ram;
    uint32_t reads_left = 0;
};

constexpr int kW = 16;
constexpr int kH = 4;

Outcome run(const Script& script, bool physical, bool stretched) {
    kxemu::MachineConfig c = kxtest::one_board();
    c.boards[0].width = kW;
    c.boards[0].height = kH;
    c.rams = {{0xC000, 0x400}};
    c.physical = physical;
    kxtest::TestMachine m(c);
    if (physical) {
        ::setenv("KXBUS", ("mem:" + m.path()).c_str(), 1);
        ::setenv("KX2401", "0xD000", 1);
        bus_reopen();
    }
    kxemu::Board& b = m.board();
    (void)peekb(kBoard + kCmdRead);  // opens the bus
    // Few reads to the next look, so that it falls due in the middle of the run.
    bus::reads_left = 3;
    Outcome o;
    {
        std::optional<bus::Stretch> s;
        if (stretched) {
            s.emplace();
        }
        for (const Step& step : script.steps) {
            switch (step.what) {
                case Do::Peek:
                    o.reads.push_back(s ? s->peekb(step.addr) : peekb(step.addr));
                    break;
                case Do::Poke:
                    s ? s->pokeb(step.addr, step.value) : pokeb(step.addr, step.value);
                    o.sleeps += *bus::last.board_sleeps != 0 ? 'S' : '-';
                    break;
                case Do::StartRowAccess:
                    b.begin_row_access();
                    b.poll();
                    break;
                case Do::ColdReset:
                    b.store(kColdReset, 1);
                    b.poll();
                    break;
                case Do::BoardSleeps:
                    if (bus::last.board_sleeps != &bus::no_sleeper) {
                        *bus::last.board_sleeps = 1;
                    }
                    break;
            }
        }
    }
    for (uint32_t i = 0; i < kximage::kCommSize; ++i) {
        o.area.push_back(b.load(i));
    }
    o.pixels.assign(b.framebuffer(), b.framebuffer() + kW * kH);
    o.ram.assign(m.machine().ram(), m.machine().ram() + 0x400);
    o.reads_left = bus::reads_left;
    ::unsetenv("KX2401");
    return o;
}

class Stretched : public ::testing::TestWithParam<Script> {};

TEST_P(Stretched, IsTheRunOfSingleAccesses) {
    const Script& script = GetParam();
    for (const bool physical : {false, true}) {
        SCOPED_TRACE(physical ? "physical bus" : "image bus");
        const Outcome one_by_one = run(script, physical, false);
        if (!physical) {
            EXPECT_EQ(one_by_one.reads, script.reads);
        }
        const Outcome stretched = run(script, physical, true);
        EXPECT_EQ(stretched.reads, one_by_one.reads);
        EXPECT_EQ(stretched.sleeps, one_by_one.sleeps);
        EXPECT_EQ(stretched.area, one_by_one.area);
        EXPECT_EQ(stretched.pixels, one_by_one.pixels);
        EXPECT_EQ(stretched.ram, one_by_one.ram);
        EXPECT_EQ(stretched.reads_left, one_by_one.reads_left);
    }
}

// The window opened on line 2 of the frame buffer.
const std::vector<Step> kOpen = {{Do::StartRowAccess},
                                 poke(kBoard + kRowCtrl, 0),
                                 poke(kBoard + kFrameRow, 2 << 3),
                                 poke(kBoard + kFrameRow + 1, 0)};

std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Stretched,
    ::testing::Values(
        // Three bytes into the command FIFO as the writer puts them, over the ring's end.
        Script{"RingBytesAndPointers",
               {poke(kBoard + kCmdWrite, 254), peek(kBoard + kCmdRead), poke(kBoard + 254, 'a'),
                peek(kBoard + kCmdWrite), poke(kBoard + kCmdWrite, 255), peek(kBoard + kCmdRead),
                poke(kBoard + 255, 'b'), peek(kBoard + kCmdWrite), poke(kBoard + kCmdWrite, 0),
                peek(kBoard + kCmdRead), poke(kBoard + 0, 'c'), peek(kBoard + kCmdWrite),
                poke(kBoard + kCmdWrite, 1), peek(kBoard + 255)},
               {0, 254, 0, 255, 0, 0, 'b'}},
        Script{"ANewStartOfRowAccessClosesTheWindow",
               join(kOpen, {poke(kBoard + 5, 0xA5),
                            peek(kBoard + 5),
                            {Do::StartRowAccess},
                            poke(kBoard + 5, 0x5A),
                            peek(kBoard + 5)}),
               {0xA5, 0x5A}},
        Script{"AnotherLineSelected",
               join(kOpen, {poke(kBoard + 5, 1), poke(kBoard + kFrameRow, 3 << 3),
                            poke(kBoard + 5, 2), peek(kBoard + 5)}),
               {2}},
        Script{"TheTestByteEndsRowAccess",
               join(kOpen, {poke(kBoard + 6, 0xA6), poke(kBoard + kTestByte, 0xF0),
                            poke(kBoard + 6, 0x6A), peek(kBoard + 6), peek(kBoard + kRowReady)}),
               {0x6A, 0}},
        Script{"AColdResetEndsRowAccess",
               join(kOpen, {poke(kBoard + 7, 0xA7),
                            {Do::ColdReset},
                            poke(kBoard + 7, 0x7A),
                            peek(kBoard + 7)}),
               {0x7A}},
        Script{"AnotherDeviceAndBack",
               {poke(kRam + 0x10, 1), peek(kBoard + kCmdRead), poke(kBoard + 0x10, 2),
                peek(kRam + 0x10), peek(kBoard + 0x10)},
               {0, 1, 2}},
        // CFF0:0110 is linear D0010, the board's offset 0x10.
        Script{"TheSameBytesThroughAnotherSegment",
               {poke(0xCFF00110UL, 7), peek(kBoard + 0x10), poke(kBoard + 0x11, 8),
                peek(0xCFF00111UL)},
               {7, 8}},
        Script{"TheProbeRule",
               {poke(kBoard + kHostCtrlHigh, kHostCtrlHighProbe), peek(kBoard + kHostAddr),
                peek(kBoard + kHostData), peek(kBoard + kHostAddr), peek(kBoard + kHostData),
                peek(kBoard + kHostAddr)},
               {0, 0, kProbeStep, 0, 2 * kProbeStep}},
        Script{"ASleepingBoardIsWokenByARegistersWrite",
               {{Do::BoardSleeps},
                poke(kBoard + 3, 'x'),
                poke(kBoard + kCmdWrite, 4),
                poke(kBoard + 4, 'y')},
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
