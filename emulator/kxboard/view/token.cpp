/*
 * Makes the token from the kernel's random bytes and checks the one a request brings.
 */
#include "token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace view {

std::string random_token() {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // A call may return fewer bytes than asked or be interrupted by a signal, so the loop goes
        // on until it has 16.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "";
        }
        got += static_cast<size_t>(n);
    }
    std::string hex;
    for (const uint8_t b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

bool same_token(const std::string& given, const std::string& token) {
    // An empty token matches nothing, not even an empty one given.
    if (given.size() != token.size() || token.empty()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        // Differences gather in diff without an early exit.
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return diff == 0;
}

}  // namespace view
