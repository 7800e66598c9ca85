// kxterm as a user runs it: on kxboard in a terminal, and with its keys from a pipe.
#include "monitor.hpp"
#include "process.hpp"

namespace kxtest {
namespace {

TEST(Session, ATypedSessionOnKxboardReachesTheBoardAndLeavesTheTerminalAsItWas) {
    TempFile file("PA 10 20\n");
    TempFile capture("");
    Pty term({bin("kxboard"), "--image", unique_image_path(), "--capture", capture.path(), "--",
              bin("kxterm")},
             PtyOptions{{}, {"KX2401=0xD000"}, {}, true, {}});
    ASSERT_TRUE(term.wait_for("kxterm>"));
    ASSERT_TRUE(term.wait_key_mode());
    term.type("di 1\r");
    term.type(std::string(kF[9]) + "12 34\r");
    term.type(std::string(kF[1]) + file.path() + "\r");
    term.type("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(term.screen(), std::string(kBanner) + "kxterm>di 1\nkxterm><HEX input mode>\n" +
                                 "kxterm>12 34\nkxterm><Send file> File name ? " + file.path() +
                                 "\nkxterm>");
    EXPECT_EQ(read_file(capture.path()), "di 1 CX \x12\x34PA 10 20\n");
    EXPECT_TRUE(same_settings(term.settings(), term.initial_settings()));
}

TEST(Session, KeysFromAPipeAndItsEndEndTheMonitorAsCtrlCDoes) {
    TempFile capture("");
    ProcOptions o;
    o.set_env = {"KX2401=0xD000"};
    o.input = "di 1\n\x1bOQ";  // a line, then F2 onto the second board
    const auto r =
        run_process({bin("kxboard"), "--image", unique_image_path(), "--board", "D000", "--board",
                     "D040", "--capture", capture.path(), "--", bin("kxterm")},
                    o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              std::string(kBanner) + "kxterm>di 1\nkxterm>Using KX-2400 at 0xd0400000\nkxterm>");
    EXPECT_EQ(read_file(capture.path()), "di 1 ");
}

TEST(Session, WithoutABoardItEndsAfterTheBanner) {
    ProcOptions o;
    o.set_env = {"KXBUS=" + unique_image_path()};
    o.unset_env = {"KX2401"};
    const auto r = run_process({bin("kxterm")}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(kBanner) + "ERROR: no KX2401 found\n");
}

}  // namespace
}  // namespace kxtest
