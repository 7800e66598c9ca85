// Whether a kxboard runs on an image is a property of the file itself: the kxboard that
// made it holds a lock on it for its whole life (an open file description's lock, which
// the kernel drops when the kxboard ends, however it ends). A copy of the file has no
// holder, and neither pids that are reused nor pid namespaces come into it.
#pragma once

#include <fcntl.h>

namespace kximage {

// Takes the lock for the open file fd: true when taken. The lock is the first byte's.
inline bool hold_image(int fd) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

enum class Holder { None, Running, Unknown };

// Whether anyone holds the lock of the file open at fd (another open of the same file
// than the holder's own). Asks without taking anything.
inline Holder image_holder(int fd) {
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) {
        return Holder::Unknown;
    }
    return l.l_type == F_UNLCK ? Holder::None : Holder::Running;
}

}  // namespace kximage
