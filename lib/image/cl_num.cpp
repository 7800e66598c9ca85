// Numbers typed on the command line, and what a command-line y means.
#include "pic.h"

int16_t cl_num(const char* text, int* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // Counted past the 16-bit range only far enough to tell that it is out of it.
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n <= 32768) {
            n = n * 10 + (*p - '0');
        }
    }
    if (negative) {
        n = -n;
    }
    if (n < INT16_MIN || n > INT16_MAX) {
        return 0;
    }
    *value = static_cast<int>(n);
    return 1;
}

int cl_line(const res_reply* r, int y) {
    return (r->fb_h - 1) - y;
}

void pic_move(pic_window* w, const res_reply* r, int x, int y) {
    const int width = w->x2 - w->x1 + 1;
    const int height = w->y2 - w->y1 + 1;
    w->x1 = x;
    w->y2 = cl_line(r, y);
    w->x2 = w->x1 + width - 1;
    w->y1 = w->y2 - height + 1;
}
