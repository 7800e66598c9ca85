// The board's picture as a PNG file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emu/firmware.hpp"
#include "emu/png.hpp"

namespace kxemu {

namespace {

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> snapshot_png(const KxFirmware& firmware, BoardIo& io) {
    return png_rgb(firmware.picture(io).data(), io.width(), io.height());
}

bool writable_beside(const std::string& path, std::string& error) {
    std::string probe = path + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool write_snapshot(const std::string& path, const KxFirmware& firmware, BoardIo& io,
                    std::string& error) {
    return write_png_file(path, snapshot_png(firmware, io), error);
}

bool write_png_file(const std::string& path, const std::vector<uint8_t>& png, std::string& error) {
    if (png.empty()) {
        error = "cannot write " + path + ": the picture did not encode";
        return false;
    }
    // A fresh file beside the target, renamed over it once complete.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode any new file of the user's gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const bool written = write_all(fd, png) && ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace kxemu
