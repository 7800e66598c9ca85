#include "emu/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxemu {

namespace {

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool failed(const std::string& path, int e, std::string& error) {
    error = "cannot write " + path + ": " + std::strerror(e);
    return false;
}

// A regular file at the path (not a link to one), or nothing: it is replaced.
bool replaced(const std::string& path, struct stat& st, int& e) {
    e = 0;
    if (::lstat(path.c_str(), &st) != 0) {
        e = errno;
        return e == ENOENT;
    }
    return S_ISREG(st.st_mode);
}

bool write_beside(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return failed(path, errno, error);
    }
    // mkstemp makes the file private; give it the mode any new file of the user's gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = written ? errno : saved;
        ::unlink(temp.c_str());
        return failed(path, e, error);
    }
    return true;
}

// Through whatever is there; a regular file it leads to is truncated first. Nothing is
// created: a link that leads nowhere is an error, not a new file where it points.
bool write_in_place(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    struct stat target {};
    const bool regular = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_TRUNC : 0));
    if (fd < 0) {
        return failed(path, errno, error);
    }
    const bool written = write_all(fd, bytes);
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        return failed(path, written ? errno : saved, error);
    }
    return true;
}

}  // namespace

bool output_writable(const std::string& path, std::string& error) {
    struct stat st {};
    int e = 0;
    if (!replaced(path, st, e)) {
        if (e != 0) {
            return failed(path, e, error);
        }
        return ::access(path.c_str(), W_OK) == 0 || failed(path, errno, error);
    }
    // A file can be made beside it.
    std::string probe = path + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        return failed(path, errno, error);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool write_output_file(const std::string& path, std::span<const uint8_t> bytes,
                       std::string& error) {
    struct stat st {};
    int e = 0;
    if (replaced(path, st, e)) {
        return write_beside(path, bytes, error);
    }
    if (e != 0) {
        return failed(path, e, error);
    }
    return write_in_place(path, bytes, error);
}

}  // namespace kxemu
