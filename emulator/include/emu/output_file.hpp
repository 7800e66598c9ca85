// The files kxboard is asked to write (a snapshot, a diff picture). Only a regular file,
// or nothing, at the path is replaced, by a complete file made beside it and renamed into
// place, so a reader never sees half of one. Anything else there (a device, a pipe, a
// symbolic link, /dev/stdout) is written in place, through it: it is never replaced.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kxemu {

// Whether path can be written so, asked before the boards start; false with error set
// to one line for the user.
bool output_writable(const std::string& path, std::string& error);

// Writes bytes to path whole, as above (a new file gets the mode any new file of the
// user's gets). A write that fails (a full disk, /dev/full) is a failure: false, with
// error set to one line for the user.
bool write_output_file(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace kxemu
