// The resolution query: the board answers it with six words in the readback FIFO.
#include <chrono>
#include <thread>

#include "kx.h"
#include "kxcmd.h"
#include "pic.h"

namespace {

constexpr int16_t kReplyBytes = 12;
constexpr int16_t kReads = 30;

// Between two reads the board gets this long to answer: 29 pauses bound the whole wait
// for a silent board to about 0.3 s, and leave an emulated board on a loaded machine
// ample time. A board that answers at once costs no pause at all.
void res_sleep(void) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int16_t word_at(const unsigned char* bytes, int i) {
    return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

}  // namespace

void (*res_pause)(void) = res_sleep;

int16_t get_res(res_reply* r) {
    kxcx();
    kxdi(0);
    kxhbyte(0x51);
    kxhbyte(0x30);
    // Whatever already waits in the readback FIFO counts as the reply's first bytes.
    unsigned char bytes[kReplyBytes];
    int16_t count = 0;
    int16_t reads = 0;
    while (count < kReplyBytes && reads < kReads) {
        count = static_cast<int16_t>(
            count + kx_get(bytes + count, static_cast<uint16_t>(kReplyBytes - count)));
        ++reads;
        if (count < kReplyBytes && reads < kReads) {
            res_pause();
        }
    }
    if (count != kReplyBytes) {
        return 0;
    }
    r->def_w = word_at(bytes, 0);
    r->def_h = word_at(bytes, 1);
    r->fb_w = word_at(bytes, 2);
    r->fb_h = word_at(bytes, 3);
    r->word4 = word_at(bytes, 4);
    r->word5 = word_at(bytes, 5);
    return 1;
}
