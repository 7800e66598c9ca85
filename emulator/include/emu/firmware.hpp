// The emulated KX-2400's firmware: the command interpreter for both command forms, its
// error reports and query replies, and the drawing engine behind it. docs/board.md lists
// every command it accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emu/board.hpp"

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
};

std::unique_ptr<KxFirmware> make_kx_firmware(const FirmwareConfig& config = {});

// Writes the firmware's picture as an RGB PNG file. The file appears complete or not at
// all: it is written beside path and renamed into place. On failure returns false and
// sets error to one line for the user.
bool write_snapshot(const std::string& path, const KxFirmware& firmware, BoardIo& io,
                    std::string& error);

}  // namespace kxemu
