// kxchart: a chart of the board's 256 colour indices, then the six lookup tables one
// key press at a time, named in the title line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "kx.h"
#include "kxcmd.h"
#include "platform/console.h"

static const char* const luts[6] = {"lut 0", "lut 1", "lut 2", "lut 3", "lut 4", "lut 5"};
static char label[8];

// Waits for one key and discards it; an extended key (a 0 and its scan code) is one key.
static void wait_key(void) {
    int key = con_getch();
    if (key == 0) {
        key = con_getch();
    }
    if (key == CON_EOF) {
        std::printf("kxchart: end of input\n");
        std::exit(-1);
    }
}

static void setup(void) {
    kxcx();
    kxrf();
    kxexp(1);
    kxwi(0.0, 639.0, 0.0, 479.0);
    kxcls(0);
    kxdi(0);
    kxli(0);
    kxc(24);
    kxts(16.0);
    kxm(0.0, 0.0);
    kxt("Hit <RETURN>");
    kxpf(1);
}

// Column by column, row by row within a column: cells 0, 16, ..., 240, 1, 17, ...
static void chart(void) {
    kxts(8.0);
    kxtj(2, 2);
    for (int16_t c = 0; c < 16; ++c) {
        for (int16_t r = 0; r < 16; ++r) {
            const int16_t index = static_cast<int16_t>(16 * r + c);
            kxlf(0);
            kxc(index);
            kxm(40.0 * c, 25.0 * r + 40.0);
            kxrr(39.0, 24.0);
            kxlf(1);
            kxmr(20.0, 12.0);
            std::snprintf(label, sizeof label, "%d", index);
            kxt(label);
        }
    }
}

static void title_strip(void) {
    kxts(16.0);
    kxlf(0);
    kxvwp(0, 639, 456, 479);
    kxwi(0.0, 639.0, 456.0, 479.0);
}

static const char help[] =
    "usage: kxchart [-a]\n"
    "\n"
    "Draws the KX-2400's 256 colour indices as a chart, then shows its lookup tables 0 to\n"
    "5, one for each key pressed.\n"
    "\n"
    "  -a                  accepted and ignored, with a notice\n";

int main(int argc, char** argv) {
    cli_options(argc, argv, "kxchart", help);
    if (argc > 1 && std::strcmp(argv[1], "-a") == 0) {
        std::printf("-a option not used on this version\n");
        std::fflush(stdout);
    }
    con_every_key(1);  // whatever key is pressed, Escape included, is the next step
    kx_init();
    setup();
    chart();
    title_strip();
    for (int16_t n = 0; n < 6; ++n) {
        kxf(0);
        kxtj(1, 1);
        kxm(0.0, 456.0);
        kxc(24);
        kxt("KX chart");
        kxtj(2, 1);
        kxm(320.0, 456.0);
        kxt(luts[n]);
        kxli(n);
        wait_key();
    }
    kxdi(1);
    kxli(0);
    kxrf();
    kxca();
    return 0;
}
