// A test-only program: finds the board and sends everything on its standard input into
// the command FIFO, in order, through kx_buff.
#include <unistd.h>

#include "kx.h"

static char chunk[16384];

int main() {
    kx_init();
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            return n == 0 ? 0 : 1;
        }
        kx_buff(chunk, static_cast<uint16_t>(n));
    }
}
