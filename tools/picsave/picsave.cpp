// picsave: saves a window of the KX-2400's frame buffer into a raw image file: the
// board's default window, or the rectangle given on the command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "kx.h"
#include "pic.h"
#include "platform/farmem.h"

static unsigned char row[ROW_BUFFER_BYTES];

static void cannot_write(const pic_args* a) {
    std::printf("picsave: can't write %s\n", a->name);
    pic_fail(a->file);
}

static void put_header(const pic_args* a, const pic_window* win) {
    unsigned char header[PIC_HEADER];
    pic_header_put(header, win);
    if (std::fwrite(header, 1, sizeof header, a->file) != sizeof header) {
        cannot_write(a);
    }
}

static const char help[] =
    "usage: picsave filename [x1 y1 x2 y2]\n"
    "\n"
    "Saves a window of the KX-2400's frame buffer into a raw image file: the board's\n"
    "default window, or columns x1 to x2 of the lines that y1 to y2 select (y counts lines\n"
    "from the top). Exit status 1 after a completed save.\n"
    "\n"
    "  -a                  accepted first and ignored, with a notice\n";

static const pic_start start = {"picsave",
                                "PICSAVE ver 01.30\n",
                                "-a options not used on this version\n",
                                "usage: picsave filename [x1 y1 x2 y2]\n",
                                4,
                                "wb",
                                "can't create"};

int main(int argc, char** argv) {
    cli_options(argc, argv, "picsave", help);
    // A write past the file-size limit fails (EFBIG) and is reported like a full disk,
    // instead of ending the program by SIGXFSZ with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
    pic_args a{};
    pic_begin(&start, argc, argv, &a);
    res_reply res{};
    pic_query("picsave", &res, a.file);
    pic_window win{0, res.fb_h - res.def_h, res.def_w - 1, res.fb_h - 1};
    if (a.given == 4) {
        win.x1 = a.at[0];
        win.y2 = cl_line(&res, a.at[1]);
        win.x2 = a.at[2];
        win.y1 = cl_line(&res, a.at[3]);
    }
    const int width = win.x2 - win.x1 + 1;
    const int height = win.y2 - win.y1 + 1;
    if (!chk_win(&win, &res)) {
        pic_badwin("picsave", &win, a.file);
    }
    put_header(&a, &win);
    fb_open(win.x1, win.y2);
    for (int r = 0; r < height; ++r) {
        for (int i = 0; i < width; ++i) {
            row[i] = peekb(fb_ptr + static_cast<uint32_t>(i));
        }
        fb_next();
        if (std::fwrite(row, 1, static_cast<size_t>(width), a.file) != static_cast<size_t>(width)) {
            cannot_write(&a);
        }
    }
    // Buffered bytes reach the file here: a full disk may show only now.
    const int closed = std::fclose(a.file);
    a.file = nullptr;
    if (closed != 0) {
        cannot_write(&a);
    }
    return 1;
}
