// The resolution query: the board answers it with six words in the readback FIFO.
#include <chrono>
#include <thread>

#include "kx.h"
#include "kxcmd.h"
#include "pic.h"

namespace {

constexpr int16_t kReplyBytes = 12;
constexpr int16_t kReads = 30;

// The pause after the n-th read lasts n ms, at most 20: a board that answers at once
// costs a millisecond or two, and the 29 pauses give a slow one, such as an emulated
// board on a loaded machine, about 0.4 s in all before the query is given up.
void res_sleep(int16_t reads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(reads < 20 ? reads : 20));
}

int16_t word_at(const unsigned char* bytes, int i) {
    return static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

}  // namespace

void (*res_pause)(int16_t reads) = res_sleep;

int16_t get_res(res_reply* r) {
    // Bytes that already wait (a reply to an earlier query nobody collected) are no
    // part of this reply.
    unsigned char stale[64];
    while (kx_get(stale, sizeof stale) != 0) {
    }
    kxcx();
    kxdi(0);
    kxhbyte(0x51);
    kxhbyte(0x30);
    unsigned char bytes[kReplyBytes];
    int16_t count = 0;
    int16_t reads = 0;
    while (count < kReplyBytes && reads < kReads) {
        count = static_cast<int16_t>(
            count + kx_get(bytes + count, static_cast<uint16_t>(kReplyBytes - count)));
        ++reads;
        if (count < kReplyBytes && reads < kReads) {
            res_pause(reads);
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
