// Initialisation: find or configure the board and check its communication area.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "kx.h"
#include "kx_regs.h"
#include "platform/farmem.h"

uint32_t kx_addr;

// When there is no bus at all (no usable machine image), one more line on standard error
// says why, so that the user learns where the programs looked.
static void kx_why(void) {
    if (const char* why = bus_why_empty()) {
        std::fflush(stdout);  // after the message, also where both streams meet
        std::fprintf(stderr, "%s\n", why);
    }
}

// KX2401 must begin with "0x" and a hexadecimal digit; anything else is refused, since an
// address that was not configured must never be used as a board.
// The value is read as "0x%4lx" reads it: up to four digits, the rest ignored.
static void kx_cfg(const char* value) {
    if (value[0] != '0' || value[1] != 'x' ||
        !std::isxdigit(static_cast<unsigned char>(value[2]))) {
        std::printf("ERROR: KX2401=%s is not a segment of the form 0x and up to four hex digits\n",
                    value);
        std::exit(-1);
    }
    unsigned long seg = 0;
    for (int i = 2; i < 6 && std::isxdigit(static_cast<unsigned char>(value[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[i])));
        seg = seg * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    base = static_cast<uint32_t>(seg) << 16;
    hstctrl = base + KX_HSTCTRL;
}

int16_t kx_init(void) {
    const char* env = std::getenv("KX2401");
    if (env != nullptr) {
        kx_cfg(env);
    } else if (!FindQv()) {
        std::printf("ERROR: no KX2401 found\n");
        kx_why();
        std::exit(-1);
    }
    kx_addr = base;
    kx_chk();
    return 1;
}

void kx_chk(void) {
    pokeb(kx_addr + KX_TEST, KX_TEST_VALUE);
    if (peekb(kx_addr + KX_COLD) != 0 || peekb(kx_addr + KX_WARM) != 0) {
        kx_chkfail();
    }
    static const uint16_t status[] = {KX_STATUS1, KX_STATUS0, KX_STATUS2};
    for (const uint16_t off : status) {
        if (peekb(kx_addr + off) > KX_STATUS_MAX) {
            kx_chkfail();
        }
    }
    if (peekb(kx_addr + KX_TEST) != KX_TEST_VALUE) {
        kx_chkfail();
    }
}

void kx_chkfail(void) {
    std::printf("\nkxinit : KX not responding at address ");
    std::printf("0x%4lx", static_cast<unsigned long>(base));
    if (bus_why_empty() != nullptr) {
        std::fflush(stdout);
        std::fputc('\n', stderr);  // the message above ends without a line end
        kx_why();
    }
    std::exit(-1);
}
