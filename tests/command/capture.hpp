// Helpers the command library's tests share: a fresh start for each test, expected bytes
// written as hex text, the bytes a sequence of calls emits to a file sink, and a body run
// in a child process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace kxtest {

// Starts a test with both libraries as a program finds them: no board looked for yet, the
// sink on the board, the ASCII form, no KX2401; so what an earlier test in the same
// process found or chose does not count.
class FreshLibraries : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// "10 40 01" -> the three bytes 0x10 0x40 0x01.
std::string hex(const std::string& text);

// A fresh path for a scratch file in the temporary folder.
std::string scratch_path(const std::string& suffix);

// Opens a scratch file in binary mode, makes it the sink, runs emit, closes it and
// returns what the file holds.
std::string emitted(const std::function<void()>& emit);

struct ChildResult {
    int status = -1;  // exit status 0..255, 128 + signal, or -1 when it had to be killed
    std::string out;
    std::string err;
};

// Runs body in a forked child with its own standard output and error; a body that
// returns ends the child with status 0. It may print up to 64 KB (a pipe's buffer).
ChildResult in_child(const std::function<void()>& body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kxtest
