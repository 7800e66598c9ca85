// The window check both programs make before they touch the frame buffer.
#include "pic.h"

int16_t chk_win(const pic_window* w, const res_reply* r) {
    if (w->x1 > w->x2 || w->y1 > w->y2) {
        return 0;
    }
    if (w->x2 > r->fb_w - 1 || w->y2 > r->fb_h - 1) {
        return 0;
    }
    if (w->x1 < 0 || w->y1 < 0) {
        return 0;
    }
    // A frame buffer wider than the row buffer, which chk_res refuses: the row must still
    // fit it.
    if (w->x2 - w->x1 + 1 > ROW_BUFFER_BYTES) {
        return 0;
    }
    return 1;
}
