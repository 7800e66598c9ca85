// What the board draws: the demos' pictures in the frame buffer, the drawing commands'
// geometry, and the picture through the lookup tables.
#include <gtest/gtest.h>

#include <cmath>

#include "demo_pictures.hpp"
#include "emit.hpp"
#include "rig.hpp"

using kxtest::Rig;

namespace {

int count(const Rig& rig, int x1, int y1, int x2, int y2, uint8_t value) {
    int n = 0;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            n += rig.io.pixel(x, y) == value;
        }
    }
    return n;
}

struct Bounds {
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    bool empty() const { return x2 < 0; }
};

Bounds bounds(const Rig& rig, uint8_t value) {
    Bounds b;
    for (int y = 0; y < rig.io.height(); ++y) {
        for (int x = 0; x < rig.io.width(); ++x) {
            if (rig.io.pixel(x, y) == value) {
                b = {std::min(b.x1, x), std::min(b.y1, y), std::max(b.x2, x), std::max(b.y2, y)};
            }
        }
    }
    return b;
}

kxtest::Frame frame(const Rig& rig) {
    return {rig.io.fb.data(), rig.io.width(), rig.io.height()};
}

TEST(Chart, CellsTitleAndPrompt) {
    Rig rig;
    rig.send(kxtest::chart_stream());
    ASSERT_TRUE(rig.io.errors.empty());
    kxtest::expect_chart_picture(frame(rig));
    // The chart ends on table 0 with the CGA display selected.
    EXPECT_EQ(rig.firmware->lut(), 0);
    EXPECT_EQ(rig.firmware->display(), 1);
}

TEST(Chart, EachStepClearsTheTitleStripBeforeItsLabel) {
    // The title strip as the chart draws its label for steps 0 .. last.
    auto strip = [](int last) {
        kxtest::Emit e;
        e.cx().wi(0, 639, 0, 479).ts(16).vwp(0, 639, 456, 479).wi(0, 639, 456, 479);
        for (int n = 0; n <= last; ++n) {
            e.f(0).tj(2, 1).m(320, 456).c(24).t("lut " + std::to_string(n));
        }
        Rig rig;
        rig.send(e.out);
        return rig.io.fb;
    };
    Rig only_label_1;
    kxtest::Emit e;
    e.cx().wi(0, 639, 0, 479).ts(16).vwp(0, 639, 456, 479).wi(0, 639, 456, 479);
    e.f(0).tj(2, 1).m(320, 456).c(24).t("lut 1");
    only_label_1.send(e.out);
    EXPECT_NE(strip(0), only_label_1.io.fb);
    EXPECT_EQ(strip(1), only_label_1.io.fb);  // nothing of "lut 0" is left
}

class Sample : public ::testing::TestWithParam<bool> {};

TEST_P(Sample, EachRingHoldsItsValueUnderTheTitle) {
    Rig rig;
    rig.send(kxtest::sample_stream(GetParam()));
    ASSERT_TRUE(rig.io.errors.empty());
    kxtest::expect_sample_picture(frame(rig));
}

INSTANTIATE_TEST_SUITE_P(BothForms, Sample, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hex" : "Ascii"; });

TEST(Sample, BothFormsDrawTheSamePicture) {
    Rig ascii, hex;
    ascii.send(kxtest::sample_stream(false));
    hex.send(kxtest::sample_stream(true));
    EXPECT_EQ(ascii.io.fb, hex.io.fb);
}

TEST(Drawing, RectanglesCoverTheirSizeFromTheCurrentPoint) {
    Rig rig;
    rig.send("WI 0,639,0,479\nC 9\nPF 1\nM 10,20\nRR 39,24\nC 8\nPF 0\nM 100,20\nRR -39,24\n");
    EXPECT_EQ(count(rig, 0, 0, 639, 479, 9), 39 * 24);
    const Bounds filled = bounds(rig, 9);
    EXPECT_EQ(filled.x1, 10);
    EXPECT_EQ(filled.y1, 20);
    EXPECT_EQ(filled.x2, 48);
    EXPECT_EQ(filled.y2, 43);
    // An outline, leftwards from its point.
    EXPECT_EQ(count(rig, 0, 0, 639, 479, 8), 2 * 39 + 2 * 24 - 4);
    const Bounds outline = bounds(rig, 8);
    EXPECT_EQ(outline.x1, 62);
    EXPECT_EQ(outline.x2, 100);
}

TEST(Drawing, CircleOutlinesHoldAFillInAndOut) {
    Rig rig;
    rig.send("C 255\nCI 50\nC 3\nA\nM 0,100\nC 4\nA\n");
    ASSERT_TRUE(rig.io.errors.empty());
    const int inside = count(rig, 0, 0, 639, 479, 3);
    EXPECT_NEAR(inside, M_PI * 50 * 50, M_PI * 50 * 50 * 0.05);
    EXPECT_EQ(inside + count(rig, 0, 0, 639, 479, 4) + count(rig, 0, 0, 639, 479, 255), 640 * 480);
    // A filled circle covers the outline and its inside alike.
    Rig filled;
    filled.send("PF 1\nC 3\nCI 50\n");
    EXPECT_EQ(count(filled, 0, 0, 639, 479, 3), inside + count(rig, 0, 0, 639, 479, 255));
}

TEST(Drawing, ClearScreenTakesAllAndFillTheViewportOnly) {
    Rig rig;
    rig.send("CLS 7\nVWP 10 19 100 104\nWI 10,19,100,104\nF 2\n");
    EXPECT_EQ(count(rig, 0, 0, 639, 479, 2), 50);
    EXPECT_EQ(count(rig, 10, 100, 19, 104, 2), 50);
    EXPECT_EQ(count(rig, 0, 0, 639, 479, 7), 640 * 480 - 50);
    // Drawing is clipped to the viewport too.
    rig.send("PF 1\nC 5\nM 0,0\nRR 600,400\n");
    EXPECT_EQ(count(rig, 0, 0, 639, 479, 5), 50);
}

TEST(Drawing, LogicFunctionsReplaceInvertAndXor) {
    Rig rig;
    rig.send("WI 0,639,0,479\nCLS 15\nPF 1\nC 6\nLF 1\nM 0,0\nRR 10,10\n");
    EXPECT_EQ(count(rig, 0, 0, 9, 9, 240), 100);
    rig.send("LF 2\nRR 10,10\n");
    EXPECT_EQ(count(rig, 0, 0, 9, 9, 240 ^ 6), 100);
    rig.send("RR 10,10\nLF 0\nC 1\nRR 5,5\n");
    EXPECT_EQ(count(rig, 0, 0, 9, 9, 240), 75);
    EXPECT_EQ(count(rig, 0, 0, 9, 9, 1), 25);
}

struct Placement {
    int h, v;            // justification
    int x1, x2, y1, y2;  // where the text's cells lie around the point 100,100
};

TEST(Drawing, TextJustificationPlacesTheCellsAroundThePoint) {
    // "HH" at size 16: two cells of 12 by 16; H's ink fills its cell's five left columns
    // of six and its seven top rows of eight.
    const Placement table[] = {
        {1, 1, 100, 123, 100, 115}, {2, 1, 88, 111, 100, 115}, {3, 1, 77, 100, 100, 115},
        {1, 2, 100, 123, 92, 107},  {1, 3, 100, 123, 85, 100},
    };
    for (const Placement& p : table) {
        Rig rig;
        rig.send("WI 0,639,0,479\nC 1\nTS 16\nM 100,100\nTJ " + std::to_string(p.h) + " " +
                 std::to_string(p.v) + "\nT \"HH\"\n");
        const Bounds b = bounds(rig, 1);
        SCOPED_TRACE("TJ " + std::to_string(p.h) + " " + std::to_string(p.v));
        EXPECT_EQ(b.x1, p.x1);
        EXPECT_EQ(b.x2, p.x2 - 2);  // the last cell's blank column
        EXPECT_EQ(b.y1, p.y1 + 2);  // the blank row below the glyphs
        EXPECT_EQ(b.y2, p.y2);
    }
}

TEST(Drawing, TextSizeScalesTheCells) {
    for (const int size : {8, 16, 40}) {
        Rig rig;
        rig.send("WI 0,639,0,479\nC 1\nTS " + std::to_string(size) + "\nM 0,0\nT \"H\"\n");
        const Bounds b = bounds(rig, 1);
        EXPECT_EQ(b.y2 - b.y1 + 1, size * 7 / 8) << size;
        EXPECT_EQ(b.x2 - b.x1 + 1, size * 3 / 4 * 5 / 6) << size;
    }
}

TEST(Drawing, WindowAndViewportMapCoordinatesToPixels) {
    Rig rig;
    // A window of 0..10 on a viewport of 101 pixels: ten pixels to the unit.
    rig.send("VWP 200 300 100 200\nWI 0,10,0,10\nPF 1\nC 4\nM 2,3\nRR 1,1\n");
    const Bounds b = bounds(rig, 4);
    EXPECT_EQ(b.x1, 220);
    EXPECT_EQ(b.y1, 130);
    EXPECT_EQ(b.x2, 229);
    EXPECT_EQ(b.y2, 139);
    // RF restores the default window: the origin in the middle, a pixel to the unit.
    rig.send("RF\nC 5\nPF 1\nRR 1,1\n");
    EXPECT_EQ(count(rig, 320, 240, 320, 240, 5), 1);
}

TEST(Drawing, FrameBuffersOfOneLineOrColumnStillDraw) {
    for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{640, 1}, {1, 480}, {1, 1}}) {
        Rig rig(kxtest::no_pauses(), w, h);
        rig.send("C 3\nCI 10\nPF 1\nRR 5,5\nT \"x\"\nA\n");
        EXPECT_TRUE(rig.io.errors.empty()) << w << "x" << h;
        EXPECT_EQ(rig.io.pixel(w / 2, h / 2), 3) << w << "x" << h;
    }
}

TEST(Picture, IsTheFrameBufferThroughTheCurrentTableTopLineFirst) {
    Rig rig(kxtest::no_pauses(), 4, 2);
    rig.io.pixel(0, 0) = 77;   // bottom left
    rig.io.pixel(3, 1) = 255;  // top right
    rig.send("LI 1\n");
    const std::vector<uint8_t> grey = rig.firmware->picture(rig.io);
    ASSERT_EQ(grey.size(), 4u * 2 * 3);
    EXPECT_EQ(std::vector<uint8_t>(grey.begin() + 9, grey.begin() + 12),
              std::vector<uint8_t>({255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(grey.begin() + 12, grey.begin() + 15),
              std::vector<uint8_t>({77, 77, 77}));
    // Every table is its own, and the display selected does not matter.
    std::vector<std::vector<uint8_t>> seen;
    for (int t = 0; t < 6; ++t) {
        rig.send("LI " + std::to_string(t) + "\nDI 1\n");
        seen.push_back(rig.firmware->picture(rig.io));
        for (int u = 0; u < t; ++u) {
            EXPECT_NE(seen[u], seen[t]) << "tables " << u << " and " << t;
        }
    }
}

}  // namespace
