// The output sink: a file sink never touches the board, a switch to the board keeps the
// command mode, and a failed file write ends the program with its message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>

#include "capture.hpp"
#include "kx.h"
#include "kxcmd.h"
#include "platform/dosfile.h"
#include "process.hpp"
#include "test_machine.hpp"

using kxtest::hex;

namespace {

using Sink = kxtest::FreshLibraries;

TEST_F(Sink, FileThenBoardKeepsTheMode) {
    ::setenv("KX2401", "0xD000", 1);
    kxtest::TestMachine m;
    m.board().set_recording(true);
    m.start();
    const std::string file = kxtest::emitted([] {
        kxcx();
        kxa();
        kxm(1.0, 2.0);
    });
    EXPECT_EQ(file, "CX " + hex("C0 10 01 00 00 00 02 00 00 00"));
    EXPECT_EQ(kx_addr, 0u) << "a file sink must not look for the board";
    kxsink(0);
    EXPECT_EQ(kx_addr, 0xD0000000u);
    kxa();
    kxm(1.0, 2.0);
    kxca();
    kxa();
    m.stop();
    ASSERT_TRUE(m.machine().settle(std::chrono::seconds(10)));
    const auto got = m.board().received();
    EXPECT_EQ(std::string(got.begin(), got.end()),
              hex("C0 10 01 00 00 00 02 00 00 00") + "CA \nA\n");
}

struct WriteFailure {
    const char* name;
    const char* path;  // the file, or nullptr for a scratch file limited to `limit` bytes
    long limit;
    int mode;
    std::function<void()> emit;
    const char* err;
    std::string kept;  // what the file holds afterwards
    friend void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }
};

class WriteFailures : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, ReportAndEndWithMinusOne) {
    const WriteFailure& c = GetParam();
    const std::string path = c.path != nullptr ? c.path : kxtest::unique_image_path();
    const auto r = kxtest::in_child([&] {
        if (c.path == nullptr) {
            // A file that may grow only so far stands in for a disk that fills up.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        const int16_t h = dos_creat(path.c_str(), c.mode);
        if (h <= 0) {
            std::exit(3);
        }
        kxsink(h);
        c.emit();
        std::printf("returned");
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    if (c.path == nullptr) {
        EXPECT_EQ(kxtest::read_file(path), c.kept);
        std::remove(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFailures,
    ::testing::Values(WriteFailure{"CharToFullDevice", "/dev/full", 0, DOS_BINARY,
                                   [] { kxchar('A'); }, "\nkxchar: No space left on device\n", ""},
                      WriteFailure{"StrToFullDevice", "/dev/full", 0, DOS_TEXT, [] { kxca(); },
                                   "\nkxstr: No space left on device\n", ""},
                      // "CA \r\n" and "DI " fit; the "0" of DI 0 does not.
                      WriteFailure{"StrWhenTheFileIsFull", nullptr, 8, DOS_TEXT,
                                   [] {
                                       kxca();
                                       kxdi(0);
                                   },
                                   "\nkxstr: File too large\n", "CA \r\nDI "},
                      // The line feed of DI 0 is a CR LF in text mode and only its CR fits.
                      WriteFailure{"CharPartlyStored", nullptr, 10, DOS_TEXT,
                                   [] {
                                       kxca();
                                       kxdi(0);
                                   },
                                   "\nkxchar: File too large\n", "CA \r\nDI 0\r"},
                      WriteFailure{"CharWhenTheFileIsFull", nullptr, 3, DOS_BINARY,
                                   [] {
                                       kxcx();
                                       kxdi(0);
                                   },
                                   "\nkxchar: File too large\n", "CX "}),
    [](const auto& info) { return std::string(info.param.name); });

// A handle that is not open is a failed write too.
TEST_F(Sink, BadHandleEndsWithMinusOne) {
    const auto r = kxtest::in_child([] {
        kxsink(7);
        kxstr("RF\n");
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\nkxstr: Bad file descriptor\n");
}

}  // namespace
