// hello-board: finds the KX-2400, clears its frame buffer and draws a few figures, then
// waits until the board has carried everything out and shows what it refused.
#include <cstdio>

#include "kx.h"
#include "kxcmd.h"

int main() {
    kxsink(0);  // the board: finds and checks it, or ends the program with one line

    // Reports from now on only: drop what an earlier program left in the error FIFO.
    unsigned char errors[256];
    kx_err(0);
    kx_gerr(errors, sizeof errors);
    kx_err(1);

    kxca();    // the ASCII form, whatever the last program left
    kxrf();    // window -320..319 by -240..239, origin in the middle
    kxdi(0);   // the high-resolution display
    kxcls(0);  // the whole frame buffer black
    kxpf(1);   // filled figures

    kxc(224);  // red (colours are rrrgggbb in lookup table 0)
    kxm(-150.0, 0.0);
    kxci(70.0);

    kxc(24);  // green
    kxm(40.0, -60.0);
    kxrr(160.0, 120.0);

    kxpf(0);
    kxc(255);  // white
    kxm(0.0, 0.0);
    kxci(230.0);

    kxtj(2, 2);
    kxts(24.0);
    kxm(0.0, 180.0);
    kxt("Hello, board");

    // The board takes its commands at its own pace: wait until it has taken them all,
    // then print its error codes, if any.
    while (!kx_empty()) {
    }
    const int16_t n = kx_gerr(errors, sizeof errors);
    for (int16_t i = 0; i < n; ++i) {
        std::printf("hello-board: the board refused a command (error %d)\n", errors[i]);
    }
    return n == 0 ? 0 : 1;
}
