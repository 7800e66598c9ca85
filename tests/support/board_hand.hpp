// The test's own hand on a board's FIFOs, for tests that must decide exactly when the
// board takes a command byte or when a report appears: it takes bytes from the command
// FIFO and puts reports into the readback and error FIFOs, as the board's side does.
// Use it only while the board itself is not polled, or has no reports of its own queued.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "deadline.hpp"
#include "emu/board.hpp"
#include "platform/machine_image.h"

namespace kxtest {

class BoardHand {
  public:
    explicit BoardHand(kxemu::Board& board) : b_(board) {}

    // Bytes waiting in the command FIFO.
    int waiting() const {
        using namespace kximage::comm;
        return static_cast<uint8_t>(b_.load(kCmdWrite) - b_.load(kCmdRead));
    }
    // How many bytes the host has written so far: taken ones and waiting ones.
    size_t written() const { return taken_.size() + static_cast<size_t>(waiting()); }
    const std::string& taken() const { return taken_; }

    // Takes up to n waiting bytes, copying each before the read pointer moves past it.
    void take(size_t n) {
        using namespace kximage::comm;
        uint8_t r = b_.load(kCmdRead);
        for (size_t i = 0; i < n && r != b_.load(kCmdWrite); ++i) {
            taken_ += static_cast<char>(b_.load(kCmdFifo + r));
            ++r;
            b_.store(kCmdRead, r);
        }
    }

    // Takes bytes until the host has written `count` of them with the FIFO full, that is
    // until the host waits for room to write byte number `count`.
    bool hold_at(size_t count) {
        while (taken_.size() + 255 < count) {
            if (!until([&] { return waiting() > 0; })) {
                return false;
            }
            take(count - 255 - taken_.size());
        }
        return until([&] { return waiting() == 255; });
    }

    // Takes everything until the host has written `count` bytes in all.
    bool take_all(size_t count) {
        while (taken_.size() < count) {
            if (!until([&] { return waiting() > 0; })) {
                return false;
            }
            take(count - taken_.size());
        }
        return true;
    }

    // Puts bytes into the error or readback FIFO, all made visible at once.
    void report(uint32_t ring, std::string_view bytes) {
        const uint32_t wp =
            ring == kximage::comm::kErrFifo ? kximage::comm::kErrWrite : kximage::comm::kRbWrite;
        uint8_t w = b_.load(wp);
        for (const char c : bytes) {
            b_.store(ring + w, static_cast<uint8_t>(c));
            ++w;
        }
        b_.store(wp, w);
    }
    void errors(std::string_view bytes) { report(kximage::comm::kErrFifo, bytes); }
    void replies(std::string_view bytes) { report(kximage::comm::kRbFifo, bytes); }

    // How many bytes the host has taken from the error and readback FIFOs (mod 256).
    uint8_t errors_read() const { return b_.load(kximage::comm::kErrRead); }
    uint8_t replies_read() const { return b_.load(kximage::comm::kRbRead); }

  private:
    kxemu::Board& b_;
    std::string taken_;
};

}  // namespace kxtest
