/*
 * Turns a board error code into one printed line; codes count from 1, so code 11 reads the last
 * entry, index 10.
 */
#include "error_names.h"

#include <cstdio>

const char* const error_names[11] = {"Range",    "Integer", "Memory",  "Overflow",
                                     "Digit",    "Opcode",  "Running", "Stack",
                                     "Too long", "Area",    "Missing"};

void show_error_code(unsigned char code) {
    if (code >= 1 && code <= 11) {
        std::printf("%s\n", error_names[code - 1]);
    } else {
        std::printf("code 0x%02x\n", code);
    }
}
