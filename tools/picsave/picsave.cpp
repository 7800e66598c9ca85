// picsave: saves a window of the KX-2400's frame buffer into a raw image file: the
// board's default window, or the rectangle given on the command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "kx.h"
#include "pic.h"
#include "platform/farmem.h"

static unsigned char row[ROW_MAX];
static res_reply res;
static pic_window win;
static int width;
static int height;
static const char* name;
static FILE* file;

static void cannot_write(void) {
    std::printf("picsave: can't write %s\n", name);
    pic_fail(file);
}

static void put_header(void) {
    unsigned char header[PIC_HEADER];
    pic_header_put(header, &win);
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
        cannot_write();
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

int main(int argc, char** argv) {
    cli_options(argc, argv, "picsave", help);
    // A write past the file-size limit fails (EFBIG) and is reported like a full disk,
    // instead of ending the program by SIGXFSZ with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
    std::printf("PICSAVE ver 01.30\n");
    --argc;
    ++argv;
    pic_drop_a(&argc, &argv, "-a options not used on this version\n");
    kx_init();
    if (argc != 1 && argc != 5) {
        std::printf("usage: picsave filename [x1 y1 x2 y2]\n");
        std::exit(-1);
    }
    int at[4] = {0, 0, 0, 0};
    pic_coords("picsave", argv + 1, argc - 1, at);
    name = argv[0];
    file = std::fopen(name, "wb");
    if (file == nullptr) {
        std::printf("picsave: can't create %s\n", name);
        std::exit(-1);
    }
    pic_query("picsave", &res, file);
    win.x1 = 0;
    win.x2 = res.def_w - 1;
    win.y2 = res.fb_h - 1;
    win.y1 = res.fb_h - res.def_h;
    if (argc == 5) {
        win.x1 = at[0];
        win.y2 = cl_line(&res, at[1]);
        win.x2 = at[2];
        win.y1 = cl_line(&res, at[3]);
    }
    width = win.x2 - win.x1 + 1;
    height = win.y2 - win.y1 + 1;
    if (!chk_win(&win, &res)) {
        pic_badwin("picsave", &win, file);
    }
    put_header();
    fb_open(win.x1, win.y2);
    for (int r = 0; r < height; ++r) {
        for (int i = 0; i < width; ++i) {
            row[i] = peekb(fb_ptr + static_cast<uint32_t>(i));
        }
        fb_next();
        if (std::fwrite(row, 1, static_cast<size_t>(width), file) != static_cast<size_t>(width)) {
            cannot_write();
        }
    }
    // Buffered bytes reach the file here: a full disk may show only now.
    const int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0) {
        cannot_write();
    }
    return 1;
}
