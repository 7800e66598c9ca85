#include "image_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/image_lock.h"
#include "platform/machine_image.h"

namespace kxemu::image_file {

namespace {

bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is(const struct stat& st, Identity id) {
    return st.st_dev == id.dev && st.st_ino == id.ino;
}

// A leftover that may be replaced: an image of this user whose kxboard has gone (nobody
// holds its lock), or an empty file. Anything else (shorter, without the magic, another user's) is
// not ours.
bool stale(int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    if (st.st_size == 0) {
        return true;
    }
    kximage::Header h{};
    if (::pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
        std::memcmp(h.magic, kximage::kMagic, sizeof kximage::kMagic) != 0) {
        return false;
    }
    // Its kxboard holds the image's lock while it runs (platform/image_lock.h).
    return kximage::image_holder(fd) == kximage::Holder::None;
}

enum class Replace { Done, Refused, Changed };

// Replaces the stale file at path by temp. Holds a lock on the stale file meanwhile, so
// that of two kxboards replacing it the second, once it has the lock, finds it gone.
Replace replace_stale(const std::string& temp, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? Replace::Changed : Replace::Refused;  // ELOOP: a link
    }
    struct stat held {};
    Replace result = Replace::Refused;
    // Only a file of our own is locked: another user's lock must not hold us up.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX) == 0) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || !same(now, held)) {
            result = Replace::Changed;
        } else if (stale(fd, held)) {
            result = ::rename(temp.c_str(), path.c_str()) == 0 ? Replace::Done : Replace::Refused;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

int create_beside(const std::string& path, std::string& temp) {
    temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = e;
        return -1;
    }
    return fd;
}

int place(const std::string& temp, const std::string& path) {
    // A few rounds at most: each one that finds the path changed follows another
    // kxboard's step, and after it a live image is there.
    for (int round = 0; round < 16; ++round) {
        if (::link(temp.c_str(), path.c_str()) == 0) {
            ::unlink(temp.c_str());
            return 0;
        }
        if (errno != EEXIST) {
            const int e = errno;
            ::unlink(temp.c_str());
            return e;
        }
        const Replace r = replace_stale(temp, path);
        if (r == Replace::Done) {
            return 0;
        }
        if (r == Replace::Refused) {
            break;
        }
    }
    ::unlink(temp.c_str());
    return EEXIST;
}

std::string occupied(const std::string& path) {
    const std::string elsewhere = "give kxboard another --image";
    const std::string remove = "remove it, or " + elsewhere;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "cannot create " + path + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return path + " is a symbolic link, which kxboard never follows; " + remove;
    }
    if (S_ISDIR(st.st_mode)) {
        return path + " is a directory, not a machine image; " + elsewhere;
    }
    if (!S_ISREG(st.st_mode)) {
        return path + " is a device, pipe or socket, not a machine image; " + elsewhere;
    }
    if (st.st_uid != ::geteuid()) {
        return path + " belongs to another user; " + elsewhere;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    kximage::Header h{};
    const bool image = fd >= 0 && ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                       std::memcmp(h.magic, kximage::kMagic, sizeof kximage::kMagic) == 0;
    const bool running = image && kximage::image_holder(fd) == kximage::Holder::Running;
    if (fd >= 0) {
        ::close(fd);
    }
    if (running) {
        return "a board is already running on " + path + " (kxboard, process " +
               std::to_string(h.owner_pid) + "); stop it, or " + elsewhere;
    }
    if (!image) {
        return path + " is a file that is no machine image; " + remove;
    }
    return "a board is already running on " + path + " (or something else is there); " + elsewhere;
}

State state(const std::string& path, Identity id, size_t size) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? State::Removed : State::Ours;
    }
    if (!is(st, id)) {
        return State::Replaced;
    }
    return static_cast<size_t>(st.st_size) < size ? State::Shrunk : State::Ours;
}

void remove_if_ours(const std::string& path, Identity id) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && is(st, id)) {
        ::unlink(path.c_str());
    }
}

}  // namespace kxemu::image_file
