/*
 * Thin wrappers over the POSIX file calls: the descriptor cmdfile_open returns belongs to the
 * caller until cmdfile_close.
 */
#include "cmdfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int cmdfile_open(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int cmdfile_read(int fd, char* bytes, unsigned count) {
    for (;;) {
        const ssize_t n = ::read(fd, bytes, count);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        // A signal that interrupts the read before any byte arrives is no error, so it is
        // repeated.
        if (errno != EINTR) {
            return -1;
        }
    }
}

void cmdfile_close(int fd) {
    ::close(fd);
}
