// picload: loads a raw image file into the KX-2400's frame buffer, at the window in its
// header or moved to a given column and line.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "kx.h"
#include "pic.h"
#include "platform/farmem.h"

static unsigned char row[ROW_BUFFER_BYTES];

// The load under way: the file, the board's resolution and the window the header gives,
// moved where the command line says.
struct load {
    pic_args args;
    res_reply res;
    pic_window win;
    int width;
    int height;
};

static void cannot_read(const load* l) {
    std::printf("picload: can't read %s\n", l->args.name);
    pic_fail(l->args.file);
}

// The header's window; a file too short for it is refused.
static void read_header(load* l) {
    unsigned char header[PIC_HEADER];
    const size_t got = std::fread(header, 1, sizeof header, l->args.file);
    if (std::ferror(l->args.file)) {
        cannot_read(l);
    }
    if (got < sizeof header) {
        std::printf("picload: %s is too short for its header\n", l->args.name);
        pic_fail(l->args.file);
    }
    pic_header_get(header, &l->win);
}

static void too_short(const load* l) {
    std::printf("picload: %s is too short for its window\n", l->args.name);
    pic_fail(l->args.file);
}

// Every pixel the header promises must be in a file before the board is touched. A pipe
// cannot be measured ahead: it is found short when it ends before the last row.
static void check_length(const load* l) {
    struct stat st {};
    if (::fstat(::fileno(l->args.file), &st) != 0) {
        cannot_read(l);
    }
    if (S_ISREG(st.st_mode) && st.st_size - PIC_HEADER < static_cast<off_t>(l->width) * l->height) {
        too_short(l);
    }
}

static void read_row(const load* l) {
    const size_t width = static_cast<size_t>(l->width);
    if (std::fread(row, 1, width, l->args.file) == width) {
        return;
    }
    if (std::ferror(l->args.file)) {
        cannot_read(l);
    }
    too_short(l);
}

static const char help[] =
    "usage: picload filename [ x1 y1 ]\n"
    "\n"
    "Loads a raw image file into the KX-2400's frame buffer: at the window in its header,\n"
    "or with its first column at column x1 and its first row at the line that y1 selects\n"
    "(y counts lines from the top). Exit status 1 after a completed load.\n"
    "\n"
    "  -a                  accepted first and ignored, with a notice\n";

static const pic_start start = {"picload",
                                "PICLOAD ver 01.30\n",
                                "-a option not used on this version\n",
                                "usage: picload filename [ x1 y1 ]\n",
                                2,
                                "rb",
                                "can't find"};

int main(int argc, char** argv) {
    cli_options(argc, argv, "picload", help);
    load l{};
    pic_begin(&start, argc, argv, &l.args);
    read_header(&l);
    l.width = l.win.x2 - l.win.x1 + 1;
    l.height = l.win.y2 - l.win.y1 + 1;
    pic_query("picload", &l.res, l.args.file);
    if (l.args.given == 2) {
        pic_move(&l.win, &l.res, l.args.at[0], l.args.at[1]);
    }
    if (!chk_win(&l.win, &l.res)) {
        pic_badwin("picload", &l.win, l.args.file);
    }
    check_length(&l);
    fb_open(l.win.x1, l.win.y2);
    for (int r = 0; r < l.height; ++r) {
        read_row(&l);
        for (int i = 0; i < l.width; ++i) {
            pokeb(fb_ptr + static_cast<uint32_t>(i), row[i]);
        }
        fb_next();
    }
    std::fclose(l.args.file);
    return 1;
}
