/*
 * Watches the host's byte stream for two-byte commands, with the previous byte as its only state.
 * The reply is encoded once, at construction, and a matched query hands it to the readback FIFO;
 * either reset forgets a half-seen pair.
 */
#include "image_firmware.hpp"

namespace kxtest {

namespace {

class ImageFirmware final : public kxemu::Firmware {
  public:
    explicit ImageFirmware(const ResWords& words) : reply_(res_bytes(words)) {}

    size_t feed(std::span<const uint8_t> bytes, kxemu::BoardIo& io) override {
        for (const uint8_t b : bytes) {
            if (previous_ == 0x51 && b == 0x30) {
                io.readback(reply_);
                // Forgetting the pair keeps its second byte from opening another one. A pair split
                // between two calls still matches, because previous_ outlives the call.
                previous_ = -1;
            } else if (previous_ == 0xDD && b == 0x10) {
                io.begin_row_access();
                previous_ = -1;
            } else {
                previous_ = b;
            }
        }
        return bytes.size();
    }
    void cold_reset(kxemu::BoardIo&) override { previous_ = -1; }
    void warm_reset(kxemu::BoardIo&) override { previous_ = -1; }

  private:
    std::array<uint8_t, 12> reply_;
    int previous_ = -1;
};

}  // namespace

ResWords res_words(const kxemu::BoardConfig& c) {
    const bool whole = c.window_width == 0 || c.window_height == 0;
    return {static_cast<int16_t>(whole ? c.width : c.window_width),
            static_cast<int16_t>(whole ? c.height : c.window_height),
            static_cast<int16_t>(c.width),
            static_cast<int16_t>(c.height),
            8,
            -1};
}

std::array<uint8_t, 12> res_bytes(const ResWords& words) {
    std::array<uint8_t, 12> bytes{};
    for (size_t i = 0; i < words.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i]);
        // Going through uint16_t makes the shift work on plain bits: 320 gives 0x40 0x01, and -1
        // gives 0xFF 0xFF.
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(words[i]) >> 8);
    }
    return bytes;
}

std::unique_ptr<kxemu::Firmware> image_firmware(const ResWords& words) {
    return std::make_unique<ImageFirmware>(words);
}

}  // namespace kxtest
