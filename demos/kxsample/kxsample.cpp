// kxsample: the command library's sample drawing, sent to the board or written to a
// command file, in the hex form or the ASCII form the user chooses.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "kxcmd.h"
#include "platform/console.h"
#include "platform/dosfile.h"

static char filename[PATH_MAX];
static int16_t handle;

static void end_of_input(void) {
    std::printf("\nkxsample: end of input\n");
    std::exit(-1);
}

// One key, upper case. An extended key (a 0 and its scan code) counts as one key that
// answers nothing, as does Escape.
static int answer(const char* prompt) {
    std::printf("%s", prompt);
    std::fflush(stdout);
    const int key = con_getch();
    if (key == CON_EOF) {
        end_of_input();
    }
    if (key == 0) {
        if (con_getch() == CON_EOF) {
            end_of_input();
        }
        return 0;
    }
    return std::toupper(key);
}

// Asks for file names until one can be created; it becomes the output sink.
static void open_output(int mode) {
    for (;;) {
        std::printf("\n\n Enter filename : ");
        std::fflush(stdout);
        const int n = con_getword(filename, sizeof filename);
        if (n == CON_EOF) {
            end_of_input();
        }
        if (n == CON_TOOLONG) {
            std::printf("\nfile name too long: at most %d characters",
                        static_cast<int>(sizeof filename) - 1);
            continue;
        }
        handle = dos_creat(filename, mode);
        if (handle > 0) {
            kxsink(handle);
            return;
        }
        std::printf("\ncannot open file %s", filename);
    }
}

static void drawing(void) {
    kxdi(0);
    kxrf();
    kxexp(1);
    kxf(24);
    kxtj(2, 2);
    kxts(20.0);
    kxm(0.0, 200.0);
    kxt("KX-1200 Library sample program");
    kxm(0.0, 0.0);
    kxci(10.0);
    for (int16_t v = 20; v < 200; v += 20) {
        kxm(0.0, 0.0);
        kxc(255);
        kxci(v);
        kxc(v);
        kxmr(v - 1.0, 0.0);
        kxa();
    }
    kxw(300);
    kxdi(1);
}

static const char help[] =
    "usage: kxsample\n"
    "\n"
    "The command library's sample drawing, a title and nine circles. It asks where the\n"
    "commands go (F a file, B the board) and in which form (H hex, A ASCII), and for a\n"
    "file its name; a file needs no board.\n"
    "\n";

int main(int argc, char** argv) {
    cli_options(argc, argv, "kxsample", help);
    con_every_key(1);  // every key press answers once, Escape and unknown keys included
    int output;
    do {
        output = answer("\n Output to file or board (F or B) ? ");
    } while (output != 'F' && output != 'B');
    int format;
    do {
        format = answer("\n Command format hex or ascii (H or A) ? ");
    } while (format != 'A' && format != 'H');

    if (output == 'B') {
        kxsink(0);
    } else {
        open_output(format == 'A' ? DOS_TEXT : DOS_BINARY);
    }
    if (format == 'A') {
        kxca();
    } else {
        kxcx();
    }
    drawing();
    if (output == 'F' && dos_close(handle) != 0) {
        std::printf("\nkxsample: cannot close %s: %s\n", filename, std::strerror(errno));
        return -1;
    }
    return 0;
}
