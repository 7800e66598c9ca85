// Small helpers the board-access library's tests share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kx.h"
#include "library_state.hpp"

namespace kxtest {

inline constexpr uint32_t kD000 = 0xD0000000UL;

// A death test's pattern that matches exactly this text and nothing more.
inline std::string exactly(const std::string& text) {
    std::string re = "^";
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

// Inside a death test: what the routine prints on standard output goes to standard
// error, where the death test sees it.
inline void stdout_to_stderr() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(2, 1);
}

}  // namespace kxtest
