/*
 * Resets the state that the libraries keep in globals around each test, and turns emitted commands
 * into comparable bytes by pointing the sink at a scratch file and reading it back.
 */
#include "capture.hpp"

#include <stdlib.h>

#include <cstdio>

#include "kxcmd.h"
#include "kxcmd_state.h"
#include "library_state.hpp"
#include "platform/dosfile.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace kxtest {

void FreshLibraries::SetUp() {
    ::unsetenv("KX2401");
    reset_board_globals();
    kxout = 0;
    kxmode = 0;
}

void FreshLibraries::TearDown() {
    ::unsetenv("KX2401");
}

std::string hex(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Takes two digits at a time, so a byte needs its leading zero.
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string emitted(const std::function<void()>& emit) {
    const std::string path = unique_image_path();
    const int16_t h = dos_creat(path.c_str(), DOS_BINARY);
    if (h <= 0) {
        // Returned as if it were the bytes, so the caller's comparison fails and shows the reason.
        return "cannot create " + path;
    }
    kxsink(h);
    emit();
    dos_close(h);
    std::string bytes = read_file(path);
    std::remove(path.c_str());
    return bytes;
}

}  // namespace kxtest
