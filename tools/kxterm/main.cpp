// kxterm: an interactive monitor of the KX-2400. Typed lines go to the board as ASCII
// text or as hexadecimal bytes; the board's error reports and replies are shown while
// the user types; function keys are commands to the monitor itself.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "kx.h"
#include "kxterm.h"

const char* prompt = "kxterm>";
char buffer[16384];
int16_t com_mode;
uint32_t kxaddr;

static void banner(void) {
    std::printf("kxterm v1.1\n");
    std::printf("\n");
    std::printf("F1  - send file          F2  - addr XX000/XX400\n");
    std::printf("F3  - cold reset         F4  - warm reset\n");
    std::printf("F5  -                    F6  - \n");
    std::printf("F7  - CGA display        F8  - High-res graphics display\n");
    std::printf("F9  - ASCII/HEX input    F10 - ASCII/HEX output\n");
    std::printf("\n");
    std::printf("Exit program with ^C\n\n");
}

// A hexadecimal line: its bytes, or the caret under the token that could not be read.
static void send_hex(int16_t n) {
    const int16_t c = asctohex(buffer, n);
    if (c > 0) {
        kx_buff(buffer, static_cast<uint16_t>(c));
        return;
    }
    for (int i = static_cast<int>(std::strlen(prompt)) - c; i > 0; --i) {
        std::printf(" ");
    }
    std::printf("^ Input error\n");
}

static const char help[] =
    "usage: kxterm [-a]\n"
    "\n"
    "The KX-2400 monitor. A typed line goes to the board on Return: as ASCII text and one\n"
    "blank, or after F9 as hexadecimal bytes (two digits each, blanks between). The\n"
    "board's error reports and replies show as they arrive. F1 sends a file, F2 moves to\n"
    "the board's other address, F3 and F4 reset it, F7 and F8 select its display, F9 and\n"
    "F10 switch input and replies between ASCII and hexadecimal. Ctrl-C leaves it.\n"
    "\n"
    "  -a                  accepted and ignored, with a notice\n";

int main(int argc, char** argv) {
    cli_options(argc, argv, "kxterm", help);
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // every echo reaches the screen at once
    banner();
    if (argc > 1 && std::strcmp(argv[1], "-a") == 0) {
        std::printf("-a option not used on this version\n");
    }
    kx_init();
    kxaddr = base;
    kx_err(1);
    for (;;) {
        const int16_t n = inline_(prompt, buffer, 72, 1);
        if (n == 0) {
            if (input_ended != 0) {
                last_reports();
            }
            return 0;
        }
        if (n < 0) {
            sfkey(static_cast<int16_t>(-n));
        } else if (com_mode == 1) {
            send_hex(n);
        } else {
            kx_buff(buffer, static_cast<uint16_t>(n));
            kx_str(" ");
        }
    }
}
