// kxboard as a user runs it: --snapshot shows the picture the board holds once it has
// carried out everything, --trace shows the commands; both as the in-process board has
// them.
#include <gtest/gtest.h>

#include "emit.hpp"
#include "png_reader.hpp"
#include "process.hpp"
#include "rig.hpp"
#include "test_machine.hpp"

using kxtest::bin;
using kxtest::run_process;

namespace {

// Runs the built kxboard around a command and checks the picture and trace files it leaves behind.
// The expected values come from a Rig fed the same bytes in this process, so no stored picture is
// needed. Each test gets a fresh fixture and with it a scratch folder of its own, where the image,
// the inputs and the results lie side by side.
class KxboardViews : public ::testing::Test {
  protected:
    // With no bytes this just gives the path and writes nothing, so an empty input file cannot be
    // made this way.
    std::string file(const std::string& name, const std::string& bytes = "") {
        return bytes.empty() ? dir_.file(name) : dir_.write(name, bytes);
    }

    // Options go before the "--" and the command after it: {"--trace"} with {kxsend, f} runs
    // kxboard --image DIR/image --trace -- kxsend f.
    kxtest::ProcResult kxboard(std::vector<std::string> options,
                               const std::vector<std::string>& command) {
        std::vector<std::string> argv = {bin("kxboard"), "--image", file("image")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        kxtest::ProcOptions o;
        o.set_env = {"KX2401=0xD000"};
        return run_process(argv, o);
    }

    kxtest::ScratchDir dir_;
};

// A line counts once its newline is there: "a\n\nb" gives "a" and "", and the unfinished "b" is
// dropped.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        out.push_back(text.substr(at, nl - at));
    }
    return out;
}

TEST_F(KxboardViews, SnapshotAndTraceShowWhatTheBoardCarriedOut) {
    const std::string chart = kxtest::chart_stream();
    const auto r = kxboard({"--snapshot", file("chart.png"), "--trace"},
                           {bin("kxsend"), file("chart.bin", chart)});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    kxtest::Rig rig;
    rig.send(chart);
    kxtest::Png png;
    ASSERT_TRUE(kxtest::read_png(file("chart.png"), png));
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    EXPECT_EQ(png.rgb, rig.firmware->picture(rig.io));
    // The whole of standard error must equal the trace, so a stray message from kxboard or the
    // command fails here too.
    EXPECT_EQ(lines(r.err), rig.trace);
}

TEST_F(KxboardViews, SnapshotOnRequestWhileTheBoardRuns) {
    const std::string png = file("live.png");
    // kxboard writes the same path again when it ends, so the live picture has to be copied away
    // before that.
    const std::string copy = file("copy.png");
    // The command asks its kxboard for a picture and waits for it, with a deadline.
    const std::string kxsend = bin("kxsend");
    const std::string stream = file("s.bin", kxtest::sample_stream(true));
    // $PPID is kxboard, which started this shell. The loop gives it 400 tries of 0.025 s, about 10
    // s, and status 7 then tells a missing picture from other failures.
    const std::string script =
        "'" + kxsend + "' '" + stream + "' && kill -USR1 $PPID && for i in $(seq 400); do [ -f '" +
        png + "' ] && cp '" + png + "' '" + copy + "' && exit 0; sleep 0.025; done; exit 7";
    const auto r = kxboard({"--snapshot", png}, {"/bin/sh", "-c", script});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    kxtest::Png live, last;
    ASSERT_TRUE(kxtest::read_png(copy, live));
    // How far the drawing has got when the signal arrives is not fixed, so the live picture is
    // checked for its width and the last one for its pixels.
    EXPECT_EQ(live.width, 640);
    ASSERT_TRUE(kxtest::read_png(png, last));
    kxtest::Rig rig;
    rig.send(kxtest::sample_stream(true));
    EXPECT_EQ(last.rgb, rig.firmware->picture(rig.io));
}

TEST_F(KxboardViews, TraceFileAndBoardPrefixes) {
    const std::string trace = file("trace.txt");
    const auto r = kxboard({"--board", "D000", "--board", "D400", "--trace-file", trace},
                           {bin("kxsend"), file("c.txt", "C 1\nXYZ\n")});
    // The command the board rejects shows in the trace but leaves the exit status at 0. The second
    // board is sent nothing, so no line starts with D400.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kxtest::read_file(trace), "D000: C 1\nD000: error 6 Opcode: XYZ\n");
}

TEST_F(KxboardViews, AnUnwritableSnapshotIsRefusedBeforeTheBoardStarts) {
    const std::string missing = dir_.file("missing/x.png");
    // /bin/true would give 0, so the 2 can only be kxboard's own.
    const auto r = kxboard({"--snapshot", missing}, {"/bin/true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kxboard: cannot write " + missing + ": No such file or directory\n");
}

}  // namespace
