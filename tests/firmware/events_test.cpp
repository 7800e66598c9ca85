// What the firmware tells its observers: every command, refusal, report, reply, reset and
// change of the picture, in the order it happened, and the same words as the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/firmware_events.hpp"
#include "rig.hpp"

namespace {

using Kind = kxemu::FirmwareEvent::Kind;

// Each event as one short word: "cmd:LI 3", "refused:6:Opcode: XYZ", "report:6", ...
class Recorder final : public kxemu::FirmwareObserver {
  public:
    // Copies the event's words into strings of its own, so seen stays usable after the call
    // returns.
    void notice(const kxemu::FirmwareEvent& e) override {
        switch (e.kind) {
            case Kind::Command:
                seen.push_back("cmd:" + kxemu::command_text(*e.command));
                break;
            case Kind::Refused:
                seen.push_back("refused:" + std::to_string(e.code) + ":" + std::string(e.text));
                break;
            case Kind::Report:
                // The text is empty when the report goes out as a bare code, which leaves a word
                // such as "report:6:" with nothing after its last colon.
                seen.push_back("report:" + std::to_string(e.code) + ":" + std::string(e.text));
                break;
            case Kind::Reply:
                seen.push_back("reply:" + std::string(e.text));
                break;
            case Kind::Reset:
                seen.emplace_back(e.cold ? "cold" : "warm");
                break;
            case Kind::Picture:
                seen.emplace_back("picture");
                break;
        }
    }
    // Grows for as long as the recorder lives and is not cleared, so each test case starts with a
    // new Recorder.
    std::vector<std::string> seen;
};

// One input and the full list of events it must cause; the comparison is exact, so an extra event
// or a changed order fails.
struct Case {
    const char* what;
    const char* input;
    std::vector<std::string> events;
};

TEST(FirmwareEvents, EachHappeningIsOneEventInOrder) {
    // "picture" comes ahead of the command that may change the picture, and C, which only sets the
    // colour, brings none. LI 9 and CI -1 show that it is sent even when the command is then
    // refused.
    const Case cases[] = {
        {"a drawing command tells of the picture first",
         "C 5 RR 10,10 ",
         {"cmd:C 5", "picture", "cmd:RR 10,10"}},
        {"a change of lookup table may change the picture", "LI 3 ", {"picture", "cmd:LI 3"}},
        {"a refusal, then its report", "XYZ ", {"refused:6:Opcode: XYZ", "report:6:"}},
        {"a text report carries its words",
         "exp 1 LI 9 ",
         {"cmd:exp 1", "picture", "refused:1:Range: LI 9", "report:1:Range: LI 9"}},
        {"a drawing command refused still told of the picture",
         "CI -1 ",
         {"picture", "refused:1:Range: CI -1", "report:1:"}},
        {"a reply after its query",
         "QI ",
         {"cmd:QI", "reply:\"KX-2400 emulated graphics controller, firmware 1.0\""}},
        {"the hex form reads the same",
         "CX \x06\x07\xEC\x02",
         {"cmd:CX", "cmd:C 7", "picture", "cmd:LI 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the Rig, so it is destroyed after it and the pointer in observers stays
        // valid for the firmware's whole life.
        Recorder r;
        kxemu::FirmwareConfig config = kxtest::no_pauses();
        config.observers = {&r};
        kxtest::Rig rig(config);
        rig.send(c.input);
        EXPECT_EQ(r.seen, c.events);
        // The trace is an observer of the same events: its lines are theirs.
        std::vector<std::string> lines;
        // Rebuilds the trace from the events. Just commands and refusals have trace lines;
        // reports, replies and pictures are passed over.
        for (const std::string& e : r.seen) {
            if (e.rfind("cmd:", 0) == 0) {
                lines.push_back(e.substr(4));
            } else if (e.rfind("refused:", 0) == 0) {
                // The search starts at 8, just past "refused:", so it finds the colon after the
                // code and not the one in the message. For "refused:6:Opcode: XYZ" that is index
                // 9, which gives "error 6 Opcode: XYZ".
                const size_t colon = e.find(':', 8);
                lines.push_back("error " + e.substr(8, colon - 8) + " " + e.substr(colon + 1));
            }
        }
        EXPECT_EQ(rig.trace, lines);
    }
}

TEST(FirmwareEvents, ResetsAreToldAndCountedWithThePicture) {
    Recorder r;
    kxemu::FirmwareConfig config = kxtest::no_pauses();
    config.observers = {&r};
    kxtest::Rig rig(config);
    rig.firmware->cold_reset(rig.io);
    rig.firmware->warm_reset(rig.io);
    // The cold reset is followed by a picture event and the warm one is not, so drawn ends at 1.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"cold", "picture", "warm"}));
    EXPECT_EQ(rig.firmware->status().drawn, 1u);
}

// Without observers the counters still count, and the reports still go out.
TEST(FirmwareEvents, CountersNeedNoObservers) {
    kxemu::FirmwareConfig config = kxtest::no_pauses();
    kxtest::Rig rig(config);
    // Replaces the firmware the Rig was built with, while rig.io stays and still collects the
    // error codes checked below.
    rig.firmware = kxemu::make_kx_firmware(config);  // no trace either
    rig.send("C 1 XYZ RR 5,5 LI 9 ");
    const kxemu::FirmwareStatus s = rig.firmware->status();
    // C 1 and RR are the two carried out; XYZ and LI 9 count as errors instead, and each is
    // reported.
    EXPECT_EQ(s.commands, 2u);
    EXPECT_EQ(s.errors, 2u);
    EXPECT_EQ(s.reported, 2u);
    EXPECT_EQ(s.drawn, 2u);  // RR, and LI though refused
    EXPECT_EQ(rig.io.errors, (std::vector<uint8_t>{6, 1}));
}

}  // namespace
