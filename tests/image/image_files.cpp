#include "image_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace kxtest {

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kxpic-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the test's files";
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string image_header(int x1, int y1, int x2, int y2) {
    std::string h;
    for (const int v : {x1, y1, x2, y2}) {
        h.push_back(static_cast<char>(v & 0xFF));
        h.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return h;
}

}  // namespace kxtest
