// picload: loads a raw image file into the KX-2400's frame buffer, at the window in its
// header or moved to a given column and line.
#include <sys/stat.h>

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

static void cannot_read(void) {
    std::printf("picload: can't read %s\n", name);
    pic_fail(file);
}

// The header's window; a file too short for it is refused.
static void read_header(void) {
    unsigned char header[PIC_HEADER];
    const size_t got = std::fread(header, 1, sizeof header, file);
    if (std::ferror(file)) {
        cannot_read();
    }
    if (got < sizeof header) {
        std::printf("picload: %s is too short for its header\n", name);
        pic_fail(file);
    }
    pic_header_get(header, &win);
}

static void too_short(void) {
    std::printf("picload: %s is too short for its window\n", name);
    pic_fail(file);
}

// Every pixel the header promises must be in a file before the board is touched. A pipe
// cannot be measured ahead: it is found short when it ends before the last row.
static void check_length(void) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) {
        cannot_read();
    }
    if (S_ISREG(st.st_mode) && st.st_size - PIC_HEADER < static_cast<off_t>(width) * height) {
        too_short();
    }
}

static void read_row(void) {
    if (std::fread(row, 1, static_cast<size_t>(width), file) == static_cast<size_t>(width)) {
        return;
    }
    if (std::ferror(file)) {
        cannot_read();
    }
    too_short();
}

static const char help[] =
    "usage: picload filename [ x1 y1 ]\n"
    "\n"
    "Loads a raw image file into the KX-2400's frame buffer: at the window in its header,\n"
    "or with its first column at column x1 and its first row at the line that y1 selects\n"
    "(y counts lines from the top). Exit status 1 after a completed load.\n"
    "\n"
    "  -a                  accepted first and ignored, with a notice\n";

int main(int argc, char** argv) {
    cli_options(argc, argv, "picload", help);
    std::printf("PICLOAD ver 01.30\n");
    --argc;
    ++argv;
    pic_drop_a(&argc, &argv, "-a option not used on this version\n");
    kx_init();
    if (argc != 1 && argc != 3) {
        std::printf("usage: picload filename [ x1 y1 ]\n");
        std::exit(-1);
    }
    int at[2] = {0, 0};
    pic_coords("picload", argv + 1, argc - 1, at);
    name = argv[0];
    file = std::fopen(name, "rb");
    if (file == nullptr) {
        std::printf("picload: can't find %s\n", name);
        std::exit(-1);
    }
    read_header();
    width = win.x2 - win.x1 + 1;
    height = win.y2 - win.y1 + 1;
    pic_query("picload", &res, file);
    if (argc == 3) {
        pic_move(&win, &res, at[0], at[1]);
    }
    if (!chk_win(&win, &res)) {
        pic_badwin("picload", &win, file);
    }
    check_length();
    fb_open(win.x1, win.y2);
    for (int r = 0; r < height; ++r) {
        read_row();
        for (int i = 0; i < width; ++i) {
            pokeb(fb_ptr + static_cast<uint32_t>(i), row[i]);
        }
        fb_next();
    }
    std::fclose(file);
    return 1;
}
