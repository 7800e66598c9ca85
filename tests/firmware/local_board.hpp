// A Board with the KX-2400 firmware on memory of the test's own, driven from the test's
// thread: the host's side of the FIFOs written and read directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/board.hpp"
#include "emu/firmware.hpp"

namespace kxtest {

class LocalBoard {
  public:
    explicit LocalBoard(kxemu::FirmwareConfig config = {}, uint16_t width = 640,
                        uint16_t height = 480);

    uint8_t load(uint32_t offset) const { return board_.load(offset); }
    void store(uint32_t offset, uint8_t v) { board_.store(offset, v); }
    // Writes the bytes into the command FIFO as a host does, polling the board whenever
    // the ring is full, then polls until the board has carried out everything (with a
    // deadline); false if it did not.
    bool send(const std::string& bytes);
    // Takes what waits in the error FIFO or the readback FIFO.
    std::string take_errors() { return take(0x200, 0x304); }
    std::string take_replies() { return take(0x100, 0x302); }

    kxemu::Board& board() { return board_; }
    kxemu::KxFirmware& firmware() { return *firmware_; }
    std::vector<uint8_t> fb;

  private:
    std::string take(uint32_t ring, uint32_t write_pointer);
    std::array<uint8_t, 0x400> comm_{};
    uint32_t row_access_ = 0;
    kxemu::Board board_;
    kxemu::KxFirmware* firmware_;
};

}  // namespace kxtest
