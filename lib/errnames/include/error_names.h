// The names of the board's error codes, shared by kxterm and kxsend.
#pragma once

extern const char* const error_names[11];

// Prints the name of error code 1..11 and a line end; any other code as its value,
// "code 0x%02x\n", since the board has no name for it.
void show_error_code(unsigned char code);
