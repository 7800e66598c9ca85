/*
 * Measures what one command of a stream costs, first in the bare decoder and then in the whole
 * firmware on a board. One untimed feed counts the commands; that count, times the repetitions in
 * a pass, divides the time of every later pass. Each figure is the median of its passes, in
 * nanoseconds.
 */
#include "decode_cost.hpp"

#include <vector>

#include "decoder.hpp"
#include "emu/firmware.hpp"
#include "emu/machine.hpp"
#include "harness.hpp"

namespace kxbench {

namespace {

// An odd number, so the median is a pass really measured and not a mean of two.
constexpr int kPasses = 7;
constexpr size_t kBytesPerPass = 4u << 20;

struct Counter final : kxemu::fw::DecoderSink {
    long commands = 0, refused = 0;
    bool command(const kxemu::fw::Command&) override {
        ++commands;
        return true;
    }
    void refuse(kxemu::fw::Code, std::string_view) override { ++refused; }
};

// Repetitions of the stream that make up one pass.
long repetitions(const std::string& stream) {
    // Rounds past the target: 1000 bytes give 4194 + 1 = 4195 repetitions. The stream must not be
    // empty, as its size divides.
    return static_cast<long>(kBytesPerPass / stream.size()) + 1;
}

}  // namespace

DecodeCost decode_cost(const std::string& stream) {
    DecodeCost cost;
    const long reps = repetitions(stream);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stream.data()),
                                         stream.size());
    {
        Counter once;
        kxemu::fw::Decoder d;
        d.feed(bytes, once);
        cost.commands = once.commands + once.refused;
        cost.refused = once.refused;
    }
    // Also keeps per_pass, the divisor below, from being zero.
    if (cost.commands == 0) {
        return cost;  // nothing to count per command
    }
    const double per_pass = static_cast<double>(reps) * static_cast<double>(cost.commands);
    std::vector<double> decode, firmware;
    for (int pass = 0; pass < kPasses; ++pass) {
        Counter sink;
        kxemu::fw::Decoder d;
        auto t = Clock::now();
        for (long r = 0; r < reps; ++r) {
            d.feed(bytes, sink);
        }
        decode.push_back(seconds_since(t) * 1e9 / per_pass);
        // One decoder runs through all repetitions, so a stream ending inside a command could run
        // into its next copy and change the count, making per_pass wrong.
        if (sink.commands + sink.refused != reps * cost.commands) {
            die("the decoder gave a different count on a later pass");
        }
    }
    // The firmware on a board of its own image, fed the stream straight, as a board feeds
    // it what it took; W pauses off, as nothing here waits for time.
    std::string error;
    kxemu::MachineConfig config;
    config.boards.push_back({});
    const auto machine = kxemu::Machine::create(scratch("decode.img"), config, error);
    if (!machine) {
        die(error);
    }
    kxemu::FirmwareConfig fc;
    fc.pauses = false;
    auto fw = kxemu::make_kx_firmware(fc);
    kxemu::Board& board = machine->board();
    // Reset once, outside the timing; state then carries over from pass to pass.
    fw->cold_reset(board);
    for (int pass = 0; pass < kPasses; ++pass) {
        auto t = Clock::now();
        for (long r = 0; r < reps; ++r) {
            fw->feed(bytes, board);
        }
        firmware.push_back(seconds_since(t) * 1e9 / per_pass);
    }
    cost.decode_ns = figures(decode).median;
    cost.firmware_ns = figures(firmware).median;
    return cost;
}

}  // namespace kxbench
