// What picload and picsave share: the raw image file's window, the board's resolution
// reply and the query that fetches it, the window check, the command-line numbers, and
// row access to the board's frame buffer.
//
// Window arithmetic is done in int, so that nothing wraps: a window whose numbers do not
// fit 16 bits lies outside every frame buffer and is refused by chk_win like any other,
// showing its true coordinates. Every window chk_win accepts fits the file's 16-bit
// header fields.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kx_regs.h"

// The size of each program's row buffer, which holds one pixel row.
constexpr int ROW_BUFFER_BYTES = 2048;

// What any board can have. The pixel window ends where the registers begin, so no frame
// buffer is wider; the frame row register holds line * 8 in 16 bits, so none is taller.
constexpr int FB_COLUMNS_MAX = KX_PIXEL_WINDOW_END;
constexpr int FB_LINES_MAX = 0x10000 >> KX_FRAME_ROW_SHIFT;
constexpr int FB_BITS = 8;  // one byte a pixel
// So every window of a frame buffer that chk_res accepts fits the row buffer.
static_assert(FB_COLUMNS_MAX <= ROW_BUFFER_BYTES);

// The resolution reply: six signed words, low byte first.
struct res_reply {
    int16_t def_w;  // default window: columns
    int16_t def_h;  // default window: lines
    int16_t fb_w;   // frame buffer: columns
    int16_t fb_h;   // frame buffer: lines; also the origin of command-line y values
    int16_t word4;  // bits per pixel
    int16_t word5;  // the board's own; not used
};

// Columns x1..x2 and lines y1..y2 of the frame buffer, both inclusive.
struct pic_window {
    int x1;
    int y1;
    int x2;
    int y2;
};

// The raw image file's header: x1, y1, x2 and y2 in this order, each a signed 16-bit
// word, low byte first. The pixel rows follow it.
enum { PIC_HEADER = 8 };
// Encodes the window's corners; every window chk_win accepts fits the 16-bit fields.
void pic_header_put(unsigned char bytes[PIC_HEADER], const pic_window* w);
// Decodes a header into a window.
void pic_header_get(const unsigned char bytes[PIC_HEADER], pic_window* w);

// The board's address window with column x1 at its offset; column x1 + i is at
// fb_ptr + i. Set by fb_open.
extern uint32_t fb_ptr;

// Pause after the given number of reads of the reply, before the next. Tests replace it
// to play a board that answers in pieces; the programs keep the default, which waits
// until bytes come or n ms (at most 20) have passed.
extern void (*res_pause)(int16_t reads);

// Drops whatever waits in the readback FIFO, sends the resolution query and collects
// the 12-byte reply into r: 1 when it all arrived within 30 reads, else 0.
int16_t get_res(res_reply* r);
// 1 when the reply describes a frame buffer a board can have: 1 to FB_COLUMNS_MAX
// columns, 1 to FB_LINES_MAX lines, FB_BITS bits a pixel. Else 0: rows outside the pixel
// window would be read or written. Prints nothing.
int16_t chk_res(const res_reply* r);
// 1 when the window lies inside the frame buffer the reply describes and fits the row
// buffer, else 0. Prints nothing. (After chk_res every such window fits the row buffer;
// the width check holds for a reply that was not checked.)
int16_t chk_win(const pic_window* w, const res_reply* r);
// Puts the board into row access, selects line y2 and points fb_ptr at column x1.
void fb_open(int x1, int y2);
// Selects the next lower line.
void fb_next(void);

// A command-line number: blanks and tabs, an optional sign, decimal digits up to the
// first other character (none: 0). 1 and the value when it fits 16 bits, else 0.
int16_t cl_num(const char* text, int* value);
// The frame-buffer line that a command-line y selects: y counts down from the top line.
int cl_line(const res_reply* r, int y);
// Moves the window, its size kept, so that its first column is x and its first row the
// line that the command-line y selects.
void pic_move(pic_window* w, const res_reply* r, int x, int y);

// What a program's start differs in: its name in failure lines, its banner, the notice
// for a dropped "-a", its usage line, how many coordinates may follow the file name
// (besides none), the file's fopen mode and the failure words before its name.
struct pic_start {
    const char* program;
    const char* banner;
    const char* a_notice;
    const char* usage;
    int coordinates;
    const char* mode;
    const char* cannot_open;
};
// What the command line gave: the file, opened, and its name; how many coordinates
// (0 or pic_start's count) and their values.
struct pic_args {
    const char* name;
    FILE* file;
    int given;
    int at[4];  // at most 4 coordinates
};
// The start both programs make after cli_options: the banner; a first "-a" dropped with
// its notice; kx_init; the argument count (else the usage line); the coordinates; the
// file opened. A failure is its line and exit status -1.
void pic_begin(const pic_start* s, int argc, char** argv, pic_args* out);

// The command-line steps of that start. A first argument "-a" is dropped after the
// notice is printed.
void pic_drop_a(int* argc, char*** argv, const char* notice);
// Reads count coordinates; one outside 16 bits ends the program with a line naming it.
void pic_coords(const char* program, char** args, int count, int* values);
// Ends the program with exit status -1, closing the file first if one is open.
[[noreturn]] void pic_fail(FILE* file);
// The query's failures, reported and ended on: no reply, or one no board can give.
void pic_query(const char* program, res_reply* r, FILE* file);
// Reports a rejected window (its coordinates, then the program's line) and ends.
[[noreturn]] void pic_badwin(const char* program, const pic_window* w, FILE* file);
