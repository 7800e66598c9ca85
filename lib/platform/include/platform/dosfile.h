// DOS-style file handles: a small table of open files. Files are written in text mode
// (every line feed stored as carriage return and line feed) or in binary mode (bytes
// unchanged), and read byte for byte, as command files must reach the board.
// A handle is never 0, which the command library reserves for the board.
#pragma once

#include <cstdint>

enum { DOS_TEXT = 0, DOS_BINARY = 1 };

// The most files open at once.
enum { DOS_MAX_FILES = 8 };

// Opens path write-only, created if missing (mode 0666 before the umask) and emptied if
// present. Returns a handle from 1 to DOS_MAX_FILES, or -1 with errno set.
int16_t dos_creat(const char* path, int mode);

// Opens path read-only, its bytes to be read unchanged. A folder cannot be opened (errno
// EISDIR), as on DOS, rather than failing at its first read. Returns a handle from 1 to
// DOS_MAX_FILES, or -1 with errno set.
int16_t dos_open(const char* path);

// Reads up to count bytes: the number read, 0 at the end of the file, -1 with errno set
// on an error.
int dos_read(int16_t handle, void* bytes, unsigned count);

// Writes count bytes; in text mode each line feed among them goes out as CR LF.
// Returns count when every byte was stored, else -1 with errno set (a device that takes
// no more bytes gives ENOSPC, the file-size limit EFBIG: dos_creat sets SIGXFSZ to be
// ignored when it is at its default, so that the limit fails a write instead of ending
// the program). The bytes stored before a failure stay in the file.
int dos_write(int16_t handle, const void* bytes, unsigned count);

// Closes the handle. Returns 0, or -1 with errno set.
int dos_close(int16_t handle);
