// picload and picsave against kxboard and its firmware, as a user runs them: several
// programs one after another on one emulated board.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "busy_load.hpp"
#include "image_files.hpp"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

using kxtest::bin;
using kxtest::read_file;

class OnKxboard : public ::testing::Test {
  protected:
    std::string path(const std::string& name) { return scratch.file(name); }

    // Runs each command on the same kxboard, in order; after each, a line "=> STATUS".
    // The commands are the test's own: built programs and paths in the test's folder.
    kxtest::ProcResult run(const std::vector<std::string>& board_options,
                           const std::vector<std::string>& commands, const std::string& keys = "") {
        std::string script;
        for (const std::string& c : commands) {
            script += c + "; echo \"=> $?\"\n";
        }
        std::vector<std::string> argv = {bin("kxboard"), "--image", kxtest::unique_image_path()};
        argv.insert(argv.end(), board_options.begin(), board_options.end());
        argv.insert(argv.end(), {"--", "/bin/sh", "-c", script});
        kxtest::ProcOptions o;
        o.set_env = {"KX2401=0xD000"};
        o.input = keys;
        o.timeout = std::chrono::seconds(60);
        return kxtest::run_process(argv, o);
    }

    kxtest::ScratchDir scratch;
};

std::string prog(const char* name, const std::string& args = "") {
    const std::string path = bin(name);
    return "'" + path + "'" + (args.empty() ? "" : " " + args);
}

const char kSave[] = "PICSAVE ver 01.30\n=> 1\n";
const char kLoad[] = "PICLOAD ver 01.30\n=> 1\n";

using kxtest::image_header;

// A chart drawn by the board's firmware, saved whole; a different picture loaded over
// it; the saved chart loaded back: the frame is the chart again, pixel for pixel. A
// part of it loaded elsewhere lands there unchanged.
TEST_F(OnKxboard, DrawnPictureComesBackPixelForPixel) {
    const std::string noise = path("noise.pic");
    {
        std::string b = image_header(100, 100, 299, 199);
        for (int i = 0; i < 200 * 100; ++i) {
            b.push_back(static_cast<char>(i * 37 + 11));
        }
        std::ofstream(noise, std::ios::binary) << b;
    }
    const auto r =
        run({},
            {prog("kxchart"), prog("picsave", path("chart.pic")), prog("picload", noise),
             prog("picsave", path("spoilt.pic")), prog("picload", path("chart.pic")),
             prog("picsave", path("again.pic")), prog("picsave", path("part.pic") + " 0 0 99 49"),
             prog("picload", path("part.pic") + " 300 200"),
             prog("picsave", path("moved.pic") + " 300 200 399 249")},
            std::string(6, '\n'));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("=> 0\n") + kSave + kLoad + kSave + kLoad + kSave + kSave + kLoad +
                         kSave);
    const std::string chart = read_file(path("chart.pic"));
    ASSERT_EQ(chart.size(), 8u + 640 * 480);
    EXPECT_EQ(chart.substr(0, 8), image_header(0, 0, 639, 479));
    EXPECT_GT(std::set<char>(chart.begin() + 8, chart.end()).size(), 16u)
        << "the chart should show many colours";
    EXPECT_NE(read_file(path("spoilt.pic")), chart);
    EXPECT_EQ(read_file(path("again.pic")), chart);
    const std::string part = read_file(path("part.pic"));
    const std::string moved = read_file(path("moved.pic"));
    ASSERT_EQ(part.size(), 8u + 100 * 50);
    EXPECT_EQ(part.substr(0, 8), image_header(0, 430, 99, 479));
    EXPECT_EQ(moved.substr(0, 8), image_header(300, 230, 399, 279));
    EXPECT_EQ(moved.substr(8), part.substr(8));
}

// Row access is left on when picload ends; the next program's board check ends it, so
// its bytes reach the board's command interpreter, not the frame buffer.
TEST_F(OnKxboard, ProgramsAfterPicloadReachTheBoard) {
    const std::string capture = path("capture.bin");
    const auto r = run({"--resolution", "200x100", "--capture", capture},
                       {prog("picsave", path("a.pic") + " 0 0 9 9"), prog("picload", path("a.pic")),
                        prog("picsave", path("b.pic") + " 0 0 9 9"), prog("kxreset")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kSave) + kLoad + kSave + "=> 0\n");
    EXPECT_EQ(read_file(path("b.pic")), read_file(path("a.pic")));
    const std::string one = "CX \xD0" + std::string(1, '\0') + "\x51\x30\xDD\x10";
    EXPECT_EQ(read_file(capture), one + one + one);
}

TEST_F(OnKxboard, DefaultWindowIsTheBoardsWindow) {
    const auto r =
        run({"--resolution", "300x200", "--window", "120x80"}, {prog("picsave", path("w.pic"))});
    EXPECT_EQ(r.out, kSave);
    const std::string file = read_file(path("w.pic"));
    EXPECT_EQ(file.size(), 8u + 120 * 80);
    EXPECT_EQ(file.substr(0, 8), image_header(0, 120, 119, 199));
}

// An answer nobody collected (QI's, here) waits in the readback FIFO; the next query
// drops it instead of reading it as the resolution, so the window is checked against the
// true frame buffer and the board stays whole. A pipe is read as well as a file.
TEST_F(OnKxboard, AReplyNobodyCollectedIsNoPartOfTheNext) {
    std::ofstream(path("qi.cmd"), std::ios::binary) << "CA qi\n";  // CA: after picload too
    std::ofstream(path("w.pic"), std::ios::binary)
        << image_header(0, 0, 199, 9) + std::string(200 * 10, '\x2a');
    const auto r = run(
        {}, {prog("kxsend", "-e " + path("qi.cmd")), prog("picload", path("w.pic") + " 700 8139"),
             prog("kxsend", "-e " + path("qi.cmd")), prog("picsave", path("s.pic") + " 0 0 9 9"),
             "cat '" + path("s.pic") + "' | " + prog("picload", "/dev/stdin"), prog("kxreset")});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string("kxsend V2.1\n=> 0\n") +
                         "PICLOAD ver 01.30\nx1 =700 x2 =899 y1 =-7669 y2 =-7660 \n"
                         "picload: invalid window specification\n=> 255\n" +
                         "kxsend V2.1\n=> 0\n" + kSave + kLoad + "=> 0\n");
    EXPECT_EQ(read_file(path("s.pic")).size(), 8u + 100);
}

// A write that meets the file-size limit is a failed write, reported as such.
TEST_F(OnKxboard, FileSizeLimitIsAFailedWrite) {
    const auto r = run({}, {"ulimit -f 1; " + prog("picsave", path("big.pic"))});
    EXPECT_EQ(r.out, "PICSAVE ver 01.30\npicsave: can't write " + path("big.pic") + "\n=> 255\n");
    EXPECT_EQ(read_file(path("big.pic")).size(), 512u);
}

// Sixty replies nobody collected, far more than the readback FIFO holds: the image
// tools drop every one of them before they ask for the resolution, on a loaded machine.
TEST_F(OnKxboard, StaleRepliesBeyondTheFifoAreDropped) {
    std::string replies;
    for (int i = 0; i < 60; ++i) {
        replies += "QI\n";
    }
    std::ofstream(path("qi.cmd")) << replies;
    std::vector<std::string> commands;
    std::string shown;
    for (int round = 0; round < 3; ++round) {
        commands.insert(commands.end(), {prog("kxsend", path("qi.cmd")) + " >/dev/null",
                                         prog("picsave", path("s.pic") + " 0 0 9 9"),
                                         prog("kxsend", path("qi.cmd")) + " >/dev/null",
                                         prog("picload", path("s.pic"))});
        shown += "=> 0\n" + std::string(kSave) + "=> 0\n" + kLoad;
    }
    kxtest::BusyLoad load;  // the board is often kept from running meanwhile
    const auto r = run({}, commands);
    EXPECT_EQ(r.out, shown) << r.err;
}

// The reply's reads are spaced: a board that answers a tenth of a second late is still
// heard; one that answers seconds late is given up on.
TEST_F(OnKxboard, LateBoard) {
    const auto heard = run({"--late", "100"}, {prog("picsave", path("l.pic") + " 0 0 9 9")});
    EXPECT_EQ(heard.out, kSave);
    EXPECT_EQ(read_file(path("l.pic")).size(), 8u + 100);
    const auto lost = run({"--late", "3000"}, {prog("picsave", path("m.pic"))});
    EXPECT_EQ(lost.out, "PICSAVE ver 01.30\npicsave: can't communicate with board\n=> 255\n");
    EXPECT_EQ(read_file(path("m.pic")), "");
}

}  // namespace
