// kxboard --replay: a capture (or any command file) carried out by a board's firmware
// with no program, the resets that --capture logged beside it (FILE.resets) where they
// came, so that the board ends as the board that took the capture did.
#pragma once

#include <string>

#include "emu/board.hpp"

// Feeds FILE to firmware f of board, in slices as a board feeds them, until its end or
// until f takes less than it was given (it stops after a replay's last command; it must
// not pause). False with one line in error when FILE or its resets cannot be read.
bool replay_capture(const std::string& path, kxemu::Firmware& f, kxemu::Board& board,
                    std::string& error);
