// Arbitrary byte streams, in both command forms, to the firmware alone and to a board
// running it. Nothing may crash, hang or reach outside the memory it was given; every
// error report is a code of the board's table or a printable text; and after any input
// the board still carries out a command.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/board.hpp"
#include "emu/firmware.hpp"
#include "platform/machine_image.h"

namespace {

namespace comm = kximage::comm;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

class Io final : public kxemu::BoardIo {
  public:
    Io(uint16_t w, uint16_t h) : fb(size_t{w} * h), w_(w), h_(h) {}
    void report_error(uint8_t code) override { check(code >= 1 && code <= 11); }
    void report_text(std::string_view text) override {
        // Printable characters, then the line end every text report carries.
        const std::string_view end =
            "\x1b"
            "E";
        check(text.size() > end.size() && text.substr(text.size() - end.size()) == end);
        for (const char c : text.substr(0, text.size() - end.size())) {
            check(c >= 32 && c < 127);
        }
    }
    void readback(std::span<const uint8_t> bytes) override { check(!bytes.empty()); }
    uint8_t* framebuffer() override { return fb.data(); }
    uint16_t width() const override { return w_; }
    uint16_t height() const override { return h_; }
    void begin_row_access() override {}
    std::vector<uint8_t> fb;

  private:
    uint16_t w_, h_;
};

// Ends whatever the input left half-done (a text, the arguments of a hex command, the
// rest of a refused line) and then sends one command that must be carried out.
const std::string kRecovery = "\n" + std::string(16, '\x04') + "\nCA \nC 7\n";

kxemu::FirmwareConfig config(std::string* last) {
    kxemu::FirmwareConfig c;
    c.pauses = false;
    c.trace = [last](std::string_view line) { *last = line; };
    return c;
}

void firmware_alone(const uint8_t* data, size_t size, uint16_t w, uint16_t h, size_t piece) {
    std::string last;
    Io io(w, h);
    auto fw = kxemu::make_kx_firmware(config(&last));
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        check(fw->feed({data + at, n}, io) == n);
    }
    const std::span<const uint8_t> tail(reinterpret_cast<const uint8_t*>(kRecovery.data()),
                                        kRecovery.size());
    check(fw->feed(tail, io) == tail.size());
    check(last == "C 7");
    check(fw->picture(io).size() == size_t{3} * w * h);
}

void on_a_board(const uint8_t* data, size_t size, uint16_t w, uint16_t h, bool reset) {
    std::array<uint8_t, kximage::kCommSize> area{};
    uint32_t row = 0;
    std::vector<uint8_t> fb(size_t{w} * h);
    kxemu::BoardConfig bc;
    bc.width = w;
    bc.height = h;
    bc.code_after_text = std::chrono::milliseconds(0);  // no time passes between these polls
    kxemu::Board board(area.data(), fb.data(), &row, bc);
    std::string last;
    board.set_firmware(kxemu::make_kx_firmware(config(&last)));
    board.store(comm::kErrEnable, 1);
    const std::string tail = kRecovery;
    const size_t total = size + tail.size();
    size_t sent = 0;
    // The host's side: fills the command FIFO and takes what comes back, a bounded number
    // of rounds (each byte needs one at most).
    for (size_t round = 0; round < total + 64 && (sent < total || !board.idle()); ++round) {
        for (uint8_t wp = board.load(comm::kCmdWrite);
             sent < total && uint8_t(wp + 1) != board.load(comm::kCmdRead); ++wp) {
            const uint8_t b = sent < size ? data[sent] : static_cast<uint8_t>(tail[sent - size]);
            board.store(comm::kCmdFifo + wp, b);
            board.store(comm::kCmdWrite, static_cast<uint8_t>(wp + 1));
            ++sent;
        }
        if (reset && sent >= size / 2 && sent < size) {
            board.store(comm::kWarmReset, 1);  // a warm reset in the middle
            reset = false;
        }
        board.poll();
        board.store(comm::kRbRead, board.load(comm::kRbWrite));
        board.store(comm::kErrRead, board.load(comm::kErrWrite));
    }
    check(sent == total && board.idle());
    check(last == "C 7");
}

}  // namespace

// The first three bytes choose the frame buffer's size, the form the stream starts in,
// how it is cut into pieces and whether a warm reset comes in the middle.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const uint8_t how = data[0];
    const auto w = static_cast<uint16_t>(1 + data[1]);
    const auto h = static_cast<uint16_t>(1 + data[2] * 3 / 4);
    std::vector<uint8_t> stream;
    if (how & 1) {
        stream = {'C', 'X', ' '};
    }
    stream.insert(stream.end(), data + 3, data + size);
    const size_t piece = (how >> 1 & 7) == 0 ? stream.size() + 1 : (how >> 1 & 7);
    firmware_alone(stream.data(), stream.size(), w, h, piece);
    on_a_board(stream.data(), stream.size(), w, h, (how & 0x10) != 0);
    return 0;
}
