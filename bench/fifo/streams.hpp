// The command streams the FIFO benchmarks send: what the suite's own programs write
// (the colour chart, the sample drawing in the hex form), RF lines, a mixed file of
// drawing commands, and a file of large fills, which the drawing limits, not the decoding.
#pragma once

#include <string>
#include <vector>

namespace kxbench {

struct Stream {
    std::string name;
    std::string bytes;  // one repetition
    bool drawing_bound = false;
};

// Builds every stream; the two demos' streams are taken from the programs themselves,
// run against a kxboard of their own (kxchart) or writing a command file (kxsample).
std::vector<Stream> all_streams();

// Writes whole repetitions of the stream to path until it holds at least `bytes` bytes;
// returns how many repetitions it wrote.
long write_repeated(const Stream& s, const std::string& path, size_t bytes);

}  // namespace kxbench
