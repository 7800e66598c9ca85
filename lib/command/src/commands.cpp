// The command encoders: one board command each, in the form the command mode selects.
#include "kxcmd.h"
#include "kxcmd_state.h"

namespace {

enum Kind { BYTE, FLAG, WORD };

// What an integer argument of its kind carries: a byte its low 8 bits, a flag its
// lowest bit, a word all 16.
int16_t reduce(Kind kind, int16_t v) {
    if (kind == BYTE) {
        return static_cast<int16_t>(v & 0xFF);
    }
    if (kind == FLAG) {
        return static_cast<int16_t>(v & 1);
    }
    return v;
}

// A command with n integer arguments of one kind: the opcode and the binary values, or
// the mnemonic and the decimal values separated by blanks, then a line feed.
void ints(int16_t opcode, const char* mnemonic, Kind kind, const int16_t* v, int n) {
    if (kxmode == 1) {
        kxchar(opcode);
        for (int i = 0; i < n; ++i) {
            if (kind == WORD) {
                kxhword(v[i]);
            } else {
                kxhbyte(reduce(kind, v[i]));
            }
        }
        return;
    }
    kxstr(mnemonic);
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            kxchar(' ');
        }
        kxaint(reduce(kind, v[i]));
    }
    kxchar('\n');
}

// A command with n real arguments, separated by commas in the ASCII form.
void reals(int16_t opcode, const char* mnemonic, const double* v, int n) {
    if (kxmode == 1) {
        kxchar(opcode);
        for (int i = 0; i < n; ++i) {
            kxhreal(v[i]);
        }
        return;
    }
    kxstr(mnemonic);
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            kxchar(',');
        }
        kxareal(v[i]);
    }
    kxchar('\n');
}

void byte1(int16_t opcode, const char* mnemonic, int16_t v) {
    ints(opcode, mnemonic, BYTE, &v, 1);
}

void flag1(int16_t opcode, const char* mnemonic, int16_t v) {
    ints(opcode, mnemonic, FLAG, &v, 1);
}

void real2(int16_t opcode, const char* mnemonic, double x, double y) {
    const double v[] = {x, y};
    reals(opcode, mnemonic, v, 2);
}

}  // namespace

void kxa(void) {
    if (kxmode == 1) {
        kxchar(0xC0);
        return;
    }
    kxchar('A');
    kxchar('\n');
}

void kxc(int16_t colour) {
    byte1(0x06, "C ", colour);
}

void kxca(void) {
    kxstr("CA ");
    kxchar('\n');
    kxmode = 0;
}

void kxci(double radius) {
    reals(0x38, "CI ", &radius, 1);
}

void kxcls(int16_t v) {
    byte1(0x0F, "CLS ", v);
}

void kxcx(void) {
    kxstr("CX ");
    kxmode = 1;
}

void kxdi(int16_t display) {
    flag1(0xD0, "DI ", display);
}

void kxexp(int16_t v) {
    byte1(0xB4, "exp ", v);
}

void kxf(int16_t v) {
    byte1(0x07, "F ", v);
}

void kxlf(int16_t v) {
    byte1(0xEB, "LF ", v);
}

void kxli(int16_t lut) {
    byte1(0xEC, "LI ", lut);
}

void kxm(double x, double y) {
    real2(0x10, "M ", x, y);
}

void kxmr(double x, double y) {
    real2(0x11, "MR ", x, y);
}

void kxpf(int16_t fill) {
    flag1(0xE9, "PF ", fill);
}

void kxrf(void) {
    if (kxmode == 1) {
        kxchar(0x04);
        return;
    }
    kxstr("RF\n");
}

void kxrr(double x, double y) {
    real2(0x35, "RR ", x, y);
}

void kxt(const char* text) {
    if (kxmode == 1) {
        kxchar(0x80);
        kxtstr(text);
        return;
    }
    kxstr("T ");
    kxtstr(text);
    kxchar('\n');
}

void kxtj(int16_t a, int16_t b) {
    const int16_t v[] = {a, b};
    ints(0x85, "TJ ", BYTE, v, 2);
}

void kxts(double size) {
    reals(0x81, "TS ", &size, 1);
}

void kxvwp(int16_t x1, int16_t x2, int16_t y1, int16_t y2) {
    const int16_t v[] = {x1, x2, y1, y2};
    ints(0xB2, "VWP ", WORD, v, 4);
}

void kxw(int16_t v) {
    ints(0x05, "W ", WORD, &v, 1);
}

void kxwi(double x1, double x2, double y1, double y2) {
    const double v[] = {x1, x2, y1, y2};
    reals(0xB3, "WI ", v, 4);
}
