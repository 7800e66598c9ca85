// What the board reports, as the monitor shows it while the user types.
#include <string_view>

#include "board_hand.hpp"
#include "deadline.hpp"
#include "monitor.hpp"

namespace kxtest {
namespace {

std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct ErrorCase {
    const char* name;
    std::string codes;  // waiting in the error FIFO together
    const char* shown;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorCodes : public Monitor, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorCodes, AreShownOneALine) {
    start();
    const size_t from = term().mark();
    BoardHand(board()).errors(GetParam().codes);
    EXPECT_TRUE(term().wait_for(GetParam().shown, from));
    EXPECT_EQ(term().since(from), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ErrorCodes,
    ::testing::Values(
        ErrorCase{"ByName", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b",
                  "Error: Range\nError: Integer\nError: Memory\nError: Overflow\nError: Digit\n"
                  "Error: Opcode\nError: Running\nError: Stack\nError: Too long\nError: Area\n"
                  "Error: Missing\n\nkxterm>"},
        ErrorCase{"WithoutANameByValue", std::string("\x00\x0c\x1f\x80\xff", 5),
                  "Error: code 0x00\nError: code 0x0c\nError: code 0x1f\nError: code 0x80\n"
                  "Error: code 0xff\n\nkxterm>"},
        // Found together by a monitor kept from running: each code behind a text's ESC E
        // is a report of its own, never a byte of the text.
        ErrorCase{"BehindATextsEnd",
                  "Opcode: XYZ\x1b"
                  "E\x06"
                  "Digit: 1x\x1b"
                  "E\x0a",
                  "Error: Opcode: XYZ\x1b"
                  "EError: Opcode\nError: Digit: 1x\x1b"
                  "EError: Area\n"
                  "\nkxterm>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, AReportInterruptsTheTypedLineWhichShowsAgainBelowIt) {
    start();
    expect_reply("di", "di");
    const size_t from = term().mark();
    board().report_error(9);
    EXPECT_TRUE(term().wait_for("\nkxterm>di", from));
    EXPECT_EQ(term().since(from), "Error: Too long\n\nkxterm>di");
    expect_reply(" 1\r", " 1\nkxterm>");
    EXPECT_EQ(took(), "di 1 ");
}

TEST_F(Monitor, ATextGetsALineEndAfterEachCarriageReturnAndNoneAtItsEnd) {
    start();
    const size_t from = term().mark();
    board().report_text("bad\rcommand");
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Error: bad\r\ncommand\nkxterm>");
}

TEST_F(Monitor, ReadbackInBothDisplayModes) {
    start();
    size_t from = term().mark();
    board().readback(bytes("A\r\nB"));
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Readback: A\r\n\nB\nkxterm>");

    expect_reply(kF[10], "<HEX output mode>\nkxterm>");
    from = term().mark();
    board().readback(bytes(std::string_view("\x0a\xff\x41\x00", 4)));
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Readback: 0a ff 41 00 \nkxterm>");

    expect_reply(kF[10], "<ASCII output mode>\nkxterm>");
    from = term().mark();
    board().readback(bytes("Z"));
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Readback: Z\nkxterm>");
    EXPECT_EQ(took(), "");  // the display mode is the monitor's own
}

TEST_F(Monitor, BytesAfterTheQuietPeriodGetANewHeading) {
    start();
    size_t from = term().mark();
    board().readback(bytes("AB"));
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    from = term().mark();
    board().readback(bytes("CD"));
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Readback: CD\nkxterm>");
}

// Reports that come while the monitor cannot look (here: while it waits for a reset)
// are shown errors first.
TEST_F(Monitor, ErrorsAreShownBeforeReadback) {
    auto config = one_board();
    config.boards[0].faults.warm_stuck = true;
    start(config);
    expect_reply(kF[4], "<Warm reset>\n");  // printed before the flag is raised
    ASSERT_TRUE(until([&] { return board().load(kximage::comm::kWarmReset) == 1; }));
    board().readback(bytes("R"));
    board().report_error(1);
    machine().machine().poll();
    const size_t from = term().mark();
    board().store(kximage::comm::kWarmReset, 0);  // the reset is done at last
    EXPECT_TRUE(term().wait_for("kxterm>", from));
    EXPECT_EQ(term().since(from), "Error: Range\nReadback: R\nkxterm>");
}

}  // namespace
}  // namespace kxtest
