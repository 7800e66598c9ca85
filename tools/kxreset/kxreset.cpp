// kxreset: find the KX-2400, check it and cold-reset it.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "kx.h"

static const char help[] =
    "usage: kxreset [-a]\n"
    "\n"
    "Finds the KX-2400, checks it and cold-resets it.\n"
    "\n"
    "  -a                  accepted and ignored, with a notice\n";

int main(int argc, char** argv) {
    cli_options(argc, argv, "kxreset", help);
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // the notice is out before the board is touched
    if (argc > 1 && std::strcmp(argv[1], "-a") == 0) {
        std::printf("-a option not useful on this version\n");
    }
    kx_init();
    kx_cold();
    return 0;
}
