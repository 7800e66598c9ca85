// What the firmware tells about its work: one event for every command carried out or
// refused, every report and reply it sent, every reset and every change that may touch
// the picture. The trace, the journal, the view's counters and the board's history are
// observers of these events, so they never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kxemu {

namespace fw {
struct Command;
}

struct FirmwareEvent {
    enum class Kind : uint8_t {
        Command,  // carried out: command
        Refused,  // code and text: "NAME: what was refused"
        Report,   // a refusal's report reached the error FIFO: code, and text for a text report
        Reply,    // a query's reply, after its command: text, as a viewer reads it
        Reset,    // cold or warm
        Picture,  // what may change the picture comes next: a drawing command, LI, a cold reset
    };
    Kind kind = Kind::Command;
    const fw::Command* command = nullptr;
    int code = 0;
    bool cold = false;
    // Refused, Report, Reply: filled only when the firmware has observers besides its
    // counters, or sends text reports.
    std::string_view text;
};

// Called on the board's thread, under the firmware's lock: keep it short, and never call
// back into the firmware.
class FirmwareObserver {
  public:
    virtual ~FirmwareObserver() = default;
    virtual void notice(const FirmwareEvent& event) = 0;
};

// A command as one line: its mnemonic and arguments as the ASCII form writes them (the
// trace's text, whichever form the command came in).
std::string command_text(const fw::Command& command);

// The trace's line of a refusal: "error CODE NAME: what".
std::string refusal_line(const FirmwareEvent& refused);

}  // namespace kxemu
