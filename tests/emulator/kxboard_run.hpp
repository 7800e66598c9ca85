// kxboard run as a process by the end-to-end tests, each time on an image of its own.
#pragma once

#include <string>
#include <vector>

#include "process.hpp"

namespace kxtest {

bool exists(const std::string& path);
std::string random_bytes(size_t n, unsigned seed);
// What kxboard prints once its image at path is ready, with one board at D000.
std::string ready_line(const std::string& image);

// Runs kxboard with its own image and the given arguments; the image must be gone after.
ProcResult kxboard(std::vector<std::string> args, const ProcOptions& o = {});

}  // namespace kxtest
