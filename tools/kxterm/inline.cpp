// The line editor and its keyboard reader.
#include <cstdio>

#include "kxterm.h"
#include "platform/console.h"

enum : int16_t {
    KEY_CTRL_C = 3,
    KEY_BACKSPACE = 8,
    KEY_RETURN = 13,
    KEY_F1 = CON_EXTENDED | CON_SCAN_F1,
    KEY_F10 = CON_EXTENDED | CON_SCAN_F10,
    KEY_LEFT = CON_EXTENDED | CON_SCAN_LEFT,
};

int16_t input_ended;

// The waiting key without echo: its character code, or CON_EXTENDED | scan code for an
// extended key; 0 when none waits. The end of the input counts as Ctrl-C, so that
// the monitor ends there as a user would end it; input_ended tells the two apart.
int16_t inkey(void) {
    if (!con_kbhit()) {
        return 0;
    }
    int c = con_getch();
    if (c == CON_EOF) {
        input_ended = 1;
        return KEY_CTRL_C;
    }
    if (c != 0) {
        return static_cast<int16_t>(c);
    }
    c = con_getch();
    if (c == CON_EOF) {
        input_ended = 1;
        return KEY_CTRL_C;
    }
    return static_cast<int16_t>(CON_EXTENDED | (c & 0xFF));
}

static int16_t edit(const char* text, char* line, int16_t limit, int16_t flag) {
    if (idle()) {
        std::printf("\n");
    }
    std::printf("%s", text);
    int16_t len = 0;
    for (;;) {
        const int16_t k = inkey();
        if (con_resumed() != 0) {
            // Back from Ctrl-Z (fg): the shell has written meanwhile; the line as it was.
            std::printf("\r%s%.*s", text, static_cast<int>(len), line);
        }
        if (k == 0) {
            if (idle()) {
                std::printf("\n%s%.*s", text, static_cast<int>(len), line);
            }
        } else if (k == KEY_CTRL_C) {
            return 0;
        } else if (k == KEY_BACKSPACE || k == KEY_LEFT) {
            if (len > 0) {
                --len;
                std::printf("\b \b");
            }
        } else if (k == KEY_RETURN) {
            if (len == 0 && flag != 0) {
                std::printf("\n%s", text);
            } else {
                std::printf("\n");
                return len;
            }
        } else if (k >= KEY_F1 && k <= KEY_F10) {
            if (flag != 0) {
                for (int16_t i = 0; i < len; ++i) {
                    std::printf("\b \b");
                }
                return static_cast<int16_t>(KEY_F1 - 1 - k);
            }
        } else if (len < limit && k >= 32 && k <= 126) {
            std::printf("%c", k);
            line[len++] = static_cast<char>(k);
        }
    }
}

// Shows text and edits at most limit characters into line. Returns the length on
// Return, 0 on Ctrl-C (or on Return with nothing typed while flag is 0), minus k for
// function key Fk while flag is nonzero. The board's reports are shown while no key waits.
// Ctrl-C is the editor's key only while it edits: in every wait for the board outside
// it (a full command FIFO, a reset) Ctrl-C ends the monitor at once.
int16_t inline_(const char* text, char* line, int16_t limit, int16_t flag) {
    con_break(1);
    const int16_t n = edit(text, line, limit, flag);
    con_break(0);
    return n;
}
