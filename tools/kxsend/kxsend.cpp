// kxsend: sends command files to the KX-2400 unchanged, in command-line order; with
// "-e" it shows the errors the board reports and waits until the board has taken all.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "error_names.h"
#include "kx.h"
#include "kx_regs.h"
#include "platform/bus_wait.h"
#include "platform/dosfile.h"
#include "platform/farmem.h"

static char work[16384];  // stale error reports at start, then each chunk of a file
static int16_t report_flag;

static void show_usage(void) {
    std::printf("usage: kxsend [-e] <files>\n");
}

// Every report waiting in the error FIFO, each under its own heading. A text ends at a
// line feed (not shown) or at the first poll that finds the FIFO empty. A control byte
// right behind a text's ending ESC E is a code report: the board holds a code behind a
// text until the FIFO has stayed empty a while, but a program kept from running that
// long finds both at once.
static int16_t report_errors(void) {
    int16_t printed = 0;
    unsigned char c = 0;
    while (kx_gerr(&c, 1) != 0) {
        printed = 1;
        std::printf("Error: ");
        if (c < 32) {
            show_error_code(c);
            continue;
        }
        std::printf("%c", c);
        int16_t ended = 0;  // the text's ESC E has come
        unsigned char last = c;
        while (kx_gerr(&c, 1) != 0) {
            if (ended != 0 && c < 32) {
                std::printf("Error: ");
                show_error_code(c);
                break;
            }
            if (c == 10) {
                break;
            }
            std::printf("%c", c);
            ended = last == 27 && c == 'E' ? 1 : 0;
            last = c;
        }
    }
    return printed;
}

// Something to do at the end of a run: a report waits, or the board has taken everything.
static int report_or_drained(uintptr_t) {
    return peekb(kx_addr + KX_ERR_WP) != peekb(kx_addr + KX_ERR_RP) || kx_empty() != 0 ? 1 : 0;
}

static int16_t send_file(int16_t fd) {
    for (;;) {
        const int n = dos_read(fd, work, sizeof work);
        if (n <= 0) {
            return static_cast<int16_t>(n);
        }
        kx_buff(work, static_cast<uint16_t>(n));
        if (report_flag != 0) {
            report_errors();
        }
    }
}

static const char help[] =
    "usage: kxsend [-e] <files>\n"
    "\n"
    "Sends the command files to the KX-2400 unchanged, in order. Exit status 0 when every\n"
    "file was sent, 1 when one could not be read.\n"
    "\n"
    "  -a                  accepted first and ignored, with a notice\n"
    "  -e                  show the errors the board reports, and wait until it has taken\n"
    "                      everything\n";

int main(int argc, char** argv) {
    cli_options(argc, argv, "kxsend", help);
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // reports show as they arrive
    std::printf("kxsend V2.1\n");
    --argc;
    ++argv;
    if (argc == 0) {
        show_usage();
        std::exit(-1);
    }
    if (std::strcmp(argv[0], "-a") == 0) {
        if (argc == 1) {
            show_usage();
            std::exit(-1);
        }
        std::printf("-a option not used on this version\n");
        --argc;
        ++argv;
    }
    if (std::strcmp(argv[0], "-e") == 0) {
        if (argc == 1) {
            show_usage();
            std::exit(-1);
        }
        report_flag = 1;
        --argc;
        ++argv;
    }
    kx_init();
    kx_err(0);
    kx_gerr(reinterpret_cast<unsigned char*>(work), sizeof work);
    if (report_flag != 0) {
        kx_err(1);
    }
    // 1 when a named file could not be read, or not to its end: not everything was sent.
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        const int16_t fd = dos_open(argv[i]);
        if (fd < 0) {
            std::printf("kxsend: cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        if (send_file(fd) < 0) {
            std::printf("kxsend: cannot read %s\n", argv[i]);
            status = 1;
        }
        dos_close(fd);
    }
    if (report_flag != 0) {
        // Until the board has taken everything, the reports shown as they come: the wait
        // sleeps while neither a report waits nor the FIFO is drained.
        for (;;) {
            report_errors();
            if (kx_empty() != 0) {
                break;
            }
            bus_wait(report_or_drained, 0, "to take everything sent");
        }
        // The board may report the last commands' errors between the final poll and the
        // test that finds the FIFO drained; one more poll shows them instead of losing them.
        report_errors();
    }
    return status;
}
