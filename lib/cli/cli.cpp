/*
 * Answers a help or version request found in argv[1] by printing and exiting; in every other case
 * it returns with nothing printed.
 */
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kx_version.h"

namespace {

// Every program's last option lines, and where the programs find the board.
const char kCommon[] =
    "  -h, --help          this text\n"
    "  --version           the suite's version\n"
    "\n"
    "Environment: KX2401, the board's segment (0x and up to four hexadecimal digits; without\n"
    "it the board is looked for from C000 to EFC0); KXBUS, the machine image of the\n"
    "emulated board (kxboard).\n";

}  // namespace

void cli_options(int argc, char** argv, const char* name, const char* help) {
    // Without arguments argv[1] is null or absent, and strcmp must not see it.
    if (argc < 2) {
        return;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(help, stdout);
        // fputs adds no line end, so help must bring its own.
        std::fputs(kCommon, stdout);
        std::exit(0);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, KX_VERSION);
        std::exit(0);
    }
}
