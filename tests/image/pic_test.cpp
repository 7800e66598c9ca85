// The operations picload and picsave share, against the in-process board: the reply
// collected from the readback FIFO, the window check, the command-line numbers and the
// frame row register's steps.
#include "pic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "busy_load.hpp"
#include "deadline.hpp"
#include "emu/firmware.hpp"
#include "image_firmware.hpp"
#include "kx.h"
#include "kxcmd.h"
#include "platform/farmem.h"
#include "test_machine.hpp"

namespace {

using kxtest::ResWords;

constexpr uint32_t kBoard = 0xD0000000;

// kx_init on the test's own board, configured rather than scanned.
void init_board() {
    ::setenv("KX2401", "0xD000", 1);
    kx_init();
}

// --- get_res -----------------------------------------------------------------------

// Bytes the board puts into the readback FIFO at a moment of the query: pause 0 is
// before the query is sent, pause n the n-th pause between two reads.
struct Piece {
    int pause;
    std::vector<uint8_t> bytes;
};

struct ResCase {
    const char* name;
    std::vector<Piece> pieces;
    int16_t result;
    int pauses;  // how many pauses get_res made
    friend void PrintTo(const ResCase& c, std::ostream* os) { *os << c.name; }
};

const ResWords kWords = {320, 200, 640, 480, 8, -3};

std::vector<uint8_t> reply_bytes(size_t from, size_t to) {
    const auto all = kxtest::res_bytes(kWords);
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(to)};
}

// What the scripted board does while get_res pauses.
struct Script {
    kxemu::Machine* machine = nullptr;
    const std::vector<Piece>* pieces = nullptr;
    int pauses = 0;
};
Script script;

void play(int pause) {
    for (const Piece& p : *script.pieces) {
        if (p.pause == pause) {
            script.machine->board().readback(p.bytes);
        }
    }
    script.machine->poll();
}

void scripted_pause(int16_t reads) {
    ++script.pauses;
    EXPECT_EQ(reads, script.pauses);
    play(script.pauses);
}

class GetRes : public ::testing::TestWithParam<ResCase> {
  protected:
    void SetUp() override {
        m.board().set_recording(true);
        init_board();
        saved = res_pause;
        res_pause = scripted_pause;
    }
    void TearDown() override { res_pause = saved; }

    kxtest::TestMachine m;
    void (*saved)(int16_t) = nullptr;
};

TEST_P(GetRes, CollectsTwelveBytesWithinThirtyReads) {
    const ResCase& c = GetParam();
    script = Script{&m.machine(), &c.pieces, 0};
    play(0);
    res_reply r{};
    EXPECT_EQ(get_res(&r), c.result);
    EXPECT_EQ(script.pauses, c.pauses);
    m.machine().poll();
    const std::vector<uint8_t> query = {0x43, 0x58, 0x20, 0xD0, 0x00, 0x51, 0x30};
    EXPECT_EQ(m.board().received(), query);
    if (c.result == 1) {
        EXPECT_EQ(r.def_w, kWords[0]);
        EXPECT_EQ(r.def_h, kWords[1]);
        EXPECT_EQ(r.fb_w, kWords[2]);
        EXPECT_EQ(r.fb_h, kWords[3]);
        EXPECT_EQ(r.word4, kWords[4]);
        EXPECT_EQ(r.word5, kWords[5]);
    }
    // What was taken is gone from the readback FIFO, whether or not it made a reply: the
    // bytes that waited before the query, and the reply's up to its twelfth.
    size_t stale = 0;
    size_t offered = 0;
    for (const Piece& p : c.pieces) {
        (p.pause == 0 ? stale : offered) += p.bytes.size();
    }
    EXPECT_EQ(peekb(kBoard + 0x303), stale + std::min<size_t>(offered, 12));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, GetRes,
    ::testing::Values(
        ResCase{"Whole", {{1, reply_bytes(0, 12)}}, 1, 1},
        ResCase{"InPieces", {{1, reply_bytes(0, 5)}, {3, reply_bytes(5, 12)}}, 1, 3},
        // What waits before the query is an earlier reply, not this one's start.
        ResCase{"StaleReplyIsDropped", {{0, reply_bytes(0, 12)}}, 0, 29},
        ResCase{"StaleBytesAreDropped", {{0, reply_bytes(2, 12)}, {1, reply_bytes(0, 12)}}, 1, 1},
        ResCase{"LastByteByTheThirtiethRead",
                {{1, reply_bytes(0, 11)}, {29, reply_bytes(11, 12)}},
                1,
                29},
        ResCase{"OneByteShort", {{1, reply_bytes(0, 11)}}, 0, 29}, ResCase{"Silent", {}, 0, 29}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies nobody collected, more than the readback FIFO holds: the board puts them in
// as room frees up, and get_res takes them all before it asks.
// On a loaded machine, where the board is often kept from running while the program
// takes them.
TEST(GetResOnItsBoard, DropsStaleRepliesBeyondTheFifoBeforeItAsks) {
    kxtest::BusyLoad load;
    kxtest::TestMachine m;
    m.board().set_firmware(kxemu::make_kx_firmware());
    m.start();
    init_board();
    for (int run = 0; run < 3; ++run) {
        kxca();                         // back from the hex form the query left
        for (int i = 0; i < 20; ++i) {  // about 1 KB of replies
            kx_str("QI\n");
        }
        ASSERT_TRUE(kxtest::until([] { return kx_empty() != 0; }, std::chrono::seconds(20)));
        res_reply r{};
        ASSERT_EQ(get_res(&r), 1) << "run " << run;
        EXPECT_EQ(r.fb_w, 640);
        EXPECT_EQ(r.fb_h, 480);
        EXPECT_EQ(r.word4, 8);
    }
}

// --- chk_win -----------------------------------------------------------------------

struct WinCase {
    const char* name;
    pic_window w;
    int16_t fb_w;
    int16_t fb_h;
    int16_t ok;
    friend void PrintTo(const WinCase& c, std::ostream* os) { *os << c.name; }
};

class ChkWin : public ::testing::TestWithParam<WinCase> {};

TEST_P(ChkWin, AcceptsExactlyTheWindowsInsideTheFrameBuffer) {
    const WinCase& c = GetParam();
    const res_reply r{100, 100, c.fb_w, c.fb_h, 0, 0};
    EXPECT_EQ(chk_win(&c.w, &r), c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ChkWin,
    ::testing::Values(WinCase{"Whole", {0, 0, 639, 479}, 640, 480, 1},
                      WinCase{"OnePixel", {5, 7, 5, 7}, 640, 480, 1},
                      WinCase{"X1PastX2", {5, 0, 4, 0}, 640, 480, 0},
                      WinCase{"Y1PastY2", {0, 7, 0, 6}, 640, 480, 0},
                      WinCase{"X2AtWidth", {0, 0, 640, 479}, 640, 480, 0},
                      WinCase{"Y2AtHeight", {0, 0, 639, 480}, 640, 480, 0},
                      WinCase{"X1BelowZero", {-1, 0, 639, 479}, 640, 480, 0},
                      WinCase{"Y1BelowZero", {0, -1, 639, 479}, 640, 480, 0},
                      WinCase{"RowBufferFull", {0, 0, 2047, 9}, 4000, 10, 1},
                      WinCase{"WiderThanRowBuffer", {0, 0, 2048, 9}, 4000, 10, 0},
                      WinCase{"WideButShortEnough", {1000, 0, 3047, 9}, 4000, 10, 1},
                      WinCase{"BeyondSixteenBits", {0, 0, 9, 33000}, 640, 480, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- chk_res -----------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    res_reply r;
    int16_t ok;
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ChkRes : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChkRes, AcceptsOnlyFrameBuffersABoardCanHave) {
    EXPECT_EQ(chk_res(&GetParam().r), GetParam().ok);
}

// The pixel window's 768 columns and the frame row register's 8192 lines, written out.
INSTANTIATE_TEST_SUITE_P(
    Replies, ChkRes,
    ::testing::Values(ReplyCase{"Usual", {640, 480, 640, 480, 8, 6}, 1},
                      ReplyCase{"Smallest", {1, 1, 1, 1, 8, 0}, 1},
                      ReplyCase{"Largest", {768, 8192, 768, 8192, 8, 0}, 1},
                      ReplyCase{"DefaultWindowIsNotChecked", {0, -5, 640, 480, 8, 0}, 1},
                      ReplyCase{"NoColumns", {640, 480, 0, 480, 8, 6}, 0},
                      ReplyCase{"PastThePixelWindow", {640, 480, 769, 480, 8, 6}, 0},
                      ReplyCase{"NegativeWidth", {640, 480, -640, 480, 8, 6}, 0},
                      ReplyCase{"NoLines", {640, 480, 640, 0, 8, 6}, 0},
                      ReplyCase{"PastTheFrameRowRegister", {640, 480, 640, 8193, 8, 6}, 0},
                      ReplyCase{"NotOneByteAPixel", {640, 480, 640, 480, 16, 6}, 0},
                      // The start of the board's answer to QI, taken for a reply.
                      ReplyCase{
                          "TextTakenForAReply", {0x584B, 0x322D, 0x3034, 0x2030, 0x6D65, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the file's header ---------------------------------------------------------------

struct HeaderCase {
    const char* name;
    pic_window w;
    std::vector<uint8_t> bytes;  // written out by hand: x1, y1, x2, y2, low byte first
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, FourSignedWordsLowByteFirstBothWays) {
    const HeaderCase& c = GetParam();
    unsigned char bytes[PIC_HEADER] = {};
    pic_header_put(bytes, &c.w);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + PIC_HEADER), c.bytes);
    pic_window back{1, 2, 3, 4};
    pic_header_get(c.bytes.data(), &back);
    EXPECT_EQ(back.x1, c.w.x1);
    EXPECT_EQ(back.y1, c.w.y1);
    EXPECT_EQ(back.x2, c.w.x2);
    EXPECT_EQ(back.y2, c.w.y2);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Header,
    ::testing::Values(
        HeaderCase{"Frame", {0, 0, 639, 479}, {0, 0, 0, 0, 0x7F, 2, 0xDF, 1}},
        HeaderCase{"Part", {300, 30, 399, 79}, {0x2C, 1, 30, 0, 0x8F, 1, 79, 0}},
        HeaderCase{"Negative", {-1, -2, -256, -32768}, {0xFF, 0xFF, 0xFE, 0xFF, 0, 0xFF, 0, 0x80}},
        HeaderCase{"Largest", {32767, 0, 32767, 8191}, {0xFF, 0x7F, 0, 0, 0xFF, 0x7F, 0xFF, 0x1F}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- command-line numbers ----------------------------------------------------------

struct NumCase {
    const char* text;
    int16_t ok;
    int value;
};

class ClNum : public ::testing::TestWithParam<NumCase> {};

TEST_P(ClNum, ReadsDecimalLikeTheCommandLineAndRefusesWhatDoesNotFit) {
    const NumCase& c = GetParam();
    int v = 12345;
    EXPECT_EQ(cl_num(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Texts, ClNum,
                         ::testing::Values(NumCase{"42", 1, 42}, NumCase{" \t-7", 1, -7},
                                           NumCase{"+3", 1, 3}, NumCase{"12abc", 1, 12},
                                           NumCase{"abc", 1, 0}, NumCase{"", 1, 0},
                                           NumCase{"- 5", 1, 0}, NumCase{"32767", 1, 32767},
                                           NumCase{"-32768", 1, -32768}, NumCase{"32768", 0, 0},
                                           NumCase{"-32769", 0, 0}, NumCase{"65536", 0, 0},
                                           NumCase{"99999999999999999999999", 0, 0}));

TEST(ClLine, CommandLineYCountsDownFromTheTopLine) {
    const res_reply r{640, 480, 640, 480, 0, 0};
    EXPECT_EQ(cl_line(&r, 0), 479);
    EXPECT_EQ(cl_line(&r, 479), 0);
    EXPECT_EQ(cl_line(&r, 100), 379);
    EXPECT_EQ(cl_line(&r, -1), 480);
    EXPECT_EQ(cl_line(&r, 480), -1);
}

// --- fb_open and fb_next -----------------------------------------------------------

// Row access waits on the board without a limit of its own; a test gives it one.
template <class F>
void within_deadline(F step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "row access did not start within 20 s\n");
        std::_Exit(1);
    }
}

class RowAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        m.board().set_recording(true);
        m.board().set_firmware(kxtest::image_firmware(kxtest::res_words(m.board().config())));
        m.start();
        init_board();
    }
    kxtest::TestMachine m;
};

TEST_F(RowAccess, FrameRowRegisterStepsFromTopLineDownAndRowsLandThere) {
    pokeb(kBoard + 0x3AE, 0x81);  // bits the host must keep
    within_deadline([] { fb_open(3, 10); });
    EXPECT_EQ(fb_ptr, kBoard + 3);
    EXPECT_EQ(peekb(kBoard + 0x3AE), 0x81);
    const std::vector<uint8_t> got = m.board().received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], 0xDD);
    EXPECT_EQ(got.back(), 0x10);
    std::vector<uint16_t> rows;
    for (int r = 0; r < 3; ++r) {
        rows.push_back(peekw(kBoard + 0x3AC));
        for (uint32_t i = 0; i < 4; ++i) {
            pokeb(fb_ptr + i, static_cast<uint8_t>(0x10 * (r + 1) + i));
        }
        fb_next();
    }
    rows.push_back(peekw(kBoard + 0x3AC));
    EXPECT_EQ(rows, (std::vector<uint16_t>{80, 72, 64, 56}));
    const uint8_t* fb = m.board().framebuffer();
    const int w = m.board().width();
    for (int r = 0; r < 3; ++r) {
        const uint8_t* line = fb + (10 - r) * w;
        EXPECT_EQ(line[2], 0) << "line " << 10 - r;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(line[3 + i], 0x10 * (r + 1) + i) << "line " << 10 - r;
        }
        EXPECT_EQ(line[7], 0) << "line " << 10 - r;
    }
}

TEST_F(RowAccess, StepBelowLineZeroWrapsTheSixteenBitRegister) {
    within_deadline([] { fb_open(0, 0); });
    EXPECT_EQ(peekw(kBoard + 0x3AC), 0);
    fb_next();
    EXPECT_EQ(peekw(kBoard + 0x3AC), 0xFFF8);
}

}  // namespace
