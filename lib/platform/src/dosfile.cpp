// DOS-style file handles over POSIX files. Linux has no text mode of its own, so the
// line-end translation happens here, through a small static buffer.
#include "platform/dosfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct DosFile {
    int fd = -1;
    int mode = DOS_BINARY;
};

DosFile files[DOS_MAX_FILES];

DosFile* lookup(int16_t handle) {
    if (handle < 1 || handle > DOS_MAX_FILES || files[handle - 1].fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    return &files[handle - 1];
}

// Writes all of bytes[0..count) or fails: a short write is retried with the rest, and a
// write that stores nothing counts as a full device.
bool write_all(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool write_text(int fd, const unsigned char* bytes, unsigned count) {
    unsigned char out[512];
    size_t used = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (used + 2 > sizeof out) {
            if (!write_all(fd, out, used)) {
                return false;
            }
            used = 0;
        }
        if (bytes[i] == '\n') {
            out[used++] = '\r';
        }
        out[used++] = bytes[i];
    }
    return write_all(fd, out, used);
}

// A free slot's index, or -1 with errno EMFILE.
int free_slot() {
    for (int slot = 0; slot < DOS_MAX_FILES; ++slot) {
        if (files[slot].fd < 0) {
            return slot;
        }
    }
    errno = EMFILE;
    return -1;
}

int16_t take_slot(int slot, int fd, int mode) {
    files[slot].fd = fd;
    files[slot].mode = mode;
    return static_cast<int16_t>(slot + 1);
}

// A write past the file-size limit is to fail (EFBIG) like one onto a full disk, not
// end the program by SIGXFSZ; a program's own choice for the signal is left alone.
void fsize_limit_as_error() {
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        ::signal(SIGXFSZ, SIG_IGN);
    }
}

}  // namespace

int16_t dos_creat(const char* path, int mode) {
    fsize_limit_as_error();
    const int slot = free_slot();
    if (slot < 0) {
        return -1;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    return take_slot(slot, fd, mode == DOS_TEXT ? DOS_TEXT : DOS_BINARY);
}

int16_t dos_open(const char* path) {
    const int slot = free_slot();
    if (slot < 0) {
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int why = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return take_slot(slot, fd, DOS_BINARY);
}

int dos_read(int16_t handle, void* bytes, unsigned count) {
    const DosFile* f = lookup(handle);
    if (f == nullptr) {
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(f->fd, bytes, count);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int dos_write(int16_t handle, const void* bytes, unsigned count) {
    const DosFile* f = lookup(handle);
    if (f == nullptr) {
        return -1;
    }
    const auto* b = static_cast<const unsigned char*>(bytes);
    const bool ok = f->mode == DOS_TEXT ? write_text(f->fd, b, count) : write_all(f->fd, b, count);
    return ok ? static_cast<int>(count) : -1;
}

int dos_close(int16_t handle) {
    DosFile* f = lookup(handle);
    if (f == nullptr) {
        return -1;
    }
    const int fd = f->fd;
    f->fd = -1;
    return ::close(fd);
}
