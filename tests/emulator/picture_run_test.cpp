// kxboard as a picture test, end to end: a first run makes the reference, a run that draws
// the same passes, one pixel changed in the reference fails with its status, line and
// files; masks and tolerance reach the comparison; a command's own failure, a timeout and
// a refused command each fail the run with their own status; a reference that cannot be
// read ends kxboard at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "emu/picture.hpp"
#include "emu/png.hpp"
#include "kxboard_run.hpp"
#include "scratch.hpp"

namespace {

using kxtest::bin;
using kxtest::exists;
using kxtest::kxboard;

// A few figures, and one pixel of colour 224 (red) at 10,20 from the top left, on black.
constexpr char kDrawing[] =
    "CA \nRF\nDI 0\nCLS 0\nPF 1\nC 28\nM -100,0\nCI 40\nC 224\nM -310,219\nRR 1,1\n";

struct Board {
    kxtest::ScratchDir dir;
    std::string cmd = dir.write("draw.cmd", kDrawing);
    std::string ref = dir.file("ref.png");

    kxtest::ProcResult operator()(std::vector<std::string> args,
                                  const std::string& stream = kDrawing,
                                  kxtest::ProcOptions o = {}) {
        dir.write("draw.cmd", stream);
        args.insert(args.end(), {"--", bin("kxsend"), cmd});
        o.unset_env.push_back("CI");
        o.cwd = dir.path();
        return kxboard(args, o);
    }
};

kxemu::Picture read_picture(const std::string& path) {
    std::vector<uint8_t> bytes;
    kxemu::Picture p;
    std::string error;
    EXPECT_TRUE(kxemu::read_file(path, bytes, error)) << error;
    EXPECT_EQ(kxemu::decode_png(bytes, 4096, 4096, p, error), kxemu::PngRead::Ok) << error;
    return p;
}

// The reference with one pixel's red channel changed by delta.
void change_pixel(const std::string& ref, int x, int y, int delta) {
    kxemu::Picture p = read_picture(ref);
    uint8_t& red = p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
    red = static_cast<uint8_t>(red + delta);
    std::string error;
    ASSERT_TRUE(kxemu::write_png_file(ref, kxemu::png_rgb(p.rgb.data(), p.width, p.height), error))
        << error;
}

const char kSent[] = "kxsend V2.1\n";

TEST(PictureRun, FirstRunMakesTheReferenceThenAChangedPixelFails) {
    Board run;
    auto r = run({"--expect", run.ref});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\nkxboard: no reference " + run.ref +
                         " yet: wrote the board's picture there; look at it before you "
                         "commit it\n");
    const kxemu::Picture made = read_picture(run.ref);
    ASSERT_EQ(made.width, 640);
    EXPECT_EQ(made.rgb[(20 * 640 + 10) * 3], 0xFF);  // the red pixel, where it was put

    r = run({"--expect", run.ref});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\n");

    change_pixel(run.ref, 300, 400, 1);
    const std::string keep = run.dir.file("failed");
    r = run({"--expect", run.ref, "--diff", run.dir.file("diff.png"), "--keep-failure", keep});
    EXPECT_EQ(r.status, 121);
    EXPECT_EQ(r.out, kSent);
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\nkxboard: the picture differs from " + run.ref +
                         ": 1 pixel differs in 1x1 at 300,400, largest colour " +
                         "distance 1; diff in " + run.dir.file("diff.png") +
                         "\nkxboard: the failure's files are in " + keep + "\n");
    const kxemu::Picture diff = read_picture(run.dir.file("diff.png"));
    EXPECT_EQ(diff.width, 3 * 640 + 8);
    for (const char* name : {"picture.png", "diff.png", "trace.txt", "capture.cmd",
                             "capture.cmd.resets", "state.json", "reports.txt"}) {
        EXPECT_TRUE(exists(keep + "/" + name)) << name;
    }
    EXPECT_EQ(kxtest::read_file(keep + "/capture.cmd"), kDrawing);
    EXPECT_EQ(read_picture(keep + "/picture.png").rgb, made.rgb);
    // The kept capture replays to the kept picture.
    const auto replay =
        kxboard({"--replay", keep + "/capture.cmd", "--snapshot", run.dir.file("again.png")});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(read_picture(run.dir.file("again.png")).rgb, made.rgb);
    EXPECT_NE(kxtest::read_file(keep + "/trace.txt").find("RR 1,1\n"), std::string::npos);
    EXPECT_EQ(
        kxtest::read_file(keep + "/state.json").rfind("{\"boards\":[{\"segment\":\"D000\"", 0), 0u);
    // Only the failure's own files are left in the folder.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(keep)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 7u);

    // --update takes the board's picture as the reference again, and it passes.
    r = run({"--expect", run.ref, "--update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote the board's picture to " + run.ref + " (--update)"),
              std::string::npos);
    EXPECT_EQ(read_picture(run.ref).rgb, made.rgb);
}

// Masks and tolerance, given on the command line, against a reference whose pixel at
// 300,400 is 40 off in red.
struct Compared {
    const char* name;
    std::vector<std::string> options;
    int status;
};

TEST(PictureRun, MasksAndToleranceReachTheComparison) {
    Board run;
    ASSERT_EQ(run({"--expect", run.ref}).status, 0);
    change_pixel(run.ref, 300, 400, 40);
    const Compared cases[] = {
        {"nothing left out", {}, 121},
        {"masked", {"--mask", "300,400,1,1"}, 0},
        {"a mask beside it", {"--mask", "301,400,5,5"}, 121},
        {"one of two masks", {"--mask", "0,0,2,2", "--mask", "290,390,20,20"}, 0},
        {"within the tolerance", {"--tolerance", "40"}, 0},
        {"beyond it", {"--tolerance", "39"}, 121},
        {"a mask's far edge", {"--mask", "250,350,51,51"}, 0},
        {"just outside it", {"--mask", "250,350,50,50"}, 121},
    };
    for (const Compared& c : cases) {
        std::vector<std::string> args = {"--expect", run.ref};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    }
}

TEST(PictureRun, AReferenceOfAnotherSizeIsADifference) {
    Board run;
    ASSERT_EQ(run({"--expect", run.ref}).status, 0);
    const auto r = run({"--expect", run.ref, "--resolution", "320x200", "--diff", "d.png"});
    EXPECT_EQ(r.status, 121);
    EXPECT_EQ(r.err, "Base Address used: 0xd0000000\nkxboard: the picture differs from " + run.ref +
                         ": the reference is 640x480, the board's picture 320x200\n");
    EXPECT_FALSE(exists(run.dir.file("d.png")));
}

// An image truncated under the board leaves no picture: one line and a failure, never a
// crash on the vanished frame buffer, and the rest of the failure's files kept.
TEST(PictureRun, ATruncatedImageLeavesNoPictureToCompare) {
    Board run;
    ASSERT_EQ(run({"--expect", run.ref}).status, 0);
    kxtest::ProcOptions o;
    o.cwd = run.dir.path();
    const std::string keep = run.dir.file("failed");
    // The board notices within a tenth of a second; the command waits for that line.
    const auto r = kxboard(
        {"--expect", run.ref, "--keep-failure", keep, "--", "sh", "-c", ": >\"$KXBUS\" && sleep 1"},
        o);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("kxboard: no picture to compare with " + run.ref +
                         ": the image was truncated\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(keep + "/picture.png"));
    EXPECT_TRUE(exists(keep + "/trace.txt"));
}

TEST(PictureRun, AMissingReferenceFailsInCi) {
    Board run;
    kxtest::ProcOptions o;
    o.set_env = {"CI=true"};
    const std::string keep = run.dir.file("failed");
    const auto r = run({"--expect", run.ref, "--keep-failure", keep}, kDrawing, o);
    EXPECT_EQ(r.status, 122);
    EXPECT_NE(r.err.find("kxboard: no reference " + run.ref + " (CI is set"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(run.ref));
    EXPECT_TRUE(exists(keep + "/picture.png"));
}

// A command's own failure comes first, in its status and its line, before the picture's.
TEST(PictureRun, TheCommandsFailureComesFirst) {
    Board run;
    ASSERT_EQ(run({"--expect", run.ref}).status, 0);
    change_pixel(run.ref, 0, 0, 9);
    kxtest::ProcOptions o;
    o.cwd = run.dir.path();
    const auto r = kxboard({"--expect", run.ref, "--update", "--", "sh", "-c", "exit 3"}, o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "kxboard: sh failed (exit status 3)\nkxboard: the reference " + run.ref +
                         " was not written: the run failed\n");
    const auto d = kxboard({"--expect", run.ref, "--", "sh", "-c", "exit 3"}, o);
    EXPECT_EQ(d.status, 3);
    EXPECT_EQ(d.err.rfind("kxboard: sh failed (exit status 3)\nkxboard: the picture differs", 0),
              0u)
        << d.err;
}

TEST(PictureRun, ACommandThatRunsTooLongIsStoppedAndFails) {
    kxtest::ScratchDir dir;
    // One that ends at TERM, and one that ignores it and is killed.
    for (const std::string script : {"exec sleep 30", "trap '' TERM; exec sleep 30"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = kxboard(
            {"--timeout", "0.2", "--keep-failure", dir.file("failed"), "--", "sh", "-c", script});
        EXPECT_EQ(r.status, 124) << script;
        EXPECT_EQ(r.err,
                  "kxboard: sh ran longer than 0.2 s; it is stopped\nkxboard: the "
                  "failure's files are in " +
                      dir.file("failed") + "\n")
            << script;
        // Well before the command's own end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << script;
        EXPECT_TRUE(exists(dir.file("failed/picture.png")));
    }
}

TEST(PictureRun, ARefusedCommandFailsTheRunWhenAsked) {
    Board run;
    // CI -5 is the third command, its first byte at 10 (counted from 0).
    const std::string stream = "CA \nCLS 0\nCI -5\nC 3\nCI -6\n";
    auto r = run({"--refused-fails"}, stream);
    EXPECT_EQ(r.status, 123);
    EXPECT_EQ(r.err,
              "Base Address used: 0xd0000000\nkxboard: the board refused command 3 at offset 10: "
              "error 1 Range: CI -5\n");
    r = run({}, stream);
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--refused-fails"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A reference that is there but cannot be read ends kxboard before any board is made,
// in one line; the command never runs.
TEST(PictureRun, AnUnreadableReferenceEndsKxboardAtOnce) {
    kxtest::ScratchDir dir;
    const std::string good = dir.file("good.png");
    const std::vector<uint8_t> rgb(4 * 4 * 3, 7);
    const std::vector<uint8_t> png = kxemu::png_rgb(rgb.data(), 4, 4);
    const std::string fifo = dir.file("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, line;
    } cases[] = {
        {dir.write("cut.png", std::string(png.begin(), png.begin() + 40)), ": the file ends early"},
        {dir.write("text.png", "not a picture"), ": not a PNG file"},
        {fifo, ": not a regular file"},
        {dir.path(), ": not a regular file"},
    };
    kxtest::ProcOptions o;
    o.cwd = dir.path();
    for (const auto& c : cases) {
        const auto r = kxboard({"--expect", c.path, "--", "sh", "-c", "touch ran"}, o);
        EXPECT_EQ(r.status, 2) << c.path;
        EXPECT_EQ(r.err, "kxboard: cannot read " + c.path + c.line + "\n");
        EXPECT_FALSE(exists(dir.file("ran")));
    }
}

}  // namespace
