// A folder of the test's own under $TMPDIR (or /tmp), removed with everything in it at
// the end, and a scratch file in it. Free of GoogleTest, so benchmarks use it too.
#pragma once

#include <string>
#include <string_view>

namespace kxtest {

class ScratchDir;

// A fresh path for an image or any other scratch file, unique to this process and call,
// in a folder of the process's own (made on first use) that goes when the process ends
// normally.
std::string unique_image_path();

class ScratchDir {
  public:
    ScratchDir();   // ends the program with a message when no folder can be made
    ~ScratchDir();  // only in the process that made it, not in a child forked meanwhile
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to the named file in it (created or truncated); the file's path.
    std::string write(const std::string& name, std::string_view bytes) const;

  private:
    std::string path_;
    int owner_;
};

// A file of the test's own holding the given bytes, in a folder of its own; both go at
// the end of the test.
class TempFile {
  public:
    explicit TempFile(std::string_view bytes) : path_(dir_.write("file", bytes)) {}
    const std::string& path() const { return path_; }

  private:
    ScratchDir dir_;
    std::string path_;
};

}  // namespace kxtest
