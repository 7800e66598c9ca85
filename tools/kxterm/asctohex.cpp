// The hexadecimal line parser.
#include <cstdio>

#include "kxterm.h"

// Turns the blank-separated tokens of line into bytes, stored from its start; writes a
// blank behind the line (so it needs len + 1 bytes). Returns the number of bytes, 0 for
// a line of blanks, or minus the offset of a token that is no hexadecimal number.
int16_t asctohex(char* line, int16_t len) {
    line[len] = ' ';
    int16_t rd = 0;
    int16_t wr = 0;
    int16_t left = len;
    auto skip_blanks = [&] {
        while (left > 0 && line[rd] == ' ') {
            ++rd;
            --left;
        }
    };
    skip_blanks();
    while (left > 0) {
        // "%2x" sees at most two characters; the copy keeps it inside the line. Within
        // those two, "0x" is only the prefix of a number, which the C library's scanf
        // takes for 0: it is no number, as the language's standard has it.
        const char token[3] = {line[rd], line[rd + 1], '\0'};
        const bool prefix_only = token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
        unsigned int value = 0;
        if (prefix_only || std::sscanf(token, "%2x", &value) != 1) {
            return static_cast<int16_t>(-rd);
        }
        // The byte goes over the front of the line only once the token is passed: the
        // first byte lands on its own token's first character, and a byte 20h (a blank)
        // stored there first would end the token early.
        while (left > 0 && line[rd] != ' ') {
            ++rd;
            --left;
        }
        line[wr++] = static_cast<char>(value & 0xFF);
        skip_blanks();
    }
    return wr;
}
