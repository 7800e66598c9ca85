// The resolution reply checked against what any board can have.
#include "pic.h"

int16_t chk_res(const res_reply* r) {
    if (r->fb_w < 1 || r->fb_w > FB_COLUMNS_MAX) {
        return 0;
    }
    if (r->fb_h < 1 || r->fb_h > FB_LINES_MAX) {
        return 0;
    }
    return r->word4 == FB_BITS ? 1 : 0;
}
