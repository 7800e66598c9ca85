// What the firmware tells about its work: one event for every command carried out or
// refused, every report and reply it sent, every reset and every change that may touch
// the picture. The trace, the journal, the view's counters and the board's history are
// observers of these events, so they never disagree.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kxemu {

namespace fw {
struct Command;
}

// Frame-buffer pixels, inclusive; empty when x1 > x2.
struct PixelBox {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    bool empty() const { return x1 > x2 || y1 > y2; }
    bool holds(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
    void add(const PixelBox& b);
};

struct FirmwareEvent {
    enum class Kind : uint8_t {
        Command,  // carried out: command
        Refused,  // code and text: "NAME: what was refused"
        Report,   // a refusal's report reached the error FIFO: code, and text for a text report
        Reply,    // a query's reply, after its command: text, as a viewer reads it
        Reset,    // cold or warm
        Picture,  // the picture may have changed: a drawing command (before its Command or
                  // Refused, with touched), LI, a cold reset
    };
    static constexpr uint32_t bit(Kind k) { return 1u << static_cast<unsigned>(k); }
    Kind kind = Kind::Command;
    const fw::Command* command = nullptr;
    int code = 0;
    bool cold = false;
    // Command, Refused: where the command's first byte lies in the stream the board took;
    // Reset: how many bytes the board had taken before it.
    uint64_t offset = 0;
    // Picture, Command, Refused: the pixels the command may have changed, a little more
    // where a figure's edge is rounded (none for a command that draws nothing, or LI:
    // that changes the colours, not the pixels).
    PixelBox touched;
    // Refused, Report, Reply: filled only when the firmware has observers besides its
    // counters, or sends text reports.
    std::string_view text;
};

// A copy of all the firmware keeps (the frame buffer's pixels included), from which
// another firmware can go on: see make_kx_firmware.
class FirmwareState {
  public:
    virtual ~FirmwareState() = default;
    virtual size_t size() const = 0;        // bytes held
    virtual uint64_t commands() const = 0;  // carried out before it
    virtual uint64_t consumed() const = 0;  // bytes carried out before it
};

// What an observer may take at the start of a feed.
class FirmwareNow {
  public:
    virtual std::shared_ptr<const FirmwareState> save() const = 0;
    virtual uint64_t commands() const = 0;  // carried out so far
    // When the board began this feed (its BoardIo::feed_started); the epoch when unknown.
    virtual std::chrono::steady_clock::time_point started() const = 0;

  protected:
    ~FirmwareNow() = default;
};

// Called on the board's thread, under the firmware's lock: keep it short, and never call
// back into the firmware.
class FirmwareObserver {
  public:
    virtual ~FirmwareObserver() = default;
    virtual void notice(const FirmwareEvent& event) = 0;
    // The kinds of event it is told (FirmwareEvent::bit of each); asked once, when the
    // firmware is made. An observer told fewer costs the board less.
    virtual uint32_t interests() const { return ~0u; }
    // Before the events of a feed; now may be saved.
    virtual void feeding(const FirmwareNow& now) { (void)now; }
    // After them: the bytes the feed carried out.
    virtual void fed(std::span<const uint8_t> bytes, const FirmwareNow& now) {
        (void)bytes;
        (void)now;
    }
};

// A command as one line: its mnemonic and arguments as the ASCII form writes them (the
// trace's text, whichever form the command came in).
std::string command_text(const fw::Command& command);

// The trace's line of a refusal: "error CODE NAME: what".
std::string refusal_line(const FirmwareEvent& refused);

}  // namespace kxemu
