// The command library's own state, shared by its modules.
#pragma once

#include <cstdint>

// Where the bytes go: 0 the board's command FIFO, else a DOS-style file handle.
extern int16_t kxout;
// The form the command encoders produce: 1 the hex form, anything else the ASCII form.
extern int16_t kxmode;
