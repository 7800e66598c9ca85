// A command as one line of text: its mnemonic and its arguments as the ASCII form writes
// them. The trace and the board's text reports use it, so a command reads the same
// whichever form it came in.
#pragma once

#include <string>
#include <string_view>

#include "decoder.hpp"

namespace kxemu::fw {

std::string describe(const Command& command);
// A command refused at one of its arguments: the mnemonic, the arguments before it, and
// the refused one as it was written (cut: it had more characters than the board keeps).
std::string describe_refused(const Command& command, int arg, std::string_view written, bool cut);

// Text as it may appear in a line or a report: printable characters, others as \xNN.
std::string printable(std::string_view raw);

}  // namespace kxemu::fw
