// The board's history: the picture after any command made again from a keyframe equals
// the picture of a firmware that took only the bytes up to that command; a pixel's
// history lists exactly the commands that changed it; the limit holds.
#include "emu/history.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rig.hpp"

namespace {

using kxemu::History;
using kxemu::HistoryLine;

constexpr uint16_t kW = 96, kH = 64;

// Commands in both forms, with refusals, queries and changes of lookup table: seed picks.
std::string stream(unsigned seed, int commands) {
    std::mt19937 r(seed);
    auto n = [&](int lo, int hi) {
        return std::to_string(lo + static_cast<int>(r() % (hi - lo + 1)));
    };
    // The viewport spans all 96 by 64 pixels and the window runs from -48 to 47 and from -32 to
    // 31, so one unit is one pixel and the origin falls on pixel 48,32. M reaches 60 across and 40
    // up or down, so some points lie outside the picture.
    std::string s = "VWP 0 95 0 63 WI -48,47,-32,31 ";
    bool hex = false;
    for (int i = 0; i < commands; ++i) {
        // About one round in twenty changes the form, then goes on to add a command in the new
        // form. The flag must keep step with the bytes sent, or ASCII text would reach the
        // firmware while it reads hex opcodes.
        if (r() % 20 == 0) {
            s += hex ? "CA " : "CX ";
            hex = !hex;
        }
        if (hex) {
            // Each of these opcodes is sent with one argument byte from 0 to 3, and no separator
            // follows.
            const uint8_t ops[] = {0x06, 0xEC, 0xE9, 0xEB};
            s += static_cast<char>(ops[r() % 4]);
            s += static_cast<char>(r() % 4);
            continue;
        }
        switch (r() % 11) {
            case 0:
                s += "C " + n(0, 255);
                break;
            case 1:
                s += "M " + n(-60, 60) + "," + n(-40, 40);
                break;
            case 2:
                s += "RR " + n(-30, 30) + "," + n(-30, 30);
                break;
            case 3:
                s += "CI " + n(-2, 25);
                break;
            case 4:
                s += "PF " + n(0, 1);
                break;
            case 5:
                s += "LF " + n(0, 3);
                break;
            case 6:
                s += "LI " + n(0, 6);
                break;
            case 7:
                s += "T \"ab" + n(0, 9) + "\"";
                break;
            case 8:
                s += "QS";
                break;
            case 9:
                // No such opcode exists: the firmware refuses it, and the refusal gets no command
                // number of its own.
                s += "XYZ";
                break;
            default:
                s += "A";
                break;
        }
        s += r() % 2 ? "\n" : " ";
    }
    return s;
}

struct Recorded {
    explicit Recorded(size_t limit = History::kDefaultLimit)
        : history(kW, kH, limit), rig(config(), kW, kH) {}
    kxemu::FirmwareConfig config() {
        kxemu::FirmwareConfig c = kxtest::no_pauses();
        c.observers = {&history};
        return c;
    }
    // Fed in pieces, as a board feeds its slices.
    void send(const std::string& s, size_t piece = 97) {
        // Pieces end wherever the count falls, so a command may be split between two feeds. The
        // count rig.send returns can be dropped because the config has no pauses.
        for (size_t i = 0; i < s.size(); i += piece) {
            rig.send(s.substr(i, piece));
        }
    }
    // Must stay declared before rig: the firmware holds a pointer to it as an observer, and
    // members are destroyed in reverse order, so the firmware goes first.
    History history;
    kxtest::Rig rig;
};

// A firmware of its own that took only the first bytes of the stream.
std::vector<uint8_t> pixels_after(const std::string& s, size_t bytes) {
    kxtest::Rig fresh(kxtest::no_pauses(), kW, kH);
    fresh.send(s.substr(0, bytes));
    return fresh.io.fb;
}

TEST(History, EveryStepIsThePictureOfTheBytesUpToIt) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string s = stream(seed, 300);
        Recorded run;
        run.send(s);
        const uint64_t last = run.history.last();
        ASSERT_EQ(last, run.rig.firmware->status().commands);
        const auto lines = run.history.lines(0, last, 1 << 20);
        // Two more than last, so that offset[k + 1] exists even for k = last; that entry keeps
        // s.size(), meaning the whole stream.
        std::vector<uint64_t> offset(last + 2, s.size());  // of command k's first byte
        for (const HistoryLine& l : lines) {
            // A refusal carries the number of the command before it and would overwrite that
            // command's offset. In "C 5\nXYZ CX " command 1 begins at 0 and command 2 at 8, so the
            // picture after command 1 is made from the first 8 bytes, the refused word included.
            if (l.kind == HistoryLine::Kind::Command) {
                offset[l.number] = l.offset;
            }
        }
        // Every comparison feeds a new firmware from the first byte, so only each seventh command
        // is tried. Step 0 is the picture before any command.
        for (uint64_t k = 0; k <= last; k += 7) {
            kxemu::HistoryStep step;
            std::string error;
            ASSERT_TRUE(run.history.step(k, step, error)) << error;
            ASSERT_EQ(step.frame.pixels, pixels_after(s, offset[k + 1])) << "after command " << k;
        }
        // The stride of seven can miss the last command, so it is checked here against the live
        // board, its state text included.
        kxemu::HistoryStep end;
        std::string error;
        ASSERT_TRUE(run.history.step(last, end, error)) << error;
        EXPECT_EQ(end.frame.pixels, run.rig.io.fb);
        EXPECT_EQ(end.state, run.rig.firmware->state_text());
    }
}

TEST(History, LinesTellWhatTheTraceTellsAndWhereEachCommandBegan) {
    Recorded run;
    const std::string s = "C 5\nXYZ CX \x06\x07 CA  QI\n";
    // Pieces of four bytes part \x06 from its argument \x07; command 3 must still be placed at 11,
    // where its opcode came, not where it was completed.
    run.send(s, 4);
    const auto lines = run.history.lines(0, 100, 100);
    std::vector<std::string> got;
    for (const HistoryLine& l : lines) {
        got.push_back(std::to_string(l.number) + "@" + std::to_string(l.offset) + " " + l.text);
    }
    // Only commands and refusals carry a place in the stream; the error code and the reply show 0.
    // The refusal at 4 and its code both bear number 1, the last command carried out before them.
    const std::vector<std::string> want = {
        "1@0 C 5",    "1@4 error 6 Opcode: XYZ",
        "1@0 code 6", "2@8 CX",
        "3@11 C 7",   "4@14 CA",
        "5@18 QI",    "5@0 \"KX-2400 emulated graphics controller, firmware 1.0\"",
    };
    EXPECT_EQ(got, want);
    // The trace is an observer of the same events.
    std::vector<std::string> traced;
    for (const HistoryLine& l : lines) {
        if (l.kind == HistoryLine::Kind::Command || l.kind == HistoryLine::Kind::Refused) {
            traced.push_back(l.text);
        }
    }
    EXPECT_EQ(traced, run.rig.trace);
}

TEST(History, APixelsHistoryIsEveryChangeOfIt) {
    const std::string s = stream(7, 400);
    Recorded run;
    run.send(s);
    const uint64_t last = run.history.last();
    std::vector<uint64_t> offset(last + 2, s.size());
    for (const HistoryLine& l : run.history.lines(0, last, 1 << 20)) {
        if (l.kind == HistoryLine::Kind::Command) {
            offset[l.number] = l.offset;
        }
    }
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{48, 32}, {10, 50}, {90, 3}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        // Independently: the pixel after each command, from the bytes up to the next.
        std::vector<std::pair<uint64_t, int>> want;  // command, value after
        // The frame buffer starts as zeros, so a command counts as a change only once the pixel
        // differs from 0, and later from the value last noted. Drawing the same value again adds
        // nothing.
        int value = 0;
        for (uint64_t k = 1; k <= last; ++k) {
            const int v = pixels_after(s, offset[k + 1])[size_t{1} * y * kW + x];
            if (v != value) {
                want.emplace_back(k, v);
                value = v;
            }
        }
        std::vector<kxemu::PixelChange> changes;
        std::string error;
        ASSERT_TRUE(run.history.pixel(x, y, last, changes, error)) << error;
        std::vector<std::pair<uint64_t, int>> got;
        for (const auto& c : changes) {
            got.emplace_back(c.number, c.after);
        }
        EXPECT_EQ(got, want);
        ASSERT_FALSE(changes.empty());
        // Up to a step: only what came before it.
        const uint64_t mid = changes.size() > 1 ? changes[1].number : changes[0].number;
        // The limit includes the step itself: asked up to the second change, the history returns
        // two entries, and the second starts from the value the first one left.
        std::vector<kxemu::PixelChange> until;
        ASSERT_TRUE(run.history.pixel(x, y, mid, until, error));
        EXPECT_EQ(until.size(), changes.size() > 1 ? 2u : 1u);
        EXPECT_EQ(until.back().before, changes.size() > 1 ? changes[0].after : 0);
    }
    std::vector<kxemu::PixelChange> none;
    std::string error;
    // Columns run from 0 to kW - 1, so kW is the first one outside.
    EXPECT_FALSE(run.history.pixel(kW, 0, last, none, error));
    EXPECT_NE(error.find("no pixel"), std::string::npos);
}

TEST(History, ResetsAreKeptAndReplayedWhereTheyCame) {
    Recorded run;
    run.send("CX \xEC\x02\x06\x09\xC0");  // LI 2, C 9, A, in the hex form
    run.rig.firmware->cold_reset(run.rig.io);
    run.send("RR 10,10 ");  // the ASCII form again, after the reset
    run.rig.firmware->warm_reset(run.rig.io);
    run.send("C 7 PF 1 CI 5 ");
    kxemu::HistoryStep step;
    std::string error;
    ASSERT_TRUE(run.history.step(run.history.last(), step, error)) << error;
    EXPECT_EQ(step.frame.pixels, run.rig.io.fb);
    EXPECT_EQ(step.lut, 0);
    // Command 1 is CX and command 2 is LI 2, so this step lies before both resets and must show
    // table 2 although the board now has table 0.
    ASSERT_TRUE(run.history.step(2, step, error)) << error;
    EXPECT_EQ(step.lut, 2);
    std::vector<kxemu::PixelChange> changes;
    ASSERT_TRUE(run.history.pixel(kW / 2, kH / 2, run.history.last(), changes, error));
    std::vector<std::string> texts;
    for (const auto& c : changes) {
        texts.push_back(c.text + " " + std::to_string(c.before) + ">" + std::to_string(c.after));
    }
    // The pixel is the window's origin, where RR has its corner and CI its centre. The cold reset
    // clears it and RR then draws in 255, with no C sent since. The warm reset leaves the picture
    // alone, so it is not listed. PF 1 matters: an outline of radius 5 would miss the centre.
    EXPECT_EQ(texts, (std::vector<std::string>{"A 0>9", "cold reset 9>0", "RR 10,10 0>255",
                                               "CI 5 255>7"}));
    int resets = 0;
    for (const HistoryLine& l : run.history.lines(0, 100, 100)) {
        resets += l.kind == HistoryLine::Kind::ColdReset || l.kind == HistoryLine::Kind::WarmReset;
    }
    EXPECT_EQ(resets, 2);
}

// A flood of one-pixel commands: the history stays within its limit, the oldest go, and
// what is held still steps exactly.
TEST(History, TheLimitHoldsAndTheOldestGoFirst) {
    // Comes to 4 * (6144 + 65536) = 286720 bytes.
    const size_t limit = 4 * (size_t{kW} * kH + (size_t{1} << 16));  // the least it takes
    Recorded run(limit);
    std::string flood;
    // Three commands a round make the 60000 expected below. M stays within -45 to 44, inside the
    // default window, so each RR 1,1 has a pixel to draw.
    for (int i = 0; i < 20000; ++i) {
        flood +=
            "C " + std::to_string(i % 256) + " M " + std::to_string(i % 90 - 45) + ",0 RR 1,1\n";
    }
    run.send(flood, 251);
    EXPECT_LE(run.history.size(), limit);
    EXPECT_GT(run.history.first(), 1u);
    EXPECT_EQ(run.history.last(), 60000u);
    kxemu::HistoryStep step;
    std::string error;
    EXPECT_FALSE(run.history.step(1, step, error));
    EXPECT_NE(error.find("not in the history"), std::string::npos) << error;
    // The oldest command still held must be steppable too, so dropping old entries may not take
    // away the keyframe it needs.
    ASSERT_TRUE(run.history.step(run.history.first(), step, error)) << error;
    ASSERT_TRUE(run.history.step(run.history.last(), step, error)) << error;
    EXPECT_EQ(step.frame.pixels, run.rig.io.fb);
    EXPECT_EQ(run.history.lines(0, 100, 100).size(), 0u);
}

}  // namespace
