// The output sink and the byte and string emitters every encoder writes through.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kx.h"
#include "kxcmd.h"
#include "kxcmd_state.h"
#include "platform/dosfile.h"

int16_t kxout = 0;
int16_t kxmode = 0;

void kxsink(int16_t handle) {
    kxout = handle;
    if (handle == 0) {
        kx_init();
    }
}

void kxchar(int16_t c) {
    if (kxout == 0) {
        kx_byte(c);
        return;
    }
    const unsigned char b = static_cast<unsigned char>(c);
    if (dos_write(kxout, &b, 1) != 1) {
        std::perror("\nkxchar");
        std::exit(-1);
    }
}

void kxstr(const char* s) {
    if (kxout == 0) {
        kx_str(s);
        return;
    }
    const size_t n = std::strlen(s);
    if (n > 0 && dos_write(kxout, s, static_cast<unsigned>(n)) != static_cast<int>(n)) {
        std::perror("\nkxstr");
        std::exit(-1);
    }
}

// A text argument between delimiters: double quotes, or single quotes when the text
// holds a double quote. A text holding both goes out bare, with a message.
void kxtstr(const char* s) {
    const bool dq = std::strchr(s, '"') != nullptr;
    const bool sq = std::strchr(s, '\'') != nullptr;
    if (dq && sq) {
        std::printf("kxtstr: bad delimiter in string: %s\n", s);
        kxstr(s);
        return;
    }
    const int16_t delim = dq ? '\'' : '"';
    kxchar(delim);
    kxstr(s);
    kxchar(delim);
}
