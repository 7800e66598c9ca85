// kxsample as a user runs it: the dialogue, the command file in each form written with
// no board anywhere, and the same drawing sent to the emulated board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "emit.hpp"
#include "process.hpp"
#include "test_machine.hpp"

using kxtest::bin;
using kxtest::read_file;
using kxtest::run_process;

using namespace std::string_literals;

namespace {

// The tests compare the whole standard output, so the leading line feeds and trailing spaces of
// these prompts count.
const std::string kOutput = "\n Output to file or board (F or B) ? ";
const std::string kFormat = "\n Command format hex or ascii (H or A) ? ";
const std::string kName = "\n\n Enter filename : ";
const std::string kEnd = "\nkxsample: end of input\n";

// kxsample with no board anywhere: the bus leads to an image that does not exist.
kxtest::ProcResult without_board(const std::string& input, const kxtest::ScratchDir& folder) {
    kxtest::ProcOptions o;
    // An address inherited from the caller's environment must not influence the run.
    o.unset_env = {"KX2401"};
    o.set_env = {"KXBUS=" + folder.file("no-such-image")};
    o.input = input;
    // The scratch folder is the working directory, so a bare out.cmd lands there.
    o.cwd = folder.path();
    return run_process({bin("kxsample")}, o);
}

// The two answers and the form they choose.
struct FormCase {
    const char* name;
    // Two single keys with no Enter between them: F or B for the output, then H or A for the form.
    const char* answers;
    bool ascii;
    friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
};

class KxsampleFile : public ::testing::TestWithParam<FormCase> {};

TEST_P(KxsampleFile, WritesTheDrawingWithoutABoard) {
    const FormCase& c = GetParam();
    kxtest::ScratchDir folder;
    {
        // The old content is there to show that the file is replaced: any x left behind the
        // drawing would fail the exact comparison below.
        std::FILE* f = std::fopen(folder.file("out.cmd").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(std::string(2000, 'x').c_str(), f);  // longer than what comes
        std::fclose(f);
    }
    // The name follows the two keys directly, as in "FAout.cmd" and a line feed.
    const auto r = without_board(std::string(c.answers) + "out.cmd\n", folder);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    // Only the prompts appear, so the keys read from a pipe are not echoed.
    EXPECT_EQ(r.out, kOutput + kFormat + kName);
    EXPECT_EQ(r.err, "");
    const std::string file = read_file(folder.file("out.cmd"));
    // Only the ASCII form gets CR LF. In the hex form a byte 0A can be data, as in a real 10, and
    // an added 0D would spoil the stream.
    EXPECT_EQ(file, c.ascii ? kxtest::text_file(kxtest::sample_stream(false))
                            : kxtest::sample_stream(true));
    // These literal ends do not depend on sample_stream: CA first and DI 1 last in ASCII, CX with
    // DI 0 and then DI 1 in hex.
    if (c.ascii) {
        EXPECT_EQ(file.substr(0, 5), "CA \r\n");
        EXPECT_EQ(file.substr(file.size() - 6), "DI 1\r\n");
    } else {
        // The s suffix keeps the zero byte; as a plain literal the text would end before it, one
        // character short.
        EXPECT_EQ(file.substr(0, 5), "CX \xD0\x00"s);
        EXPECT_EQ(file.substr(file.size() - 2), "\xD0\x01");
    }
}

INSTANTIATE_TEST_SUITE_P(All, KxsampleFile,
                         ::testing::Values(FormCase{"Ascii", "FA", true},
                                           FormCase{"Hex", "FH", false},
                                           FormCase{"AsciiLowerCase", "fa", true},
                                           FormCase{"HexLowerCase", "fh", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reuses FormCase with answers that begin with B, so no file name is asked for or given.
class KxsampleBoard : public ::testing::TestWithParam<FormCase> {};

TEST_P(KxsampleBoard, SendsTheSameDrawingWithBareLineFeeds) {
    const FormCase& c = GetParam();
    kxtest::ScratchDir folder;
    const std::string capture = folder.file("capture");
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.input = c.answers;
    // kxboard starts the command after "--" and writes what its board receives to the capture
    // file.
    const auto r = run_process({bin("kxboard"), "--capture", capture, "--image",
                                kxtest::unique_image_path(), "--", bin("kxsample")},
                               o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kOutput + kFormat);
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\n");
    // The ASCII stream is compared without text_file, because the board gets bare line feeds.
    EXPECT_EQ(read_file(capture),
              c.ascii ? kxtest::sample_stream(false) : kxtest::sample_stream(true));
}

INSTANTIATE_TEST_SUITE_P(All, KxsampleBoard,
                         ::testing::Values(FormCase{"Ascii", "BA", true},
                                           FormCase{"HexLowerCase", "bh", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A full run of the dialogue: the keys typed, the complete output they must produce, and how the
// program ends.
struct Dialogue {
    const char* name;
    std::string input;
    std::string out;
    int status;
    std::string file;  // what out.cmd holds afterwards; empty: it must not exist
    friend void PrintTo(const Dialogue& c, std::ostream* os) { *os << c.name; }
};

class KxsampleDialogue : public ::testing::TestWithParam<Dialogue> {};

TEST_P(KxsampleDialogue, AsksAgainOrEndsAsItShould) {
    const Dialogue& c = GetParam();
    kxtest::ScratchDir folder;
    const auto r = without_board(c.input, folder);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Cases that run out of input before a usable name must leave no file behind.
    if (c.file.empty()) {
        EXPECT_FALSE(std::filesystem::exists(folder.file("out.cmd")));
    } else {
        EXPECT_EQ(read_file(folder.file("out.cmd")), c.file);
    }
}

// In the first case x and F8 each repeat the output question and f answers it; b and q repeat the
// format question and h answers it, so each prompt appears three times. In EscapeIsOneKey the
// literal is split after \x1b because the F would otherwise be read as another hex digit. A name
// of 5000 characters is refused whole, and the next line is the next name. Blank lines do not
// count as names, and a last name without a line feed is still tried.
INSTANTIATE_TEST_SUITE_P(
    All, KxsampleDialogue,
    ::testing::Values(
        // F8 arrives as 0 and its scan code 42h, a "B": it answers nothing, once.
        Dialogue{"OtherKeysRepeatTheQuestion",
                 "x\x1b[19~fbqh"
                 "out.cmd\n",
                 kOutput + kOutput + kOutput + kFormat + kFormat + kFormat + kName, 0,
                 kxtest::sample_stream(true)},
        // Escape is one key that answers nothing: the answer after it counts.
        Dialogue{"EscapeIsOneKey",
                 "\x1b"
                 "FHout.cmd\n",
                 kOutput + kOutput + kFormat + kName, 0, kxtest::sample_stream(true)},
        // Keys the console has no code for (cursor up, F12) each answer nothing, once.
        Dialogue{"UnknownKeysAreOneKeyEach", "\x1b[Af\x1b[24~a out.cmd\n",
                 kOutput + kOutput + kFormat + kFormat + kName, 0,
                 kxtest::text_file(kxtest::sample_stream(false))},
        // Two words on one line: the second is the next name.
        Dialogue{"NameThatCannotBeOpened", "FA no-such-dir/x.cmd out.cmd\n",
                 kOutput + kFormat + kName + "\ncannot open file no-such-dir/x.cmd" + kName, 0,
                 kxtest::text_file(kxtest::sample_stream(false))},
        Dialogue{
            "NameTooLong", "FA" + std::string(5000, 'n') + "\nout.cmd\n",
            kOutput + kFormat + kName + "\nfile name too long: at most 4095 characters" + kName, 0,
            kxtest::text_file(kxtest::sample_stream(false))},
        Dialogue{"EndBeforeTheOutput", "", kOutput + kEnd, 255, ""},
        Dialogue{"EndBeforeTheFormat", "xf", kOutput + kOutput + kFormat + kEnd, 255, ""},
        Dialogue{"EndBeforeTheName", "FA \n\t\n", kOutput + kFormat + kName + kEnd, 255, ""},
        Dialogue{"EndAfterABadName", "FH no-such-dir/x.cmd",
                 kOutput + kFormat + kName + "\ncannot open file no-such-dir/x.cmd" + kName + kEnd,
                 255, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// /dev/full can be opened but refuses every write with "No space left on device", so the dialogue
// completes and the first command fails.
TEST(Kxsample, FullDeviceEndsWithTheWriteMessage) {
    for (const char* answers : {"FA", "FH"}) {
        kxtest::ScratchDir folder;
        const auto r = without_board(std::string(answers) + "/dev/full\n", folder);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << answers;
        EXPECT_EQ(r.out, kOutput + kFormat + kName) << answers;
        // Both forms give the same message, since CA and CX are both text sent through kxstr.
        EXPECT_EQ(r.err, "\nkxstr: No space left on device\n") << answers;
    }
}

// The file-size limit fails a write as a full disk does, instead of ending kxsample by
// SIGXFSZ with nothing said; what fitted stays in the file.
TEST(Kxsample, FileSizeLimitEndsWithTheWriteMessage) {
    for (const char* answers : {"FA", "FH"}) {
        kxtest::ScratchDir folder;
        kxtest::ProcOptions o;
        o.unset_env = {"KX2401"};
        o.set_env = {"KXBUS=" + folder.file("no-such-image")};
        o.input = std::string(answers) + "out.cmd\n";
        o.cwd = folder.path();
        // In sh -c the argument after the script becomes $0, here the path of kxsample. exec
        // replaces the shell, so the limit and the exit status belong to kxsample itself.
        const auto r =
            run_process({"/bin/sh", "-c", "ulimit -f 0; exec \"$0\"", bin("kxsample")}, o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << answers;
        EXPECT_EQ(r.out, kOutput + kFormat + kName) << answers;
        EXPECT_EQ(r.err, "\nkxstr: File too large\n") << answers;
        // With a limit of zero blocks not even the first command fits.
        EXPECT_EQ(read_file(folder.file("out.cmd")), "") << answers;
    }
}

// Both questions are answered before the board is looked for, and the error goes to standard
// output after the prompts.
TEST(Kxsample, BoardAnswerWithoutABoard) {
    kxtest::ScratchDir folder;
    const auto r = without_board("BA", folder);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kOutput + kFormat + "ERROR: no KX2401 found\n");
}

}  // namespace
