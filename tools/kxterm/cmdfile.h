// Command files, read byte for byte as the board is to receive them.
#pragma once

// Opens a command file read-only. Returns its handle, or -1 when it cannot be read; a
// directory cannot, as on DOS, rather than failing silently at its first read.
int cmdfile_open(const char* name);

// Reads up to count bytes: the number read, 0 at the end of the file, -1 on an error.
int cmdfile_read(int fd, char* bytes, unsigned count);

void cmdfile_close(int fd);
