// Queries: the resolution reply the image tools read, identification and state, and the
// commands that ask for row access (when the board starts it: tests/emulator).
#include <gtest/gtest.h>

#include "local_board.hpp"
#include "rig.hpp"

using kxtest::bytes;

namespace {

struct Resolution {
    const char* name;
    uint16_t fb_width, fb_height;
    uint16_t window_width, window_height;  // configured default window, 0 = none
    // A window size of 0 takes that side from the frame buffer: 100 by 0 on 768 by 1024 is
    // reported as 100, 1024.
    std::vector<int> words;                // the six words of the reply
    // Lets GoogleTest name the case in its messages instead of dumping the struct's bytes.
    friend void PrintTo(const Resolution& r, std::ostream* os) { *os << r.name; }
};

class ResolutionReply : public ::testing::TestWithParam<Resolution> {};

TEST_P(ResolutionReply, TwelveBytesOfSixWordsLowByteFirst) {
    const Resolution& r = GetParam();
    kxemu::FirmwareConfig config;
    config.window_width = r.window_width;
    config.window_height = r.window_height;
    kxtest::LocalBoard b(config, r.fb_width, r.fb_height);
    // Exactly what the image tools send.
    ASSERT_TRUE(b.send(bytes({0x43, 0x58, 0x20, 0xD0, 0x00, 0x51, 0x30})));
    // Built by hand, low byte first: 640 is 0x0280 and goes out as 80 02.
    std::string expected;
    for (const int w : r.words) {
        expected += static_cast<char>(w & 0xFF);
        expected += static_cast<char>(w >> 8);
    }
    EXPECT_EQ(b.take_replies(), expected);
    // The same query in the ASCII form.
    ASSERT_TRUE(b.send("CA \nQR\n"));
    // The first take emptied the ring, so this holds the second reply alone.
    EXPECT_EQ(b.take_replies(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, ResolutionReply,
    ::testing::Values(Resolution{"Default", 640, 480, 0, 0, {640, 480, 640, 480, 8, 6}},
                      Resolution{"Window", 640, 480, 320, 200, {320, 200, 640, 480, 8, 6}},
                      Resolution{"OnlyWidthSet", 768, 1024, 100, 0, {100, 1024, 768, 1024, 8, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Queries, IdentificationIsOneLineOfTextEndingInCr) {
    kxtest::Rig rig;
    rig.send("QI\nCX " + bytes({0x51, 0x31}));
    const std::string reply(rig.io.replies.begin(), rig.io.replies.end());
    // QI and its hex form each add one reply, so half of the bytes must be one whole reply; an odd
    // length fails the comparison below.
    const std::string one = reply.substr(0, reply.size() / 2);
    EXPECT_EQ(reply, one + one);
    ASSERT_GT(one.size(), 8u);
    EXPECT_EQ(one.rfind("KX-2400", 0), 0u);
    EXPECT_EQ(one.back(), '\r');
    // Stops before the closing CR, which is not a printable character.
    for (size_t i = 0; i + 1 < one.size(); ++i) {
        EXPECT_TRUE(one[i] >= 32 && one[i] < 127) << "byte " << i;
    }
}

TEST(Queries, StateTellsFormDisplayTableAndPen) {
    kxtest::Rig rig;
    // Every setting is moved to a value the reply must then show: EC 03 selects table 3, D0 01
    // display 1, and 06 18 colour 24, as 0x18 is 24. The query comes last so that it sees them
    // all.
    rig.send("CX " + bytes({0xEC, 0x03, 0xD0, 0x01, 0x06, 0x18, 0xB4, 0x01, 0x51, 0x32}));
    const std::string reply(rig.io.replies.begin(), rig.io.replies.end());
    for (const char* part : {"form hex", "display 1", "lut 3", "colour 24", "reports text"}) {
        EXPECT_NE(reply.find(part), std::string::npos) << part << " in " << reply;
    }
    EXPECT_EQ(reply.back(), '\r');
    EXPECT_EQ(rig.firmware->lut(), 3);
    EXPECT_EQ(rig.firmware->display(), 1);
}

TEST(RowAccess, AsciiMnemonicStartsItToo) {
    kxtest::Rig rig;
    rig.send("RA\nCX " + bytes({0xDD, 0x10}));
    // The test's board only counts requests: one from the ASCII form and one from the hex form.
    EXPECT_EQ(rig.io.row_access, 2);
}

}  // namespace
