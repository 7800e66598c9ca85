// What a stream costs the board in-process, without the FIFO: the decoder alone (bytes
// to commands), and the whole firmware (decoding, carrying out, drawing), per command.
#pragma once

#include <string>

namespace kxbench {

struct DecodeCost {
    long commands = 0;       // per repetition, refused ones included
    long refused = 0;        // per repetition
    double decode_ns = 0;    // per command, the decoder alone, median of the passes
    double firmware_ns = 0;  // per command, decoding and carrying out
};

DecodeCost decode_cost(const std::string& stream);

}  // namespace kxbench
