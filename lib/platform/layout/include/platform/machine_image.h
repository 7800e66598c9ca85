// Layout of the machine image: the emulated PC's upper memory area as a file in shared
// memory. kxboard creates it; every program maps it through the bus (farmem.h). This
// header is the one thing the emulator and the platform layer share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kximage {

inline constexpr char kMagic[8] = {'K', 'X', 'B', 'U', 'S', 'I', 'M', 'G'};
inline constexpr uint32_t kVersion = 4;
inline constexpr uint32_t kMaxDevices = 16;

// A board answers in a 1 KB window: its communication area.
inline constexpr uint32_t kCommSize = 0x400;
// In row access, pixel columns are reached at window offsets 0 .. width-1. Offsets from
// 0x300 up stay the board's registers, so no frame buffer may be wider than this.
inline constexpr uint32_t kMaxPixelWindow = 0x300;
// The frame buffer's lines: the frame row register holds line * 8 in 16 bits.
inline constexpr uint32_t kMaxFbLines = 8192;

enum DeviceKind : uint32_t { kNone = 0, kBoard = 1, kRam = 2 };

// One installed device. All offsets are from the start of the image.
struct Device {
    uint32_t kind;        // DeviceKind
    uint32_t segment;     // real-mode segment of its first byte (linear address segment << 4)
    uint32_t length;      // bytes the host sees there (a board: kCommSize)
    uint32_t mem_offset;  // its memory: the communication area of a board, the bytes of RAM
    uint32_t fb_offset;   // board: frame buffer, fb_width * fb_height bytes, line 0 first
    uint32_t fb_width;    // board: columns
    uint32_t fb_height;   // board: lines
    // Board: nonzero while row access is on, and a new value each time the board starts it
    // (the bus keeps the line a program selected only while the value it was selected
    // under lasts). The board's firmware sets it; the bus clears it (and the ready byte
    // comm::kRowReady) when the host writes the test byte, which every program does at
    // start-up, so the next program finds the FIFOs working.
    uint32_t row_access;
    // Board: the bus adds one for each host write of the test byte, that is for each
    // program's start-up check, so the board can drop what it still held for the last one.
    uint32_t checks;
    // Board: the words a side that waits for the other sleeps on (platform/image_wake.h).
    // A side that sleeps says so first, and the other wakes it only then: nothing on the
    // byte path while both are busy.
    uint32_t board_wake;    // the host adds one to it to wake the board
    uint32_t board_sleeps;  // nonzero while the board sleeps on board_wake
    uint32_t host_wake;     // the board adds one to it to wake the programs that wait
    uint32_t host_sleeps;   // how many programs sleep on host_wake
    // Board: the processor each side last ran on, plus one (0: not known yet). A side
    // whose partner last ran on its own processor does not spin for it: that partner is
    // not running while it spins. Stored only when it changes.
    uint32_t board_cpu;  // the board's thread, at each poll
    uint32_t host_cpu;   // the program that last waited for the board, at each look
    uint32_t reserved[1];
};
static_assert(sizeof(Device) == 64);

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t header_size;  // sizeof(Header)
    uint64_t total_size;   // bytes of the whole image
    uint32_t device_count;
    uint32_t owner_pid;  // the kxboard that created it
    uint32_t reserved[8];
    Device devices[kMaxDevices];
};
static_assert(sizeof(Header) % 64 == 0);

// The communication area: every register and field, named once. Offsets count from the
// start of the board's 1 KB window; words are 16 bits, low byte first.
namespace comm {
inline constexpr uint32_t kCmdFifo = 0x000;
inline constexpr uint32_t kRbFifo = 0x100;
inline constexpr uint32_t kErrFifo = 0x200;
inline constexpr uint32_t kCmdWrite = 0x300;
inline constexpr uint32_t kCmdRead = 0x301;
inline constexpr uint32_t kRbWrite = 0x302;
inline constexpr uint32_t kRbRead = 0x303;
inline constexpr uint32_t kErrWrite = 0x304;
inline constexpr uint32_t kErrRead = 0x305;
inline constexpr uint32_t kColdReset = 0x306;
inline constexpr uint32_t kWarmReset = 0x307;
inline constexpr uint32_t kErrEnable = 0x308;
inline constexpr uint32_t kStatus0 = 0x30B;
inline constexpr uint32_t kStatus1 = 0x30D;
inline constexpr uint32_t kStatus2 = 0x30E;
inline constexpr uint32_t kRowReady = 0x317;
inline constexpr uint32_t kHostAddr = 0x318;
inline constexpr uint32_t kHostAddrHigh = 0x31A;
inline constexpr uint32_t kHostData = 0x31C;
inline constexpr uint32_t kHostCtrl = 0x31E;
// The probe rule: while this bit of the host control register is set, a read of the host
// data register adds kProbeStep to the host address register's low word.
inline constexpr uint16_t kHostCtrlProbe = 1u << 12;
inline constexpr uint32_t kHostCtrlHigh = kHostCtrl + 1;  // the high byte, which holds it
inline constexpr uint8_t kHostCtrlHighProbe = kHostCtrlProbe >> 8;
inline constexpr uint16_t kProbeStep = 0x10;
// Row access: the frame row register holds the selected line << kFrameRowShift; the
// pixel window stays closed while kRowCtrlClosed is set in the row control byte.
inline constexpr uint32_t kFrameRow = 0x3AC;
inline constexpr unsigned kFrameRowShift = 3;
inline constexpr uint32_t kRowCtrl = 0x3AE;
inline constexpr uint8_t kRowCtrlClosed = 1u << 6;
// Test byte: reads back what the host wrote; a write of it also ends row access.
inline constexpr uint32_t kTestByte = 0x3FE;
}  // namespace comm

// The image a program uses: $KXBUS, or else a per-user default in shared memory.
inline std::string image_path() {
    const char* env = std::getenv("KXBUS");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    struct stat st {};
    const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
    return std::string(shm ? "/dev/shm" : "/tmp") + "/kxbus-" + std::to_string(::getuid()) + ".img";
}

}  // namespace kximage
