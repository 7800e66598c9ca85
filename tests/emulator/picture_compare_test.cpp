// Picture tests in-process: a PNG read whatever its encoding, never trusted, compared with
// masks and a tolerance, and the diff picture.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <array>
#include <csetjmp>
#include <cstring>

#include "emu/picture.hpp"
#include "emu/png.hpp"
#include "scratch.hpp"

namespace {

using kxemu::Comparison;
using kxemu::Picture;
using kxemu::PngRead;
using kxemu::Rect;

// 8 by 6, every pixel of its own colour, grey where grey is asked for; no channel near 0
// or 255, so that the cases' changes never wrap.
Picture sample(bool grey = false) {
    // Red climbs from 20 to 208 and green falls from 230 to 42, four a pixel, so red alone already
    // tells all 48 pixels apart. The palette encoding and the comparisons by position count on
    // that.
    Picture p{8, 6, {}};
    for (int i = 0; i < 48; ++i) {
        const auto v = static_cast<uint8_t>(20 + i * 4);
        p.rgb.insert(p.rgb.end(), {v, grey ? v : static_cast<uint8_t>(230 - i * 4),
                                   grey ? v : static_cast<uint8_t>(20 + i % 7 * 30)});
    }
    return p;
}

// Adds signed steps to one pixel's channels. The sum is cut to eight bits, so a caller keeps each
// result within 0 to 255, or a small step would turn into a large difference.
void set(Picture& p, int x, int y, int dr, int dg = 0, int db = 0) {
    uint8_t* px = p.rgb.data() + (static_cast<size_t>(y) * p.width + x) * 3;
    px[0] = static_cast<uint8_t>(px[0] + dr);
    px[1] = static_cast<uint8_t>(px[1] + dg);
    px[2] = static_cast<uint8_t>(px[2] + db);
}

// The rows lie one after another without padding, three bytes a pixel: in the 8 wide sample, 3,2
// starts at byte (2 * 8 + 3) * 3 = 57. There is no bounds check, and the pointer holds only until
// rgb is resized.
const uint8_t* at(const Picture& p, int x, int y) {
    return p.rgb.data() + (static_cast<size_t>(y) * p.width + x) * 3;
}

struct Encoding {
    const char* name;
    int colour_type, bit_depth, interlace;
};

// Encodes p in one of PNG's forms; the pixels' values are p's whatever the form.
std::vector<uint8_t> encode(const Picture& p, const Encoding& e) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // All rows exist from the start, so the outer vector never moves them while pointers to their
    // data are being collected.
    std::vector<std::vector<uint8_t>> rows(p.height);
    std::vector<png_color> palette;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* px = at(p, x, y);
            switch (e.colour_type) {
                case PNG_COLOR_TYPE_PALETTE:
                    // The index is taken before the colour is appended, so pixel n gets entry n.
                    // No colours are shared, which limits a picture to 256 pixels; the sample has
                    // 48.
                    rows[y].push_back(static_cast<uint8_t>(palette.size()));
                    palette.push_back({px[0], px[1], px[2]});
                    break;
                case PNG_COLOR_TYPE_GRAY:
                    // The comparison serves as a count: one extra copy at depth 16, none at 8. A
                    // 16-bit value is thus the byte twice, 20 becoming 0x1414, which comes back to
                    // 20 whether the decoder scales it or keeps the high byte.
                    rows[y].insert(rows[y].end(), e.bit_depth == 16, px[0]);
                    rows[y].push_back(px[0]);
                    break;
                default:
                    for (int c = 0; c < 3; ++c) {
                        rows[y].insert(rows[y].end(), e.bit_depth == 16 ? 2 : 1, px[c]);
                    }
                    if (e.colour_type == PNG_COLOR_TYPE_RGBA) {
                        // Alpha runs from 0 in the left column to 210 in the right one. As the
                        // test expects the colours unchanged, a decoder that blended by alpha
                        // would fail, most plainly at column 0.
                        rows[y].insert(rows[y].end(), e.bit_depth == 16 ? 2 : 1,
                                       static_cast<uint8_t>(x * 30));
                    }
            }
        }
        // Taken only once the row is full, since a push_back could move its bytes.
        pointers.push_back(rows[y].data());
    }
    // libpng reports an error by jumping back here with a nonzero value, so this must stand before
    // the writing calls below. The empty result then makes the caller's decode fail as well.
    if (setjmp(png_jmpbuf(png)) != 0) {
        ADD_FAILURE() << "cannot encode " << e.name;
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    // The header comes first because libpng checks the palette against the colour type and depth
    // set here; everything set on info must precede png_write_info, which writes it out.
    png_set_IHDR(png, info, p.width, p.height, e.bit_depth, e.colour_type, e.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_set_gAMA(png, info, 1.0);  // a gamma that must not change what is compared
    png_write_info(png, info);
    // Given all rows at once, libpng makes the Adam7 passes itself, so the interlaced form needs
    // no code of its own.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One limit serves for width and height. The default of 64 leaves room for the small pictures here
// and is far below the huge header's claim.
PngRead decode(const std::vector<uint8_t>& bytes, Picture& out, std::string& error, int max = 64) {
    return kxemu::decode_png(bytes, max, max, out, error);
}

TEST(PictureRead, EveryEncodingOfTheSamePixelsReadsTheSame) {
    const Encoding encodings[] = {
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE},
        {"rgba 8", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE},
        {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_NONE},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE},
        {"interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE},
    };
    for (const Encoding& e : encodings) {
        // The grey forms store the red channel alone, so only a picture with three equal channels
        // can come back whole from them.
        const Picture want = sample(e.colour_type == PNG_COLOR_TYPE_GRAY);
        Picture got;
        std::string error;
        ASSERT_EQ(decode(encode(want, e), got, error), PngRead::Ok) << e.name << ": " << error;
        EXPECT_EQ(got.width, want.width) << e.name;
        EXPECT_EQ(got.height, want.height) << e.name;
        EXPECT_EQ(got.rgb, want.rgb) << e.name;
    }
    // And what the board's snapshot writes.
    const Picture want = sample();
    Picture got;
    std::string error;
    ASSERT_EQ(decode(kxemu::png_rgb(want.rgb.data(), want.width, want.height), got, error),
              PngRead::Ok);
    EXPECT_EQ(got.rgb, want.rgb);
}

// A PNG's chunk with its length and CRC, for hand-made headers.
std::vector<uint8_t> chunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    const auto n = static_cast<uint32_t>(data.size());
    // The length is big-endian and counts the data only, neither the type nor the CRC.
    c.insert(c.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFF;
    // Starts at 4 because a chunk's CRC covers its type and data but not its length.
    for (size_t i = 4; i < c.size(); ++i) {
        crc ^= c[i];
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    crc ^= 0xFFFFFFFF;
    c.insert(c.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                       static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
    return c;
}

TEST(PictureRead, HostileOrBrokenFilesAreRefusedInAFewWords) {
    const std::vector<uint8_t> good = encode(sample(), {"rgb", PNG_COLOR_TYPE_RGB, 8, 0});
    Picture out;
    std::string error;
    // Cut anywhere: refused, never read past the end.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        // Cleared on each round, or a message from the cut before would satisfy the check below.
        error.clear();
        EXPECT_EQ(decode(cut, out, error), PngRead::Bad) << n;
        EXPECT_FALSE(error.empty()) << n;
        EXPECT_TRUE(out.rgb.empty()) << n;
    }
    // One byte changed in the image data: its checksum fails.
    std::vector<uint8_t> flipped = good;
    // The file ends with the 12 bytes of IEND, preceded by the 4 of the image data's CRC, so 20
    // from the end lies within the last four bytes of the data itself.
    flipped[good.size() - 20] ^= 0x55;
    EXPECT_EQ(decode(flipped, out, error), PngRead::Bad);
    // A header that claims a huge picture is refused before any pixel memory is taken.
    const std::vector<uint8_t> sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> huge = sig;
    // Width and height are 0x100000 each, depth 8, colour type 2 (RGB): 3 TiB of pixels. Nothing
    // follows this chunk, so the verdict and the reported size must come from the header alone.
    const auto ihdr = chunk("IHDR", {0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0, 8, 2, 0, 0, 0});
    huge.insert(huge.end(), ihdr.begin(), ihdr.end());
    EXPECT_EQ(decode(huge, out, error), PngRead::TooLarge);
    EXPECT_EQ(out.width, 0x100000);
    EXPECT_EQ(out.height, 0x100000);
    EXPECT_TRUE(out.rgb.empty());
    // A bad header: depth 3 of RGB does not exist.
    std::vector<uint8_t> bad = sig;
    // 4 by 4 is well within the limit, so the size cannot be what gets it refused.
    const auto bad_ihdr = chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 3, 2, 0, 0, 0});
    bad.insert(bad.end(), bad_ihdr.begin(), bad_ihdr.end());
    EXPECT_EQ(decode(bad, out, error), PngRead::Bad);
    EXPECT_EQ(decode({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, out, error), PngRead::Bad);
    EXPECT_EQ(error, "not a PNG file");
}

TEST(PictureRead, OnlyARegularFileIsRead) {
    kxtest::ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here: a reader
    // that did not turn it away would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> bytes;
    std::string error;
    for (const std::string& path : {fifo, dir.path(), dir.file("missing")}) {
        EXPECT_FALSE(kxemu::read_file(path, bytes, error)) << path;
        // rfind from position 0 tests for a prefix; the reason after the colon differs between the
        // three paths.
        EXPECT_EQ(error.rfind("cannot read " + path + ": ", 0), 0u) << error;
    }
    EXPECT_TRUE(kxemu::read_file(dir.write("png", "\x89PNG"), bytes, error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
}

// Masks and tolerance: what differs from sample() and how it is compared, and what the
// comparison must find.
struct Case {
    const char* name;
    std::vector<std::array<int, 5>> changes;  // x, y and a change of red, green, blue
    // The masks first, then the tolerance; a pixel counts only if it lies outside every mask and
    // some channel differs by more than the tolerance.
    Comparison how;
    uint64_t pixels;
    // The smallest rectangle around the counted pixels, all zero when there are none. Pixels 1,4
    // and 6,1 give 1,1,6,4, though neither is its top left corner.
    Rect box;
    // The largest difference of a single channel among the counted pixels, not a sum: changes of
    // 1, 9 and 2 give 9. Differences that are masked or tolerated leave it 0.
    int distance;
};

TEST(PictureCompare, MasksAndTolerance) {
    const Case cases[] = {
        {"equal", {}, {}, 0, {}, 0},
        {"one pixel, one step", {{3, 2, 1, 0, 0}}, {}, 1, {3, 2, 1, 1}, 1},
        {"within the tolerance", {{3, 2, 4, -4, 0}}, {{}, 4}, 0, {}, 0},
        {"just beyond it", {{3, 2, 0, 0, 5}}, {{}, 4}, 1, {3, 2, 1, 1}, 5},
        {"the largest channel counts",
         {{0, 0, 1, 9, 2}, {7, 5, 3, 0, 0}},
         {{}, 2},
         2,
         {0, 0, 8, 6},
         9},
        {"the tolerance is per channel", {{1, 1, 3, 3, 3}}, {{}, 3}, 0, {}, 0},
        {"masked", {{3, 2, 50, 0, 0}}, {{{3, 2, 1, 1}}, 0}, 0, {}, 0},
        {"beside the mask",
         {{4, 2, 50, 0, 0}, {3, 2, 50, 0, 0}},
         {{{3, 2, 1, 1}}, 0},
         1,
         {4, 2, 1, 1},
         50},
        {"two masks",
         {{0, 0, 7, 0, 0}, {6, 4, 7, 0, 0}, {2, 3, 8, 0, 0}},
         {{{0, 0, 2, 2}, {5, 4, 3, 2}}, 0},
         1,
         {2, 3, 1, 1},
         8},
        {"a mask beyond the edge", {{7, 5, 7, 0, 0}}, {{{6, 4, 100, 100}}, 0}, 0, {}, 0},
        {"mask and tolerance",
         {{0, 0, 2, 0, 0}, {5, 5, 40, 0, 0}, {7, 0, 3, 0, 0}},
         {{{4, 4, 4, 2}}, 2},
         1,
         {7, 0, 1, 1},
         3},
        {"the box spans all", {{1, 4, 0, 20, 0}, {6, 1, 0, 0, 20}}, {}, 2, {1, 1, 6, 4}, 20},
    };
    for (const Case& c : cases) {
        const Picture reference = sample();
        Picture actual = reference;
        for (const auto& ch : c.changes) {
            set(actual, ch[0], ch[1], ch[2], ch[3], ch[4]);
        }
        const kxemu::Difference d = kxemu::compare(reference, actual, c.how);
        EXPECT_EQ(d.pixels, c.pixels) << c.name;
        EXPECT_EQ(d.distance, c.distance) << c.name;
        EXPECT_EQ(d.box.x, c.box.x) << c.name;
        EXPECT_EQ(d.box.y, c.box.y) << c.name;
        EXPECT_EQ(d.box.width, c.box.width) << c.name;
        EXPECT_EQ(d.box.height, c.box.height) << c.name;
    }
}

TEST(PictureCompare, DiffPictureShowsBothAndWhereTheyDiffer) {
    Picture reference{20, 10, std::vector<uint8_t>(600, 200)};
    Picture actual = reference;
    set(actual, 10, 5, 50);  // differs
    set(actual, 2, 2, 50);   // masked
    const Comparison how{{{0, 0, 4, 4}}, 0};
    const Picture diff = kxemu::diff_picture(reference, actual, how);
    // Three panels of 20 with a gap of 4 between them: reference at column 0, actual at 24,
    // differences at 48, 68 columns in all.
    ASSERT_EQ(diff.width, 3 * 20 + 2 * 4);
    ASSERT_EQ(diff.height, 10);
    const int third = 2 * (20 + 4);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The first two panels hold the pixels as they are, masked ones included; only the
            // third is coloured.
            EXPECT_EQ(std::memcmp(at(diff, x, y), at(reference, x, y), 3), 0) << x << "," << y;
            EXPECT_EQ(std::memcmp(at(diff, 24 + x, y), at(actual, x, y), 3), 0) << x << "," << y;
        }
    }
    const uint8_t magenta[] = {0xFF, 0, 0xFF}, yellow[] = {0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(at(diff, third + 10, 5), magenta, 3), 0);
    // Masked: blue, whatever the pixel; elsewhere grey, the same on all three channels.
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{0, 0}, std::pair{3, 3}}) {
        // 2,2 was changed yet must not turn magenta; 0,0 and 3,3 are the opposite corners of the 4
        // by 4 mask, so both its ends are checked.
        const uint8_t* px = at(diff, third + x, y);
        EXPECT_EQ(px[0], 0);
        EXPECT_GT(px[2], px[1]);
    }
    const uint8_t* grey = at(diff, third + 15, 1);
    // Below 200 means darker than the reference's own grey, so the unchanged parts stand back
    // behind the marks.
    EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2] && grey[0] < 200);
    // The box's outline a pixel clear of the one pixel that differs.
    EXPECT_EQ(std::memcmp(at(diff, third + 8, 3), yellow, 3), 0);
    // With the difference at 10,5, the outline's corners are 8,3 and 12,7, two pixels away on each
    // side. The ring between, such as 9,5, stays free of yellow.
    EXPECT_EQ(std::memcmp(at(diff, third + 12, 7), yellow, 3), 0);
    EXPECT_NE(std::memcmp(at(diff, third + 9, 5), yellow, 3), 0);
}

}  // namespace
