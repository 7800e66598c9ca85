/*
 * Runs a board in the test's own thread by playing the host on its shared memory. The constructor
 * gives the board its firmware and keeps a plain pointer to it for the tests. Sending fills the
 * command ring and polls the board to empty it; taking drains a reply or error ring up to its
 * write pointer.
 */
#include "local_board.hpp"

#include <chrono>

namespace kxtest {

namespace {

kxemu::BoardConfig sized(uint16_t width, uint16_t height) {
    kxemu::BoardConfig c;
    c.width = width;
    c.height = height;
    return c;
}

}  // namespace

LocalBoard::LocalBoard(kxemu::FirmwareConfig config, uint16_t width, uint16_t height)
    : fb(size_t{width} * height),
      board_(comm_.data(), fb.data(), &row_access_, sized(width, height)) {
    auto firmware = kxemu::make_kx_firmware(config);
    firmware_ = firmware.get();
    board_.set_firmware(std::move(firmware));
}

bool LocalBoard::send(const std::string& bytes) {
    const auto deadline = kxemu::Clock::now() + std::chrono::seconds(10);
    size_t i = 0;
    while (i < bytes.size() || !board_.idle()) {
        const uint8_t w = load(0x300);
        // One slot stays unused to tell full from empty: with w at 255 and the read pointer at 0,
        // w + 1 wraps to 0 and the ring is full.
        if (i < bytes.size() && static_cast<uint8_t>(w + 1) != load(0x301)) {
            store(w, static_cast<uint8_t>(bytes[i++]));
            store(0x300, static_cast<uint8_t>(w + 1));
            continue;
        }
        board_.poll();
        if (kxemu::Clock::now() > deadline) {
            return false;
        }
    }
    board_.poll();  // hands over the last reports
    return true;
}

std::string LocalBoard::take(uint32_t ring, uint32_t write_pointer) {
    std::string s;
    uint8_t r = load(write_pointer + 1);
    for (; r != load(write_pointer); ++r) {
        s += static_cast<char>(load(ring + r));
    }
    store(write_pointer + 1, r);
    return s;
}

}  // namespace kxtest
