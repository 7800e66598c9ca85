// The bus's check of a machine image on arbitrary bytes, in a buffer of exactly their
// size: it may read nothing outside them and write nothing into them. An image it takes
// for sound must be one the bus can use without ever reaching outside the mapping: the
// header and its device table inside, every device's memory and frame buffer inside,
// no two devices on the same addresses, and only boards and RAM.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/image_check.h"
#include "platform/machine_image.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool inside(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

void check_image(const std::vector<uint8_t>& bytes) {
    const size_t size = bytes.size();
    std::vector<uint8_t> image = bytes;
    const char* wrong = image_check(image.data(), image.size());
    check(image == bytes);  // it writes nothing
    if (wrong != nullptr) {
        check(*wrong != '\0');  // a reason a person can read
        return;
    }
    check(size >= sizeof(kximage::Header));
    kximage::Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    check(std::memcmp(h.magic, kximage::kMagic, sizeof h.magic) == 0);
    check(h.total_size == size);
    check(h.device_count <= kximage::kMaxDevices);
    for (uint32_t i = 0; i < h.device_count; ++i) {
        const kximage::Device& d = h.devices[i];
        check(d.kind == kximage::kBoard || d.kind == kximage::kRam);
        check(d.segment <= 0xFFFF && d.length > 0 && d.length <= 0x10000);
        check(inside(d.mem_offset, d.length, size));
        if (d.kind == kximage::kBoard) {
            check(d.length == kximage::kCommSize);
            check(d.fb_width >= 1 && d.fb_width <= kximage::kMaxPixelWindow);
            check(d.fb_height >= 1 && d.fb_height <= kximage::kMaxFbLines);
            check(inside(d.fb_offset, uint64_t{d.fb_width} * d.fb_height, size));
        }
        const uint64_t start = uint64_t{d.segment} << 4;
        for (uint32_t j = 0; j < i; ++j) {
            const kximage::Device& o = h.devices[j];
            const uint64_t other = uint64_t{o.segment} << 4;
            check(start + d.length <= other || other + o.length <= start);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    check_image(bytes);
    // The same with the size in the header made to match, so that the device table is
    // reached whatever the input's length.
    if (size >= sizeof(kximage::Header)) {
        const uint64_t total = size;
        std::memcpy(bytes.data() + offsetof(kximage::Header, total_size), &total, sizeof total);
        check_image(bytes);
    }
    return 0;
}
