// The view's access token: random, in the URL kxboard prints, so that only whoever sees
// that URL (the user who started kxboard) can watch the board.
#pragma once

#include <string>

namespace view {

// 128 random bits as 32 lower-case hex digits; empty if the system has no randomness.
std::string random_token();

// Compares in a time that does not depend on where the two differ.
bool same_token(const std::string& given, const std::string& token);

}  // namespace view
