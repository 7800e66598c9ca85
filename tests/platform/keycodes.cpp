// Test helper: prints every key code the console layer delivers, one a line, until
// Ctrl-D (then "end") or the end of the input ("EOF"). With "--break" Ctrl-C is a key;
// without it Ctrl-C ends the program as the terminal's interrupt does. With "--every"
// every key press is a key (con_every_key). Ctrl-R puts the terminal back with
// con_restore and ends at once with status 3, skipping the exit handlers, as a program
// ends whose board went away. Ctrl-W prints "word?", waits until more is typed without
// reading it, and then reads one word with con_getword: the word typed ahead of the read.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const rlimit no_core{0, 0};  // the tests end it with signals that would dump one
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--break") == 0) {
            con_break(1);
        } else if (std::strcmp(argv[i], "--every") == 0) {
            con_every_key(1);
        }
    }
    std::printf("ready\n");
    for (;;) {
        while (!con_kbhit()) {
        }
        const int c = con_getch();
        if (c == CON_EOF) {
            std::printf("EOF\n");
            return 0;
        }
        if (c == 18) {
            con_restore();
            std::printf("restored\n");
            ::_exit(3);
        }
        if (c == 4) {
            std::printf("end\n");
            return 0;
        }
        if (c == 23) {
            std::printf("word?\n");
            pollfd in{0, POLLIN, 0};
            while (::poll(&in, 1, -1) != 1) {
            }
            char word[64];
            const int n = con_getword(word, sizeof word);
            std::printf("word %s (%d)\n", n > 0 ? word : "", n);
            continue;
        }
        std::printf("%d\n", c);
    }
}
