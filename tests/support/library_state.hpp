// The board-access library's globals as at program start, so one test's scan does not
// leak into the next one's expectations. Only for test binaries that link that library.
#pragma once

#include "kx.h"

namespace kxtest {

inline void reset_board_globals() {
    base = hstadr = hstadrl = hstadrh = hstdata = hstctrl = kx_addr = 0;
}

}  // namespace kxtest
