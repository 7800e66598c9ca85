// Row access: the host selects one frame-buffer line at a time through the frame row
// register and reaches its pixels as bytes of the board's address window.
#include "kx.h"
#include "kxcmd.h"
#include "pic.h"
#include "platform/farmem.h"

namespace {

constexpr uint16_t kCmdWrite = 0x300;
constexpr uint16_t kCmdRead = 0x301;
constexpr uint16_t kRowReady = 0x317;
constexpr uint16_t kFrameRow = 0x3AC;  // selected line * 8
constexpr uint16_t kRowCtrl = 0x3AE;

}  // namespace

uint32_t fb_ptr;

void fb_open(int x1, int y2) {
    kxhbyte(0xDD);
    kxhbyte(0x10);
    // The board starts row access only once it has carried out everything before.
    while (peekb(kx_addr + kCmdWrite) != peekb(kx_addr + kCmdRead)) {
    }
    while (peekb(kx_addr + kRowReady) != 1) {
    }
    pokeb(kx_addr + kRowCtrl, static_cast<uint8_t>(peekb(kx_addr + kRowCtrl) & 0xBF));
    pokew(kx_addr + kFrameRow, static_cast<uint16_t>(y2 << 3));
    // Only the offset part moves: the segment stays the board's.
    fb_ptr = (base & 0xFFFF0000u) | ((base + static_cast<uint32_t>(x1)) & 0xFFFFu);
}

void fb_next(void) {
    pokew(kx_addr + kFrameRow, static_cast<uint16_t>(peekw(kx_addr + kFrameRow) - 8));
}
