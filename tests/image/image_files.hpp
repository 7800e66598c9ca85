// Files for the image tools' tests: a folder of the test's own, and raw image headers.
#pragma once

#include <string>

namespace kxtest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The 8-byte header of a raw image file: four 16-bit words, low byte first.
std::string image_header(int x1, int y1, int x2, int y2);

}  // namespace kxtest
