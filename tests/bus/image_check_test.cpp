// An image that is not sound is an empty bus: every read gives 0xFF (0xFFFF for a word),
// every write vanishes, and the file is left as it was.
#include "platform/image_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/farmem.h"
#include "platform/image_lock.h"
#include "platform/machine_image.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

using kximage::Header;

// One way to spoil a sound image: apply changes the bytes in place, and name becomes the test's
// suffix. PrintTo makes gtest show that name for the parameter.
struct Damage {
    const char* name;
    std::function<void(std::string& image)> apply;
    friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }
};

// Changes header fields through a copy, as the string's bytes are not a Header object. The image
// must hold at least a whole header, which SetUp asserts; its size stays the same.
void edit(std::string& image, const std::function<void(Header&)>& change) {
    Header h;
    std::memcpy(&h, image.data(), sizeof h);
    change(h);
    std::memcpy(image.data(), &h, sizeof h);
}

class DamagedImage : public ::testing::TestWithParam<Damage> {
  protected:
    // A sound image with a board at D000 and RAM at C000, copied so it can be damaged.
    void SetUp() override {
        // The damage cases rely on this layout: they edit devices[0] as the board and devices[1]
        // as the RAM.
        kxemu::MachineConfig c = kxtest::one_board(0xD000);
        c.rams = {{0xC000, 0x400}};
        std::string error;
        // The machine lives only until SetUp returns and its file goes with it, so the bytes are
        // read out here and later written to a path of their own.
        const auto m = kxemu::Machine::create(kxtest::unique_image_path(), c, error);
        ASSERT_TRUE(m) << error;
        // A value other than 0xFF, so that a read of the RAM can be told from an empty slot.
        m->ram()[0] = 0x42;
        image_ = kxtest::read_file(m->path());
        ASSERT_GT(image_.size(), sizeof(Header));
        path_ = kxtest::unique_image_path();
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        bus_reopen();
    }
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // bus is pointed at it. No lock is taken here; a test that wants a working bus must hold one
    // itself.
    void map(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
        ::setenv("KXBUS", path_.c_str(), 1);
        bus_reopen();
    }

    std::string image_;
    std::string path_;
};

// A sound image is a bus while a kxboard holds its lock: here the test holds it.
TEST_F(DamagedImage, TheSoundCopyIsABus) {
    EXPECT_EQ(image_check(reinterpret_cast<const uint8_t*>(image_.data()), image_.size()), nullptr);
    map(image_);
    const int holder = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock has to be held before the first query of the bus below; without it these same bytes
    // count as an empty bus.
    ASSERT_TRUE(kximage::hold_image(holder));
    EXPECT_EQ(bus_why_empty(), nullptr);
    EXPECT_EQ(peekb(0xC0000000UL), 0x42);
    EXPECT_EQ(peekb(0xD000030BUL), 1);  // the board's running status
    pokeb(0xD00003FEUL, 0xF0);
    EXPECT_EQ(peekb(0xD00003FEUL), 0xF0);
    // Leaves the image while the lock is still held; closing the holder first would take the lock
    // away from a bus in use.
    bus_reopen();
    ::close(holder);
}

// A copy of a live image names a kxboard that runs, but nobody holds the copy's lock: no
// program may take it for a board that answers.
TEST_F(DamagedImage, ASoundCopyWithoutItsKxboardIsAnEmptyBus) {
    map(image_);
    // The same address gives 1 in the test above, so 0xFF shows that the image was refused and not
    // merely that a byte was unset.
    EXPECT_EQ(peekb(0xD000030BUL), 0xFF);
    const char* why = bus_why_empty();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why), "test_bus: not using the machine image " + path_ +
                                    ": no kxboard runs on it (it was left behind or copied); "
                                    "start one with kxboard");
}

TEST_P(DamagedImage, IsAnEmptyBus) {
    // Damages a copy and keeps it, so the file can be compared with exactly what was written.
    std::string bytes = image_;
    GetParam().apply(bytes);
    map(bytes);
    // Addresses in both devices are tried whichever one is damaged: a single bad entry must refuse
    // the whole image, not just its own device.
    for (const uint32_t addr : {0xC0000000UL, 0xD0000000UL, 0xD000030BUL, 0xD00003FEUL}) {
        EXPECT_EQ(peekb(addr), 0xFF) << std::hex << addr;
        EXPECT_EQ(peekw(addr), 0xFFFF) << std::hex << addr;
        // Zero differs from 0xFF, so a write that got through would show in the next read.
        pokeb(addr, 0x00);
        pokew(addr, 0x0000);
        EXPECT_EQ(peekb(addr), 0xFF) << std::hex << addr;
    }
    // Catches a write that reached the file even though the reads gave 0xFF.
    EXPECT_EQ(kxtest::read_file(path_), bytes);
    // The user learns which image was refused; the check alone refuses the same bytes.
    const char* why = bus_why_empty();
    ASSERT_NE(why, nullptr);
    // Only the start of the line is compared, since the reason after it depends on the damage.
    const std::string prefix = "test_bus: not using the machine image " + path_ + ": ";
    EXPECT_EQ(std::string(why).substr(0, prefix.size()), prefix) << why;
    EXPECT_NE(image_check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), nullptr);
}

// Each case makes one change to an otherwise sound image, so a refusal can be put down to that
// change. In OverlappingDevices, for example, the RAM moves to D020, linear 0xD0200, which falls
// inside the board's range starting at 0xD0000.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedImage,
    ::testing::Values(
        Damage{"Empty", [](std::string& i) { i.clear(); }},
        Damage{"ShorterThanItsHeader", [](std::string& i) { i.resize(sizeof(Header) - 1); }},
        Damage{"TruncatedBody", [](std::string& i) { i.resize(i.size() - 4096); }},
        Damage{"LongerThanItSays", [](std::string& i) { i.append(4096, '\0'); }},
        Damage{"WrongMagic", [](std::string& i) { i[0] = 'k'; }},
        Damage{"WrongVersion", [](std::string& i) { edit(i, [](Header& h) { ++h.version; }); }},
        Damage{"WrongHeaderSize",
               [](std::string& i) { edit(i, [](Header& h) { h.header_size += 64; }); }},
        Damage{"TooManyDevices",
               [](std::string& i) {
                   // One more than the limit, the smallest count that must be refused.
                   edit(i, [](Header& h) { h.device_count = kximage::kMaxDevices + 1; });
               }},
        Damage{"UnknownDeviceKind",
               [](std::string& i) { edit(i, [](Header& h) { h.devices[1].kind = 7; }); }},
        Damage{"BoardMemoryOutsideTheFile",
               [](std::string& i) {
                   edit(i, [&](Header& h) {
                       // The start is inside the file but only 512 bytes remain after it, so the
                       // test byte at offset 0x3FE would already lie past the end. Checking the
                       // start alone would miss this.
                       h.devices[0].mem_offset = static_cast<uint32_t>(i.size() - 512);
                   });
               }},
        Damage{"RamOutsideTheFile",
               [](std::string& i) {
                   edit(i, [&](Header& h) { h.devices[1].length = static_cast<uint32_t>(i.size()); });
               }},
        Damage{"FrameBufferOutsideTheFile",
               [](std::string& i) {
                   edit(i, [](Header& h) { h.devices[0].fb_height = 8000; });
               }},
        Damage{"OffsetPastFourGigabytes",
               [](std::string& i) {
                   // Only 256 bytes below 4 GB: in 32-bit arithmetic, adding a size of 0x1000
                   // would wrap to 0xF00 and seem to lie within the file.
                   edit(i, [](Header& h) { h.devices[0].fb_offset = 0xFFFFFF00U; });
               }},
        Damage{"MisalignedMemory",
               [](std::string& i) { edit(i, [](Header& h) { h.devices[0].mem_offset += 1; }); }},
        Damage{"OverlappingDevices",
               [](std::string& i) { edit(i, [](Header& h) { h.devices[1].segment = 0xD020; }); }},
        Damage{"SegmentBeyondFFFF",
               [](std::string& i) { edit(i, [](Header& h) { h.devices[1].segment = 0x10000; }); }},
        Damage{"BoardWiderThanItsWindow",
               [](std::string& i) {
                   // One above the widest window allowed, to test the exact edge.
                   edit(i, [](Header& h) { h.devices[0].fb_width = kximage::kMaxPixelWindow + 1; });
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The path is fresh and no file is made there, so this covers a missing image rather than a
// damaged one.
TEST(NoImage, IsAnEmptyBus) {
    ::setenv("KXBUS", kxtest::unique_image_path().c_str(), 1);
    bus_reopen();
    EXPECT_EQ(peekb(0xD00003FEUL), 0xFF);
    EXPECT_EQ(peekw(0xD000031EUL), 0xFFFF);
    // Plain memory would read back 0x1000 here; the unchanged 0xFFFF shows that the write
    // vanished.
    pokew(0xD000031EUL, 0x1000);
    EXPECT_EQ(peekw(0xD000031EUL), 0xFFFF);
}

}  // namespace
