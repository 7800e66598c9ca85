// The check the bus makes of a machine image before it uses any of it: header and device
// table. Exposed so that it can be driven with arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the size bytes at image are a sound machine image, else what is wrong, in a
// few words. Reads nothing outside them and writes nothing.
const char* image_check(const uint8_t* image, size_t size);
