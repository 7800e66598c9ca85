// The reading of a reference picture: any bytes, as kxboard --expect would be given them.
// Whatever the bytes, the reader returns (never reads outside them, never takes memory
// beyond the picture's bound), and a picture it accepts has exactly its size's pixels,
// reads back the same once written as the board's snapshot is, and equals itself.
#include <cstdint>
#include <cstdlib>

#include "emu/picture.hpp"
#include "emu/png.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

constexpr int kMax = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxemu::Picture picture;
    std::string error;
    const auto read = kxemu::decode_png({data, size}, kMax, kMax, picture, error);
    if (read == kxemu::PngRead::Bad) {
        check(!error.empty() && picture.rgb.empty());
        return 0;
    }
    if (read == kxemu::PngRead::TooLarge) {
        check(picture.rgb.empty() && (picture.width > kMax || picture.height > kMax));
        return 0;
    }
    check(picture.width >= 1 && picture.width <= kMax && picture.height >= 1 &&
          picture.height <= kMax);
    check(picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3);
    const std::vector<uint8_t> again =
        kxemu::png_rgb(picture.rgb.data(), picture.width, picture.height);
    kxemu::Picture back;
    check(kxemu::decode_png(again, kMax, kMax, back, error) == kxemu::PngRead::Ok);
    check(back.rgb == picture.rgb);
    check(kxemu::compare(picture, back, {}).pixels == 0);
    return 0;
}
