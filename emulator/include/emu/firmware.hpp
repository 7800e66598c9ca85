// The emulated KX-2400's firmware: the command interpreter for both command forms, its
// error reports and query replies, and the drawing engine behind it. docs/board.md lists
// every command it accepts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emu/board.hpp"
#include "emu/firmware_events.hpp"

namespace kxemu {

struct FirmwareConfig {
    // The default window the resolution query reports; 0 means the frame buffer's size.
    uint16_t window_width = 0;
    uint16_t window_height = 0;
    // Called with one line (no line end) for every command carried out and every command
    // refused, the same text whichever form the command came in.
    std::function<void(std::string_view)> trace;
    // W pauses the board. Off for fuzzing, where time must not pass.
    bool pauses = true;
    // Keeps the last kJournalLines lines of the trace and of the reports and replies the
    // board sent, for a viewer (KxFirmware::journal). Each command costs a copy, no text.
    bool journal = false;
    // Told every event, in order, after the trace and the journal. Each must outlive the
    // firmware.
    std::vector<FirmwareObserver*> observers;
    // For a replay: a feed stops right after the command of this number (from 1); 0: never.
    uint64_t stop_after = 0;
};

inline constexpr size_t kJournalLines = 500;

// One line of the journal: a command carried out or refused (the same text as the
// trace), an error report the board sent, or a reply it put into the readback FIFO.
struct JournalLine {
    enum class Kind : uint8_t { Command, Refused, Report, Reply };
    uint64_t seq = 0;  // counts every line the journal was given
    Kind kind = Kind::Command;
    std::string text;
};

// The interpreter's state, as a viewer shows it.
struct FirmwareStatus {
    bool hex_form = false;
    bool text_reports = false;  // exp 1
    bool paused = false;        // by W
    int display = 0;
    int lut = 0;
    uint64_t commands = 0;  // carried out
    uint64_t errors = 0;    // refused
    uint64_t reported = 0;  // of those, reported into the error FIFO
    uint64_t drawn = 0;     // counts what may have changed the picture (drawing, LI, resets)
};

// The high-resolution picture before colouring: the frame buffer's bytes, line 0 (the
// bottom line) first, and the RGB colours of the current lookup table.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> palette{};
};

class KxFirmware : public Firmware {
  public:
    // The picture the board shows on its high-resolution display: the frame buffer
    // through the current colour lookup table, as RGB bytes, top line first. Safe to
    // call from another thread while the board runs.
    virtual std::vector<uint8_t> picture(BoardIo& io) const = 0;
    // The selected display (0 high-resolution graphics, 1 CGA) and lookup table.
    virtual int display() const = 0;
    virtual int lut() const = 0;
    // The picture's pixels and colours; the board waits only for the copy. Safe to call
    // from another thread while the board runs.
    virtual void frame(BoardIo& io, Frame& out) const = 0;
    // Published after each batch of commands; never waits for the board.
    virtual FirmwareStatus status() const = 0;
    // The journal's lines from seq `from` on, oldest first (at most the last
    // kJournalLines), appended to out; returns the seq of the next line to come.
    virtual uint64_t journal(uint64_t from, std::vector<JournalLine>& out) const = 0;
    // The interpreter's state as the QS query tells it, without the closing CR.
    virtual std::string state_text() const = 0;
};

std::unique_ptr<KxFirmware> make_kx_firmware(const FirmwareConfig& config = {});
// A firmware that goes on from a saved state; its pixels are copied into io's frame
// buffer, which must be of the same size.
std::unique_ptr<KxFirmware> make_kx_firmware(const FirmwareConfig& config,
                                             const FirmwareState& state, BoardIo& io);

// The firmware's picture as the bytes of an RGB PNG file, the same bytes write_snapshot
// writes; empty if it did not encode.
std::vector<uint8_t> snapshot_png(const KxFirmware& firmware, BoardIo& io);

// Writes the firmware's picture as an RGB PNG file, as write_output_file writes a file
// (emu/output_file.hpp): a regular file at path appears complete or not at all, a device,
// pipe or link is written through. On failure returns false and sets error to one line
// for the user.
bool write_snapshot(const std::string& path, const KxFirmware& firmware, BoardIo& io,
                    std::string& error);

}  // namespace kxemu
