// The start, the command-line steps and the failure lines picload and picsave share.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kx.h"
#include "pic.h"

// Changes the caller's own count and pointer, which must already be past the program name, so that
// the file name becomes argument 0 after the drop.
void pic_drop_a(int* argc, char*** argv, const char* notice) {
    if (*argc > 0 && std::strcmp((*argv)[0], "-a") == 0) {
        std::printf("%s", notice);
        --*argc;
        ++*argv;
    }
}

void pic_coords(const char* program, char** args, int count, int* values) {
    for (int i = 0; i < count; ++i) {
        if (!cl_num(args[i], &values[i])) {
            std::printf("%s: coordinate %s out of range\n", program, args[i]);
            std::exit(-1);
        }
    }
}

void pic_fail(FILE* file) {
    if (file != nullptr) {
        std::fclose(file);
    }
    std::exit(-1);
}

void pic_query(const char* program, res_reply* r, FILE* file) {
    if (!get_res(r)) {
        std::printf("%s: can't communicate with board\n", program);
        pic_fail(file);
    }
    // The reply's fields are filled in only when get_res succeeds, so this check has to come
    // second.
    if (!chk_res(r)) {
        std::printf("%s: the board's resolution reply is impossible: %dx%d pixels, %d bits each\n",
                    program, r->fb_w, r->fb_h, r->word4);
        pic_fail(file);
    }
}

void pic_badwin(const char* program, const pic_window* w, FILE* file) {
    std::printf("x1 =%d x2 =%d y1 =%d y2 =%d \n", w->x1, w->x2, w->y1, w->y2);
    std::printf("%s: invalid window specification\n", program);
    pic_fail(file);
}

void pic_begin(const pic_start* s, int argc, char** argv, pic_args* out) {
    std::printf("%s", s->banner);
    --argc;
    ++argv;
    pic_drop_a(&argc, &argv, s->a_notice);
    kx_init();
    // Counted after the drop: with coordinates = 2, only 1 or 3 arguments pass, and given becomes
    // 0 or 2. No more than 4 fit in at.
    if (argc != 1 && argc != 1 + s->coordinates) {
        std::printf("%s", s->usage);
        std::exit(-1);
    }
    out->given = argc - 1;
    // Coordinates are read before the file is opened, so one out of range ends the program before
    // a writing mode could create or empty the file.
    pic_coords(s->program, argv + 1, out->given, out->at);
    out->name = argv[0];
    out->file = std::fopen(out->name, s->mode);
    if (out->file == nullptr) {
        std::printf("%s: %s %s\n", s->program, s->cannot_open, out->name);
        std::exit(-1);
    }
}
