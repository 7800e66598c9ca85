// The real kxchart and kxsample on a board running the firmware: the frame buffer each
// leaves holds its picture, and `kxboard --snapshot FILE -- PROGRAM` shows it.
#include <gtest/gtest.h>


#include "demo_pictures.hpp"
#include "png_reader.hpp"
#include "process.hpp"
#include "rig.hpp"
#include "test_machine.hpp"

using kxtest::bin;

namespace {

const std::string kSixKeys = "\n\n\n\n\n\n";

// Runs the program against a board of this process, then waits until the board has
// carried out everything the program sent.
class DemoOnBoard : public ::testing::Test {
  protected:
    void run(const std::vector<std::string>& argv, const std::string& keys) {
        tm_.board().set_firmware(kxemu::make_kx_firmware());
        tm_.start();
        kxtest::ProcOptions o;
        o.set_env = {"KXBUS=" + tm_.path(), "KX2401=0xD000"};
        o.input = keys;
        const auto r = kxtest::run_process(argv, o);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        tm_.stop();
        ASSERT_TRUE(tm_.machine().settle(std::chrono::seconds(30)));
    }
    kxtest::Frame frame() {
        return {tm_.board().framebuffer(), tm_.board().width(), tm_.board().height()};
    }
    kxtest::TestMachine tm_;
};

TEST_F(DemoOnBoard, KxchartLeavesItsChart) {
    run({bin("kxchart")}, kSixKeys);
    kxtest::expect_chart_picture(frame());
}

TEST_F(DemoOnBoard, KxsampleLeavesItsRingsInTheHexForm) {
    run({bin("kxsample")}, "BH");
    kxtest::expect_sample_picture(frame());
}

TEST_F(DemoOnBoard, KxsampleLeavesItsRingsInTheAsciiForm) {
    run({bin("kxsample")}, "BA");
    kxtest::expect_sample_picture(frame());
}

TEST(Snapshot, OfKxchartIsTheChartAfterItEnded) {
    const kxtest::ScratchDir scratch;
    const std::string& dir = scratch.path();
    kxtest::ProcOptions o;
    o.unset_env = {"KX2401"};
    o.input = kSixKeys;
    const auto r = kxtest::run_process(
        {bin("kxboard"), "--image", dir + "/image", "--snapshot", dir + "/chart.png", "--capture",
         dir + "/chart.bin", "--", bin("kxchart")},
        o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    // The picture is the chart through table 0, the one the chart leaves selected.
    kxtest::Rig rig;
    rig.send(kxtest::read_file(dir + "/chart.bin"));
    kxtest::expect_chart_picture({rig.io.fb.data(), 640, 480});
    kxtest::Png png;
    ASSERT_TRUE(kxtest::read_png(dir + "/chart.png", png));
    EXPECT_EQ(png.rgb, rig.firmware->picture(rig.io));
}

}  // namespace
