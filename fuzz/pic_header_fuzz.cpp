// picload's reading of a raw image file's header against a resolution reply, as picload
// does it: the header's window, the reply's check, optionally the window moved to a
// column and line of the command line, the window's check. Input: 8 header bytes, 12
// reply bytes, and optionally 4 more (x1 and y1 as 16-bit words) for the move.
//
// Whatever the bytes, a window that passes both checks must lie where the row copy can
// reach it: every pixel column inside the pixel window (never a register), every row
// inside the row buffer, every line the frame row register can select and that the
// reply says exists. And the header reads back as it was written.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pic.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

int16_t word(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PIC_HEADER + 12) {
        return 0;
    }
    pic_window win{};
    pic_header_get(data, &win);
    unsigned char again[PIC_HEADER];
    pic_header_put(again, &win);
    check(std::memcmp(again, data, PIC_HEADER) == 0);

    const uint8_t* reply = data + PIC_HEADER;
    const res_reply res{word(reply),     word(reply + 2), word(reply + 4),
                        word(reply + 6), word(reply + 8), word(reply + 10)};
    if (!chk_res(&res)) {
        return 0;
    }
    const int width = win.x2 - win.x1 + 1;
    const int height = win.y2 - win.y1 + 1;
    if (size >= PIC_HEADER + 12 + 4) {
        // The command line's numbers fit 16 bits (pic_coords refuses others).
        const uint8_t* at = data + PIC_HEADER + 12;
        pic_move(&win, &res, word(at), word(at + 2));
    }
    if (!chk_win(&win, &res)) {
        return 0;
    }
    check(width >= 1 && width <= ROW_BUFFER_BYTES);
    check(height >= 1 && height <= res.fb_h);
    check(win.x1 >= 0 && win.x2 < res.fb_w && res.fb_w <= FB_COLUMNS_MAX);
    check(win.x1 + width <= KX_CMD_WP);  // the last pixel offset is below the registers
    check(win.y1 >= 0 && win.y2 < res.fb_h && res.fb_h <= FB_LINES_MAX);
    // The first line selected and every step down fit the 16-bit frame row register.
    check((win.y2 << KX_FRAME_ROW_SHIFT) <= 0xFFFF);
    check(win.y2 - (height - 1) == win.y1);
    // The window as picsave would write it back reads back the same.
    pic_header_put(again, &win);
    pic_window back{};
    pic_header_get(again, &back);
    check(back.x1 == win.x1 && back.y1 == win.y1 && back.x2 == win.x2 && back.y2 == win.y2);
    return 0;
}
