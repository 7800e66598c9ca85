// The firmware on a board of the test's own: a BoardIo that records what the firmware
// reports and replies, around a frame buffer the test can read and write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emit.hpp"
#include "emu/firmware.hpp"

namespace kxtest {

class FakeIo final : public kxemu::BoardIo {
  public:
    FakeIo(uint16_t width, uint16_t height)
        : fb(size_t{width} * height), width_(width), height_(height) {}

    void report_error(uint8_t code) override { errors.push_back(code); }
    void report_text(std::string_view text) override { texts.emplace_back(text); }
    void readback(std::span<const uint8_t> bytes) override {
        replies.insert(replies.end(), bytes.begin(), bytes.end());
    }
    uint8_t* framebuffer() override { return fb.data(); }
    uint16_t width() const override { return width_; }
    uint16_t height() const override { return height_; }
    void begin_row_access() override { ++row_access; }

    uint8_t pixel(int x, int y) const { return fb[size_t{1} * y * width_ + x]; }
    uint8_t& pixel(int x, int y) { return fb[size_t{1} * y * width_ + x]; }

    std::vector<uint8_t> fb;
    std::vector<uint8_t> errors;
    std::vector<std::string> texts;
    std::vector<uint8_t> replies;
    int row_access = 0;

  private:
    uint16_t width_, height_;
};

// A firmware config whose W does not pause, so tests run at full speed.
inline kxemu::FirmwareConfig no_pauses() {
    kxemu::FirmwareConfig c;
    c.pauses = false;
    return c;
}

struct Rig {
    explicit Rig(kxemu::FirmwareConfig config = no_pauses(), uint16_t width = 640,
                 uint16_t height = 480);

    // Feeds the bytes in one piece; returns how many the firmware took (fewer only where
    // a W paused it).
    size_t send(std::string_view bytes);
    // The trace lines of commands carried out, without the refusals.
    std::vector<std::string> commands() const;

    FakeIo io;
    std::vector<std::string> trace;
    std::unique_ptr<kxemu::KxFirmware> firmware;
};

}  // namespace kxtest
