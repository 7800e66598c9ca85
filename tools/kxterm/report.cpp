// Report polling: the board's error reports and readback bytes, shown as they arrive.
// A text or a readback burst ends after a quiet period counted in polls.
#include <time.h>

#include <cstdio>

#include "error_names.h"
#include "kx.h"
#include "kxterm.h"

int16_t rpt_mode;

enum { IDLE_PASSES = 500, QUIET_POLLS = 1000 };
// After the input has ended: the board has been quiet once this many naps of NAP_MS in a
// row found nothing to show.
enum { NAP_MS = 2, QUIET_NAPS = 100 };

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

// A pass of idle; when it showed nothing, a nap (the board takes a while to answer).
static int16_t idle_or_nap(void) {
    if (idle() != 0) {
        return 1;
    }
    const struct timespec nap = {0, NAP_MS * 1000000L};
    ::nanosleep(&nap, nullptr);
    return 0;
}

// Once the input has ended: waits until the board has taken every byte it was sent (as
// long as that takes, like any wait for the board), showing its reports and replies,
// then shows those that follow until the board has been quiet for about 200 ms.
void last_reports(void) {
    while (kx_empty() == 0) {
        idle_or_nap();
    }
    for (int quiet = 0; quiet < QUIET_NAPS;) {
        quiet = idle_or_nap() != 0 ? 0 : quiet + 1;
    }
}

// One error report: a code shown by name, or a text shown until the FIFO stays quiet. A
// control byte right behind a text's ending ESC E is a code report of its own: the board
// holds a code behind a text until the FIFO has stayed empty a while, but kxterm kept
// from running that long finds both at once.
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
    int16_t ended = 0;  // the text's ESC E has come
    unsigned char last = c;
    for (int quiet = 0; quiet < QUIET_POLLS; ++quiet) {
        if (kx_gerr(&c, 1) != 0) {
            if (ended != 0 && (c < 32 || c > 127)) {
                std::printf("Error: ");
                show_error_code(c);
                return 1;
            }
            quiet = 0;
            std::printf("%c", c);
            if (c == 13) {
                std::printf("\n");
            }
            ended = last == 27 && c == 'E' ? 1 : 0;
            last = c;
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
