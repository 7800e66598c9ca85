// Report polling: the board's error reports and readback bytes, shown as they arrive.
// A text or a readback burst ends after a quiet period counted in polls.
#include <cstdio>

#include "error_names.h"
#include "kx.h"
#include "kxterm.h"

int16_t rpt_mode;

enum { IDLE_PASSES = 500, QUIET_POLLS = 1000 };

// 500 passes over both report FIFOs; 1 when anything was printed.
int16_t idle(void) {
    int16_t printed = 0;
    for (int pass = 0; pass < IDLE_PASSES; ++pass) {
        if (rpt_errs() != 0) {
            printed = 1;
        }
        if (rpt_rback() != 0) {
            printed = 1;
        }
    }
    return printed;
}

// One error report: a code shown by name, or a text shown until the FIFO stays quiet.
int16_t rpt_errs(void) {
    unsigned char c = 0;
    if (kx_gerr(&c, 1) == 0) {
        return 0;
    }
    std::printf("Error: ");
    if (c < 32 || c > 127) {
        show_error_code(c);
        return 1;
    }
    std::printf("%c", c);
    for (int quiet = 0; quiet < QUIET_POLLS; ++quiet) {
        if (kx_gerr(&c, 1) != 0) {
            quiet = 0;
            std::printf("%c", c);
            if (c == 13) {
                std::printf("\n");
            }
        }
    }
    return 1;
}

static void show_rback(unsigned char c) {
    if (rpt_mode != 0) {
        if (c < 16) {
            std::printf("0");
        }
        std::printf("%x ", static_cast<unsigned int>(c));
    } else {
        std::printf("%c", c);
        if (c == 13) {
            std::printf("\n");
        }
    }
}

// One readback burst, under one heading, until the FIFO stays quiet.
int16_t rpt_rback(void) {
    unsigned char c = 0;
    if (kx_get(&c, 1) == 0) {
        return 0;
    }
    std::printf("Readback: ");
    show_rback(c);
    for (int quiet = 0; quiet < QUIET_POLLS; ++quiet) {
        if (kx_get(&c, 1) != 0) {
            quiet = 0;
            show_rback(c);
        }
    }
    return 1;
}
