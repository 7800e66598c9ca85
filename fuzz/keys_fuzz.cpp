// The console's key decoder on arbitrary input from a pipe: the first byte chooses
// whether every key press is a key, the rest is what arrives on standard input. Each
// input is read to its end twice, once key by key and once with a key test before each
// key (which decodes ahead); both must give the same keys. Every key is a character
// code 1..255 or a 0 followed by a scan code the console knows; Escape comes only when
// every key press counts; no key takes less than a byte of input, except that an
// extended key or a NUL byte comes as two codes; and the end stays the end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/console.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Standard input becomes a pipe that holds the bytes and then ends.
void input_from(const uint8_t* data, size_t size) {
    int fds[2];
    check(::pipe(fds) == 0);
    check(size < 65536);  // the pipe holds it all
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fds[1], data + done, size - done);
        check(n > 0);
        done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    check(::dup2(fds[0], 0) == 0);
    ::close(fds[0]);
    con_input_reset();
}

std::vector<int> keys(const uint8_t* data, size_t size, bool test_first) {
    input_from(data, size);
    std::vector<int> got;
    for (;;) {
        if (test_first) {
            check(con_kbhit() == 1);  // input from a pipe: always something, or its end
        }
        const int key = con_getch();
        if (key == CON_EOF) {
            break;
        }
        got.push_back(key);
        check(got.size() <= 2 * size);
    }
    check(con_getch() == CON_EOF);
    return got;
}

bool known_scan(int scan, bool every_key) {
    return scan == 0x03 || (scan >= CON_SCAN_F1 && scan <= CON_SCAN_F10) || scan == CON_SCAN_LEFT ||
           (every_key && scan == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const bool every_key = (data[0] & 1) != 0;
    con_every_key(every_key);
    const std::vector<int> plain = keys(data + 1, size - 1, false);
    const std::vector<int> tested = keys(data + 1, size - 1, true);
    check(plain == tested);
    for (size_t i = 0; i < plain.size(); ++i) {
        const int k = plain[i];
        check(k >= 0 && k <= 255);
        check(k != 0x1B || every_key);
        if (k == 0) {
            check(i + 1 < plain.size() && known_scan(plain[i + 1], every_key));
            ++i;  // the scan code
        }
    }
    return 0;
}
