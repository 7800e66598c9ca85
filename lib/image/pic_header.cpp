// The raw image file's header: the window's four corners as signed 16-bit words.
#include "pic.h"

void pic_header_put(unsigned char bytes[PIC_HEADER], const pic_window* w) {
    const int words[4] = {w->x1, w->y1, w->x2, w->y2};
    for (int i = 0; i < 4; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>((words[i] >> 8) & 0xFF);
    }
}

void pic_header_get(const unsigned char bytes[PIC_HEADER], pic_window* w) {
    int words[4];
    for (int i = 0; i < 4; ++i) {
        words[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    w->x1 = words[0];
    w->y1 = words[1];
    w->x2 = words[2];
    w->y2 = words[3];
}
