// picload and picsave as a user runs them, against the in-process board with the tests'
// own firmware: what they print, their exit status, the files they leave and the
// pixels they move.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image_files.hpp"
#include "image_firmware.hpp"
#include "platform/machine_image.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

using kxtest::bin;
using Bytes = std::string;

constexpr int kW = 320;
constexpr int kH = 200;
// Smaller than the frame buffer both ways, so a save of the default window cannot pass for one of
// the whole frame.
constexpr int kDefW = 160;
constexpr int kDefH = 100;

const char kLoadBanner[] = "PICLOAD ver 01.30\n";
const char kSaveBanner[] = "PICSAVE ver 01.30\n";

// With kSilent the fixture installs no firmware, and the resolution query gets no answer.
enum class Firmware { kImage, kSilent };

// The window is what the board reports as its default and may be set larger than the frame buffer;
// late delays the board's answers and is zero unless a test asks for it.
kxemu::MachineConfig board(int window_w = kDefW, int window_h = kDefH,
                           std::chrono::milliseconds late = {}) {
    auto c = kxtest::one_board();
    c.boards[0].width = kW;
    c.boards[0].height = kH;
    c.boards[0].window_width = static_cast<uint16_t>(window_w);
    c.boards[0].window_height = static_cast<uint16_t>(window_h);
    c.boards[0].faults.late = late;
    return c;
}

using kxtest::image_header;

// An image whose every row differs: pixel i of row r is (r * 5 + i * 3 + 1) & 0xFF.
Bytes picture(int x1, int y1, int x2, int y2) {
    // Both corners belong to the window, hence the <= in the loops: picture(0, 0, 99, 49) is 8
    // header bytes and 100 * 50 pixels, 5008 bytes. Row 0 is the top line, y2.
    Bytes b = image_header(x1, y1, x2, y2);
    for (int r = 0; r <= y2 - y1; ++r) {
        for (int i = 0; i <= x2 - x1; ++i) {
            b.push_back(static_cast<char>((r * 5 + i * 3 + 1) & 0xFF));
        }
    }
    return b;
}

void write_file(const std::string& path, const Bytes& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a program is started on it.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Taking std::string parts lets two literals stand side by side, which + cannot join.
std::string cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) {
        s += p;
    }
    return s;
}

// Each test gets its own running board with a painted frame and its own scratch folder. The
// programs run as separate processes and find the board through the path run() puts in KXBUS, so
// what they draw shows up in fb() here.
class Pictures : public ::testing::Test {
  protected:
    // The board answers the query with its own words, or with the given ones.
    explicit Pictures(const kxemu::MachineConfig& config = board(),
                      Firmware firmware = Firmware::kImage, const kxtest::ResWords* words = nullptr)
        : m(config) {
        // The firmware goes in before start() sets the board running, so the first query already
        // meets it.
        if (firmware == Firmware::kImage) {
            m.board().set_firmware(kxtest::image_firmware(
                words != nullptr ? *words : kxtest::res_words(m.board().config())));
        }
        m.start();
        // Every pixel differs from its neighbours, so a shifted row shows.
        for (int line = 0; line < kH; ++line) {
            for (int col = 0; col < kW; ++col) {
                fb()[line * kW + col] = static_cast<uint8_t>(line * 7 + col * 13 + 5);
            }
        }
    }

    uint8_t* fb() { return m.board().framebuffer(); }
    std::vector<uint8_t> frame() { return {fb(), fb() + kW * kH}; }
    std::string path(const std::string& name) { return scratch.file(name); }

    kxtest::ProcResult run(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "") {
        std::vector<std::string> argv = {bin(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        kxtest::ProcOptions o;
        // KX2401 names the board's address outright; input becomes the program's standard input,
        // which only the pipe test fills.
        o.set_env = {"KXBUS=" + m.path(), "KX2401=0xD000"};
        o.input = input;
        return kxtest::run_process(argv, o);
    }

    // The file picsave writes for this window: its header, then lines y2 down to y1.
    Bytes saved(int x1, int y1, int x2, int y2) {
        Bytes b = image_header(x1, y1, x2, y2);
        for (int line = y2; line >= y1; --line) {
            b.append(reinterpret_cast<const char*>(fb()) + line * kW + x1,
                     static_cast<size_t>(x2 - x1 + 1));
        }
        return b;
    }

    kxtest::TestMachine m;
    kxtest::ScratchDir scratch;
};

TEST_F(Pictures, SavesTheDefaultWindowFromTheTopLineDown) {
    const auto r = run("picsave", {path("a.pic")});
    // Both image programs end with 1 on success; a failure's -1 reaches the caller as 255, since
    // an exit status keeps eight bits.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kSaveBanner);
    EXPECT_EQ(r.err, "");
    const Bytes file = kxtest::read_file(path("a.pic"));
    EXPECT_EQ(file.size(), 8u + kDefW * kDefH);
    EXPECT_EQ(file, saved(0, kH - kDefH, kDefW - 1, kH - 1));
}

TEST_F(Pictures, SavesTheGivenRectangle) {
    for (const auto& [args, x1, y1, x2, y2] :
         std::vector<std::tuple<std::vector<std::string>, int, int, int, int>>{
             {{"0", "0", "99", "49"}, 0, kH - 50, 99, kH - 1},
             {{"10", "20", "109", "69"}, 10, kH - 70, 109, kH - 21},
             {{"0", "0", std::to_string(kW - 1), std::to_string(kH - 1)}, 0, 0, kW - 1, kH - 1}}) {
        const auto r = run("picsave", {path("b.pic"), args[0], args[1], args[2], args[3]});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, kSaveBanner);
        EXPECT_EQ(kxtest::read_file(path("b.pic")), saved(x1, y1, x2, y2)) << args[2];
    }
}

TEST_F(Pictures, LoadsBackWhereItWasSaved) {
    const std::vector<uint8_t> before = frame();
    ASSERT_EQ(run("picsave", {path("c.pic"), "30", "40", "129", "89"}).status, 1);
    // Clearing the frame means that pixels found afterwards can only have come from the file, and
    // that a pixel drawn outside the window shows against the zeros.
    std::memset(fb(), 0, kW * kH);
    const auto r = run("picload", {path("c.pic")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kLoadBanner);
    EXPECT_EQ(r.err, "");
    for (int line = 0; line < kH; ++line) {
        for (int col = 0; col < kW; ++col) {
            const bool inside = col >= 30 && col <= 129 && line >= kH - 90 && line <= kH - 41;
            // ASSERT stops at the first wrong pixel; a shifted picture would otherwise report
            // thousands.
            ASSERT_EQ(fb()[line * kW + col], inside ? before[line * kW + col] : 0)
                << "line " << line << " column " << col;
        }
    }
}

// The file's first row lands on the line the command-line y selects, its first column
// on the given column; the rest follows downwards and to the right.
TEST_F(Pictures, LoadsMovedKeepingTheSizeAndTheRowOrder) {
    const Bytes image = picture(200, 0, 299, 49);  // 100 columns, 50 lines
    write_file(path("d.pic"), image + "bytes past the last row are never read");
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {37, 61}}) {
        // Taken anew for each move, because the second picture is drawn over a frame that already
        // holds the first.
        std::vector<uint8_t> expect = frame();
        const int top = kH - 1 - y;
        for (int r = 0; r < 50; ++r) {
            for (int i = 0; i < 100; ++i) {
                expect[(top - r) * kW + x + i] = static_cast<uint8_t>(image[8 + r * 100 + i]);
            }
        }
        const auto res = run("picload", {path("d.pic"), std::to_string(x), std::to_string(y)});
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_EQ(res.out, kLoadBanner);
        EXPECT_TRUE(frame() == expect) << "moved to " << x << " " << y;
    }
}

// A pipe cannot be measured ahead, but is read all the same; one that ends before the
// last row is found short there.
TEST_F(Pictures, LoadsFromAPipe) {
    const Bytes image = picture(10, 20, 109, 69);
    std::vector<uint8_t> expect = frame();
    for (int r = 0; r < 50; ++r) {
        for (int i = 0; i < 100; ++i) {
            expect[(69 - r) * kW + 10 + i] = static_cast<uint8_t>(image[8 + r * 100 + i]);
        }
    }
    const auto whole = run("picload", {"/dev/stdin"}, image);
    EXPECT_EQ(whole.status, 1) << whole.out;
    EXPECT_EQ(whole.out, kLoadBanner);
    EXPECT_TRUE(frame() == expect);

    // One byte less leaves the last row with 99 of its 100 pixels. LoadShortPixels below cuts a
    // regular file the same way and also expects the frame untouched.
    const auto cut = run("picload", {"/dev/stdin"}, image.substr(0, image.size() - 1));
    EXPECT_EQ(cut.status, 255);
    EXPECT_EQ(cut.out, cat({kLoadBanner, "picload: /dev/stdin is too short for its window\n"}));
}

TEST_F(Pictures, OnePixelWindow) {
    const uint8_t pixel = fb()[(kH - 6) * kW + 5];
    ASSERT_EQ(run("picsave", {path("p.pic"), "5", "5", "5", "5"}).status, 1);
    EXPECT_EQ(kxtest::read_file(path("p.pic")),
              image_header(5, kH - 6, 5, kH - 6) + Bytes(1, static_cast<char>(pixel)));
    std::vector<uint8_t> expect = frame();
    expect[(kH - 10) * kW + 7] = pixel;
    EXPECT_EQ(run("picload", {path("p.pic"), "7", "9"}).status, 1);
    EXPECT_TRUE(frame() == expect);
}

// After picload the board is left in row access; the next program's board check ends
// it, so its commands reach the board and not the pixels.
TEST_F(Pictures, NextProgramFindsTheBoardWorking) {
    write_file(path("e.pic"), picture(0, 50, 63, 59));
    ASSERT_EQ(run("picload", {path("e.pic")}).status, 1);
    // The frame row register now selects line 49; the FIFO's offsets are its columns.
    const std::vector<uint8_t> loaded = frame();
    const auto again = run("picsave", {path("f.pic"), "0", std::to_string(kH - 1 - 59), "63",
                                       std::to_string(kH - 1 - 50)});
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_EQ(kxtest::read_file(path("f.pic")), picture(0, 50, 63, 59));
    const auto reset = run("kxreset", {});
    // Unlike the image programs, kxreset reports success as 0.
    EXPECT_EQ(reset.status, 0);
    EXPECT_TRUE(frame() == loaded);
}

// --- failures ----------------------------------------------------------------------

enum class After { kAbsent, kEmpty, kUnchanged };

// One failing run and what it leaves behind. The name becomes part of the test's name, so it must
// be unique and hold only letters, digits or underscores.
struct FailCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // "@" stands for the file's path
    // Because empty means absent, a case cannot start from an existing empty file.
    Bytes file;                     // what is there before the run; absent when empty
    std::string out;                // after the banner; "@" stands for the path
    // kEmpty marks the failures met after picsave has created or truncated its file; kUnchanged
    // those met before the file is written to at all.
    After after;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

// The board and the folder come from Pictures and are built anew for each case, so no case sees
// another's file or pixels.
class Failures : public Pictures, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Failures, OneLineExitMinusOneFrameBufferUntouched) {
    const FailCase& c = GetParam();
    const std::string file = path("x.pic");
    if (!c.file.empty()) {
        write_file(file, c.file);
    }
    std::vector<std::string> args;
    // One side is made a std::string so that the text is compared; == on two const char pointers
    // would compare addresses.
    std::string out = std::string(c.program == std::string("picload") ? kLoadBanner : kSaveBanner);
    for (const std::string& a : c.args) {
        args.push_back(a == "@" ? file : a);
    }
    // The path is known only at run time, so each "@" in the expected text is replaced here, as
    // whole "@" arguments were above.
    for (const char ch : c.out) {
        if (ch == '@') {
            out += file;
        } else {
            out += ch;
        }
    }
    // Copied before the run: a refused command must leave the painted frame as it was, so the
    // checks have to come before the first pixel is drawn.
    const std::vector<uint8_t> before = frame();
    const auto r = run(c.program, args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(frame() == before);
    switch (c.after) {
        case After::kAbsent:
            EXPECT_FALSE(exists(file));
            break;
        case After::kEmpty:
            // Asserted on its own, so that the case does not rest on what read_file gives for a
            // file that is missing.
            EXPECT_TRUE(exists(file));
            EXPECT_EQ(kxtest::read_file(file), "");
            break;
        case After::kUnchanged:
            EXPECT_EQ(kxtest::read_file(file), c.file);
            break;
    }
}

const char kLoadUsage[] = "usage: picload filename [ x1 y1 ]\n";
const char kSaveUsage[] = "usage: picsave filename [x1 y1 x2 y2]\n";
// The two programs word this line differently, "option" here and "options" in picsave. The whole
// output is compared, so both spellings matter.
const char kLoadA[] = "-a option not used on this version\n";
const char kSaveA[] = "-a options not used on this version\n";
const char kLoadInvalid[] = "picload: invalid window specification\n";
const char kSaveInvalid[] = "picsave: invalid window specification\n";
// 100 columns and 50 lines, which sets the edges of the moved loads: at x 221 the last column is
// 320, one past 319, and at y 151 the lowest line is 48 - 49 = -1.
const Bytes kImage = picture(0, 0, 99, 49);

// The printed windows are in frame buffer lines: SaveYOutOfOrder gives y 50 and 40, shown as y1
// 159 and y2 149. A moved load keeps the header's width even when it is negative, so 5 to 3 at x 0
// ends at 0 + (3 - 5) = -2. The after column pins the order in picsave: an out-of-range number
// leaves "old" in the file, while a bad window is found only once the file has been emptied.
// LoadShortHeader passes its length because the text begins with a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Paths, Failures,
    ::testing::Values(
        FailCase{"LoadNoArguments", "picload", {}, "", kLoadUsage, After::kAbsent},
        FailCase{"LoadOnlyA", "picload", {"-a"}, "", cat({kLoadA, kLoadUsage}), After::kAbsent},
        FailCase{"LoadOneCoordinate", "picload", {"@", "1"}, kImage, kLoadUsage, After::kUnchanged},
        FailCase{"LoadThreeCoordinates",
                 "picload",
                 {"@", "1", "2", "3"},
                 kImage,
                 kLoadUsage,
                 After::kUnchanged},
        FailCase{
            "LoadMissingFile", "picload", {"@"}, "", "picload: can't find @\n", After::kAbsent},
        FailCase{"LoadShortHeader",
                 "picload",
                 {"@"},
                 Bytes("\0\0\0\0\x09", 5),
                 "picload: @ is too short for its header\n",
                 After::kUnchanged},
        FailCase{"LoadShortPixels",
                 "picload",
                 {"@"},
                 kImage.substr(0, kImage.size() - 1),
                 "picload: @ is too short for its window\n",
                 After::kUnchanged},
        FailCase{"LoadHeaderOutOfOrder",
                 "picload",
                 {"@"},
                 image_header(5, 0, 3, 0),
                 cat({"x1 =5 x2 =3 y1 =0 y2 =0 \n", kLoadInvalid}),
                 After::kUnchanged},
        FailCase{"LoadHeaderOutOfOrderMoved",
                 "picload",
                 {"@", "0", "0"},
                 image_header(5, 0, 3, 0),
                 cat({"x1 =0 x2 =-2 y1 =199 y2 =199 \n", kLoadInvalid}),
                 After::kUnchanged},
        FailCase{"LoadMovedPastLastColumn",
                 "picload",
                 {"@", "221", "0"},
                 kImage,
                 cat({"x1 =221 x2 =320 y1 =150 y2 =199 \n", kLoadInvalid}),
                 After::kUnchanged},
        FailCase{"LoadMovedPastLineZero",
                 "picload",
                 {"@", "0", "151"},
                 kImage,
                 cat({"x1 =0 x2 =99 y1 =-1 y2 =48 \n", kLoadInvalid}),
                 After::kUnchanged},
        FailCase{"LoadCoordinateOutOfRange",
                 "picload",
                 {"@", "40000", "0"},
                 kImage,
                 "picload: coordinate 40000 out of range\n",
                 After::kUnchanged},
        FailCase{"SaveNoArguments", "picsave", {}, "", kSaveUsage, After::kAbsent},
        FailCase{"SaveOnlyA", "picsave", {"-a"}, "", cat({kSaveA, kSaveUsage}), After::kAbsent},
        FailCase{"SaveTwoCoordinates", "picsave", {"@", "1", "2"}, "", kSaveUsage, After::kAbsent},
        FailCase{"SaveThreeCoordinates",
                 "picsave",
                 {"@", "1", "2", "3"},
                 "",
                 kSaveUsage,
                 After::kAbsent},
        FailCase{"SaveFiveCoordinates",
                 "picsave",
                 {"@", "1", "2", "3", "4", "5"},
                 "",
                 kSaveUsage,
                 After::kAbsent},
        FailCase{"SaveYOutOfOrder",
                 "picsave",
                 {"@", "0", "50", "10", "40"},
                 "old",
                 cat({"x1 =0 x2 =10 y1 =159 y2 =149 \n", kSaveInvalid}),
                 After::kEmpty},
        FailCase{"SavePastLastColumn",
                 "picsave",
                 {"@", "0", "0", "320", "10"},
                 "",
                 cat({"x1 =0 x2 =320 y1 =189 y2 =199 \n", kSaveInvalid}),
                 After::kEmpty},
        FailCase{"SaveBelowLineZero",
                 "picsave",
                 {"@", "0", "0", "10", "200"},
                 "",
                 cat({"x1 =0 x2 =10 y1 =-1 y2 =199 \n", kSaveInvalid}),
                 After::kEmpty},
        FailCase{"SaveLeftOfColumnZero",
                 "picsave",
                 {"@", "-1", "0", "10", "10"},
                 "",
                 cat({"x1 =-1 x2 =10 y1 =189 y2 =199 \n", kSaveInvalid}),
                 After::kEmpty},
        FailCase{"SaveCoordinateOutOfRange",
                 "picsave",
                 {"@", "0", "0", "10", "-32769"},
                 "old",
                 "picsave: coordinate -32769 out of range\n",
                 After::kUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pictures, SaveWhereNoFileCanBeCreated) {
    // The folders in between do not exist, and picsave is expected to report that rather than make
    // them.
    const std::string where = path("no/such/folder.pic");
    const auto r = run("picsave", {where});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, cat({kSaveBanner, "picsave: can't create ", where, "\n"}));
}

TEST_F(Pictures, SaveOntoAFullDevice) {
    // On Linux this device opens like a file but fails each write for lack of space. With buffered
    // output the error may surface only at the flush or the close, so those results count too.
    const auto r = run("picsave", {"/dev/full"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, cat({kSaveBanner, "picsave: can't write /dev/full\n"}));
}

TEST_F(Pictures, LoadADirectory) {
    // Linux lets a directory be opened for reading and fails the read itself, hence "can't read"
    // and not "can't find".
    const auto r = run("picload", {scratch.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, cat({kLoadBanner, "picload: can't read ", scratch.path(), "\n"}));
}

// The board is looked for before the arguments are.
TEST(PicturesWithoutBoard, NoBoardComesBeforeTheUsageLine) {
    kxtest::ProcOptions o;
    // The path is a fresh one with no board made for it, and KX2401 is removed so that a value
    // inherited from the caller's environment cannot supply an address.
    o.set_env = {"KXBUS=" + kxtest::unique_image_path()};
    o.unset_env = {"KX2401"};
    for (const char* program : {"picload", "picsave"}) {
        // Run without arguments, either program would print its usage if it looked at them first;
        // the exact output shows that it does not.
        const auto r = kxtest::run_process({bin(program)}, o);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, cat({program == std::string("picload") ? kLoadBanner : kSaveBanner,
                              "ERROR: no KX2401 found\n"}));
    }
}

// A default window larger than the frame buffer is refused like any other window.
class OversizedDefault : public Pictures {
  protected:
    // 400 by 250 against a frame buffer of 320 by 200, so the window sticks out on both axes.
    OversizedDefault() : Pictures(board(400, 250)) {}
};

TEST_F(OversizedDefault, IsAnInvalidWindow) {
    const auto r = run("picsave", {path("g.pic")});
    EXPECT_EQ(r.status, 255);
    // The window still hangs from the top line: y2 is 199 and y1 is 199 - 249 = -50.
    EXPECT_EQ(r.out, cat({kSaveBanner, "x1 =0 x2 =399 y1 =-50 y2 =199 \n", kSaveInvalid}));
    EXPECT_EQ(kxtest::read_file(path("g.pic")), "");
}

// The reads of the reply are spaced: a board that answers some milliseconds late, as an
// emulated one on a loaded machine may, is still heard.
class LateBoard : public Pictures {
  protected:
    // Fifty milliseconds is enough to make reads in quick succession find nothing, so the test
    // depends on the pauses between them.
    LateBoard() : Pictures(board(kDefW, kDefH, std::chrono::milliseconds(50))) {}
};

TEST_F(LateBoard, IsStillHeard) {
    const auto r = run("picsave", {path("l.pic"), "0", "0", "9", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kSaveBanner);
    EXPECT_EQ(kxtest::read_file(path("l.pic")), saved(0, kH - 10, 9, kH - 1));
}

// A reply no board can give: a frame buffer without columns or lines, wider than the
// pixel window, taller than the frame row register reaches, or not a byte a pixel. Both
// programs refuse it with one line, and neither the pixels nor the board's registers
// are touched.
struct ImpossibleCase {
    const char* name;
    // These replace the words derived from the configuration; the real frame buffer stays 320 by
    // 200.
    kxtest::ResWords words;
    // The end of the error line, made from the third to fifth words: frame buffer width, height
    // and bits a pixel.
    const char* shown;
    friend void PrintTo(const ImpossibleCase& c, std::ostream* os) { *os << c.name; }
};

class ImpossibleReply : public Pictures, public ::testing::WithParamInterface<ImpossibleCase> {
  protected:
    // GetParam is static and gtest sets the parameter before it builds the fixture, so it can be
    // read while the Pictures base is still being constructed. The pointer is needed only during
    // that call, as the firmware encodes the words into its own reply.
    ImpossibleReply() : Pictures(board(), Firmware::kImage, &GetParam().words) {}
};

TEST_P(ImpossibleReply, IsRefusedBeforeAnyPixel) {
    const std::string line =
        std::string(": the board's resolution reply is impossible: ") + GetParam().shown + "\n";
    const std::vector<uint8_t> before = frame();
    // A small rectangle that fits the real frame, so the refusal comes from the reply and not from
    // the rectangle.
    const auto save = run("picsave", {path("h.pic"), "0", "0", "9", "9"});
    EXPECT_EQ(save.status, 255);
    EXPECT_EQ(save.out, cat({kSaveBanner, "picsave", line}));
    EXPECT_EQ(kxtest::read_file(path("h.pic")), "");
    // This window would fit the 800 by 200 reply, so there the window check alone would let it
    // through. Its columns 768 to 799 would then be written at offsets 0x300 to 0x31F, past the
    // pixel window and onto the board's registers.
    write_file(path("i.pic"), picture(700, 10, 799, 19));
    const auto load = run("picload", {path("i.pic")});
    EXPECT_EQ(load.status, 255);
    EXPECT_EQ(load.out, cat({kLoadBanner, "picload", line}));
    EXPECT_TRUE(frame() == before);
    // Equal pointers mean an empty FIFO: the board has taken what was sent, and no pixel has
    // overwritten either pointer.
    EXPECT_EQ(m.board().load(kximage::comm::kCmdRead), m.board().load(kximage::comm::kCmdWrite))
        << "the command FIFO's pointers are the board's and the host's, not pixels";
}

// The limits are missed by as little as one: 8193 lines against the 8192 the row register can
// select. The default window is kept in step with the frame buffer except in that case, where it
// stays an ordinary 320 by 200.
INSTANTIATE_TEST_SUITE_P(
    Replies, ImpossibleReply,
    ::testing::Values(
        ImpossibleCase{"NoColumns", {0, 200, 0, 200, 8, 0}, "0x200 pixels, 8 bits each"},
        ImpossibleCase{
            "WiderThanThePixelWindow", {800, 200, 800, 200, 8, 0}, "800x200 pixels, 8 bits each"},
        ImpossibleCase{"NoLines", {320, 0, 320, 0, 8, 0}, "320x0 pixels, 8 bits each"},
        ImpossibleCase{"TallerThanTheRowRegisterReaches",
                       {320, 200, 320, 8193, 8, 0},
                       "320x8193 pixels, 8 bits each"},
        ImpossibleCase{
            "TwoBytesAPixel", {320, 200, 320, 200, 16, 0}, "320x200 pixels, 16 bits each"}),
    [](const auto& info) { return std::string(info.param.name); });

// A board that does not answer the query: both programs give up after their 30 reads.
class SilentBoard : public Pictures {
  protected:
    // The board still runs and is found by the programs; only the answer to the query is missing,
    // which separates this failure from "no KX2401 found".
    SilentBoard() : Pictures(board(), Firmware::kSilent) {}
};

TEST_F(SilentBoard, CannotCommunicate) {
    const auto save = run("picsave", {path("h.pic")});
    EXPECT_EQ(save.status, 255);
    EXPECT_EQ(save.out, cat({kSaveBanner, "picsave: can't communicate with board\n"}));
    // picsave creates its file before it asks the board, so an empty one stays behind.
    EXPECT_EQ(kxtest::read_file(path("h.pic")), "");
    // A complete image whose window fits the frame, so the silence is the only thing left for
    // picload to report.
    write_file(path("i.pic"), kImage);
    const auto load = run("picload", {path("i.pic")});
    EXPECT_EQ(load.status, 255);
    EXPECT_EQ(load.out, cat({kLoadBanner, "picload: can't communicate with board\n"}));
}

}  // namespace
