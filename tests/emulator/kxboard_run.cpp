/*
 * Starts kxboard on a fresh image path and itself fails the calling test if the run times out or
 * the image remains.
 */
#include "kxboard_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "test_machine.hpp"

namespace kxtest {

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        // Keeps the low eight bits of each draw; equal seeds give equal bytes.
        c = static_cast<char>(gen());
    }
    return s;
}

std::string ready_line(const std::string& image) {
    return "kxboard: KX-2400 at D000 in " + image + "; Ctrl-C stops it\n";
}

ProcResult kxboard(std::vector<std::string> args, const ProcOptions& o) {
    const std::string image = unique_image_path();
    // Goes in front, so the image option stays ahead of a caller's "--" and command.
    args.insert(args.begin(), {bin("kxboard"), "--image", image});
    auto r = run_process(args, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(exists(image)) << "image left behind";
    return r;
}

}  // namespace kxtest
