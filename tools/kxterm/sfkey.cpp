// The function keys: commands to the monitor itself.
#include <cstdio>

#include "kx.h"
#include "kxterm.h"
#include "platform/dosfile.h"

enum { CHUNK = sizeof buffer, NAME_LIMIT = 40 };

// Sends a whole file through the command FIFO, a chunk at a time, with one look at
// each report FIFO after every chunk. Returns the last read's result.
int16_t kxsend(int16_t fd) {
    for (;;) {
        // Each chunk overwrites the file name that send_file left in the same buffer, so the name
        // is gone after the first read.
        const int n = dos_read(fd, buffer, CHUNK);
        if (n <= 0) {
            return static_cast<int16_t>(n);
        }
        kx_buff(buffer, static_cast<uint16_t>(n));
        rpt_errs();
        rpt_rback();
    }
}

static void send_file(void) {
    std::printf("<Send file> ");
    // With flag 0 the editor ignores function keys, so n is never negative and can index buffer; 0
    // means Ctrl-C or an empty name.
    const int16_t n = inline_("File name ? ", buffer, NAME_LIMIT, 0);
    if (n == 0) {
        return;
    }
    buffer[n] = '\0';
    const int16_t fd = dos_open(buffer);
    if (fd < 0) {
        std::printf("kxterm: cannot read %s\n", buffer);
        return;
    }
    kxsend(fd);
    dos_close(fd);
}

// F2: the other communication area of the board's 4 KB block, XX000h or XX400h.
static void switch_address(void) {
    std::printf("Using KX-2400 at ");
    uint32_t seg = kxaddr >> 16;
    // Bit 40h of the segment tells the two areas apart: D000h becomes D040h, linear D0400h, and
    // the next F2 clears the digit back to D000h.
    if ((seg & 0x40) != 0) {
        seg &= ~0xF0u;
    } else {
        seg = (seg & ~0xF0u) | 0x40;
    }
    // The three copies change together: the next F2 starts from kxaddr, while board access goes
    // through base and kx_addr.
    kxaddr = seg << 16 | (kxaddr & 0xFFFF);
    base = kxaddr;
    kx_addr = kxaddr;
    kx_chk();
    std::printf("0x%lx\n", static_cast<unsigned long>(kxaddr));
}

void sfkey(int16_t k) {
    switch (k) {
        case 1:
            send_file();
            break;
        case 2:
            switch_address();
            break;
        case 3:
            std::printf("<Cold reset>\n");
            kx_cold();
            // Error reporting is turned on again as main does at the start, and typed lines count
            // as ASCII again; rpt_mode keeps its setting.
            kx_err(1);
            com_mode = 0;
            break;
        case 4:
            std::printf("<Warm reset>\n");
            kx_warm();
            break;
        case 5:
        case 6:
            break;
        case 7:
            std::printf("<CGA display>\n");
            kx_buff("di 1", 4);
            kx_str(" ");
            break;
        case 8:
            std::printf("<High-res graphics display>\n");
            kx_buff("di 0", 4);
            kx_str(" ");
            break;
        case 9:
            // com_mode changes along with the command to the board, because main uses it to choose
            // between asctohex and plain text for the next line.
            if (com_mode == 0) {
                com_mode = 1;
                kx_str("CX ");
                std::printf("<HEX input mode>\n");
            } else {
                com_mode = 0;
                kx_str("CA ");
                std::printf("<ASCII input mode>\n");
            }
            break;
        case 10:
            // Only the monitor's display of readback bytes changes; nothing is sent to the board.
            if (rpt_mode == 0) {
                rpt_mode = 1;
                std::printf("<HEX output mode>\n");
            } else {
                rpt_mode = 0;
                std::printf("<ASCII output mode>\n");
            }
            break;
        default:
            std::printf("sfkey %d\n", k);
            break;
    }
}
