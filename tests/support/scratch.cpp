#include "scratch.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kxtest {

ScratchDir::ScratchDir() : owner_(::getpid()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kx-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        std::perror(("cannot make a scratch folder " + templ).c_str());
        std::abort();
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    if (::getpid() != owner_) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, std::string_view bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::perror(("cannot write " + path).c_str());
        std::abort();
    }
    return path;
}

std::string unique_image_path() {
    // One folder of this process's own, made afresh: process ids are reused, and a file
    // left behind by an earlier process must never be taken for this one's.
    static const ScratchDir folder;
    static std::atomic<int> n{0};
    return folder.file(std::to_string(n++) + ".img");
}

}  // namespace kxtest
