// A firmware of the tests' own for the image tools, so that their tests do not hang on
// the board's real command interpreter: it answers the resolution query (0x51 0x30)
// with the 12-byte reply and starts row access on 0xDD 0x10. Every other byte it takes
// and ignores.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "emu/board.hpp"

namespace kxtest {

// The reply's six words, in order.
using ResWords = std::array<int16_t, 6>;

// The words a board of this configuration reports: its default window (the whole frame
// buffer unless set), the frame buffer's size, 8 bits a pixel and a word of its own.
ResWords res_words(const kxemu::BoardConfig& config);

// The reply as it travels: each word low byte first.
std::array<uint8_t, 12> res_bytes(const ResWords& words);

std::unique_ptr<kxemu::Firmware> image_firmware(const ResWords& words);

}  // namespace kxtest
