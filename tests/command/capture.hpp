// Helpers the command library's tests share: a fresh start for each test, expected bytes
// written as hex text, and the bytes a sequence of calls emits to a file sink.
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

// Opens a scratch file in binary mode, makes it the sink, runs emit, closes it and
// returns what the file holds.
std::string emitted(const std::function<void()>& emit);

}  // namespace kxtest
