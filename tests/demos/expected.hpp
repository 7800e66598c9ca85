// What the demos send, written out from their descriptions byte by byte, independent
// of the command library.
#pragma once

#include <string>

namespace kxtest {

// kxsample's drawing in the ASCII form, with bare line feeds.
std::string sample_ascii();
// The same with every line ending in CR LF, as the command file holds it.
std::string sample_ascii_file();
// kxsample's drawing in the hex form.
std::string sample_hex();

// kxchart's stream up to and including the LI of key-loop step n (0 to 5).
std::string chart_until_step(int n);
// kxchart's whole stream after the sixth key.
std::string chart_full();

}  // namespace kxtest
