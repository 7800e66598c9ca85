// DOS-style file handles: text and binary mode, handles, creation, reading and failures.
#include "platform/dosfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "emit.hpp"
#include "process.hpp"
#include "scratch.hpp"

namespace {

// Creates a file in the given mode, makes one dos_write per piece and returns the raw bytes found
// after the close. The count expected from dos_write is that of the caller's bytes, not of the
// stored ones: "\n" in text mode gives 1 although two bytes reach the file.
std::string written(int mode, const std::vector<std::string>& pieces) {
    const std::string path = kxtest::unique_image_path();
    const int16_t h = dos_creat(path.c_str(), mode);
    EXPECT_GT(h, 0);
    for (const auto& p : pieces) {
        EXPECT_EQ(dos_write(h, p.data(), static_cast<unsigned>(p.size())),
                  static_cast<int>(p.size()));
    }
    EXPECT_EQ(dos_close(h), 0);
    std::string bytes = kxtest::read_file(path);
    std::remove(path.c_str());
    return bytes;
}

// Every line feed becomes CR LF, wherever it falls, also across the layer's own buffer.
TEST(DosFile, TextModeStoresLineFeedsAsCrLf) {
    std::string long_text;
    // A line feed falls on every seventh character from the first on, 429 among the 3000, so in
    // text mode this piece alone grows to 3429 bytes.
    for (int i = 0; i < 3000; ++i) {
        long_text += (i % 7 == 0 || i % 511 == 0) ? '\n' : static_cast<char>('a' + i % 26);
    }
    const std::vector<std::string> pieces = {
        "CA \n", "", "\n\n", "no line end", "\r\n", std::string(2000, '\n'), long_text};
    std::string plain;
    for (const auto& p : pieces) {
        plain += p;
    }
    // The expected bytes come from the joined text, so the borders between writes, the empty one
    // included, must leave no trace in the file.
    EXPECT_EQ(written(DOS_TEXT, pieces), kxtest::text_file(plain));
    EXPECT_EQ(written(DOS_BINARY, pieces), plain);
}

TEST(DosFile, CreatesEmptiesAndHonoursTheUmask) {
    const std::string path = kxtest::unique_image_path();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // This is longer than the "new" written below, so a create that did not empty the file
        // would leave a tail behind.
        std::fputs("an older and longer content", f);
        std::fclose(f);
        ::chmod(path.c_str(), 0600);
    }
    const int16_t h = dos_creat(path.c_str(), DOS_BINARY);
    ASSERT_GT(h, 0);
    EXPECT_EQ(dos_write(h, "new", 3), 3);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(kxtest::read_file(path), "new");
    std::remove(path.c_str());

    // The umask belongs to the whole process, so it is put back right after the create, before an
    // assertion can leave the test. With 022 a file asked for as 0666 ends up as 0644.
    const mode_t old = ::umask(022);
    const int16_t fresh = dos_creat(path.c_str(), DOS_TEXT);
    ::umask(old);
    ASSERT_GT(fresh, 0);
    dos_close(fresh);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::remove(path.c_str());
}

TEST(DosFile, HandlesAreNeverZeroAndRunOut) {
    std::vector<std::string> paths;
    std::vector<int16_t> handles;
    for (int i = 0; i < DOS_MAX_FILES; ++i) {
        paths.push_back(kxtest::unique_image_path());
        const int16_t h = dos_creat(paths.back().c_str(), DOS_BINARY);
        EXPECT_GE(h, 1);
        EXPECT_LE(h, DOS_MAX_FILES);
        for (const int16_t other : handles) {
            EXPECT_NE(h, other);
        }
        handles.push_back(h);
    }
    // Clearing errno before each call keeps a value left by an earlier failure from satisfying the
    // check.
    errno = 0;
    EXPECT_EQ(dos_creat(kxtest::unique_image_path().c_str(), DOS_BINARY), -1);
    EXPECT_EQ(errno, EMFILE);
    errno = 0;
    // The file of paths[0] exists, so only the lack of a free handle can make this fail.
    EXPECT_EQ(dos_open(paths[0].c_str()), -1);  // reading shares the same handles
    EXPECT_EQ(errno, EMFILE);
    ASSERT_EQ(dos_close(handles[3]), 0);
    // The handle just closed is the only free one, so the create must return it; handles[3] is
    // then valid again for the closing loop.
    EXPECT_EQ(dos_creat(paths[3].c_str(), DOS_BINARY), handles[3]);
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(dos_close(handles[i]), 0);
        std::remove(paths[i].c_str());
    }
}

// Command files are read as the board is to receive them: every byte, CR LF and NUL
// included, in reads of whatever size the caller asks for.
TEST(DosFile, ReadsBytesUnchanged) {
    const std::string path = kxtest::unique_image_path();
    // The explicit length of 8 keeps the text after the embedded NUL. Byte 0x1a, the old DOS
    // end-of-file mark, must not end the reading either.
    std::string bytes = std::string("CA \r\n\0\x1a\xff", 8) + std::string(5000, 'x');
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const int16_t h = dos_open(path.c_str());
    ASSERT_GE(h, 1);
    std::string got;
    char chunk[4096];
    int n = 0;
    // The 5008 bytes need at least two reads of 4096. The loop ends on 0 as well as on -1, so the
    // check after it tells the end of the file from an error.
    while ((n = dos_read(h, chunk, sizeof chunk)) > 0) {
        got.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(dos_close(h), 0);
    std::remove(path.c_str());
}

TEST(DosFile, FailuresSetErrno) {
    errno = 0;
    EXPECT_EQ(dos_creat("/nonexistent-dir/x.cmd", DOS_TEXT), -1);
    EXPECT_EQ(errno, ENOENT);

    errno = 0;
    EXPECT_EQ(dos_open("/nonexistent-dir/x.cmd"), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(dos_open("/"), -1);  // a folder, refused at once
    EXPECT_EQ(errno, EISDIR);

    char byte = 0;
    // Handle 1 is within the valid range but not open at this point, which relies on earlier tests
    // having closed theirs; the other values lie outside the range.
    for (const int16_t bad : {0, -1, 1, DOS_MAX_FILES + 1}) {
        errno = 0;
        EXPECT_EQ(dos_write(bad, "x", 1), -1) << bad;
        EXPECT_EQ(errno, EBADF) << bad;
        errno = 0;
        EXPECT_EQ(dos_read(bad, &byte, 1), -1) << bad;
        EXPECT_EQ(errno, EBADF) << bad;
    }

    // On Linux /dev/full can be opened, but writes to it fail with ENOSPC. The error has to come
    // from dos_write itself, even for one byte, and the close after it still succeeds and frees
    // the handle.
    const int16_t h = dos_creat("/dev/full", DOS_TEXT);
    ASSERT_GT(h, 0);
    errno = 0;
    EXPECT_EQ(dos_write(h, "\n", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(dos_close(h), 0);
    errno = 0;
    EXPECT_EQ(dos_close(h), -1);
    EXPECT_EQ(errno, EBADF);
}

// A write that stores only part of its bytes fails, and the part stays in the file.
TEST(DosFile, ShortWriteFailsAndKeepsWhatWasStored) {
    const std::string path = kxtest::unique_image_path();
    // The size limit and the ignored signal apply to a whole process, so they are set in a child.
    // Without ignoring SIGXFSZ, going over the limit would kill the child instead of making the
    // write fail with EFBIG.
    const auto r = kxtest::in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The text grows to the 8 bytes "ab\r\ncd\r\n", of which 6 fit, so "ab\r\ncd" stays in the
        // file while the call returns -1.
        const rlimit lim{6, 6};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const int16_t h = dos_creat(path.c_str(), DOS_TEXT);
        errno = 0;
        const int n = dos_write(h, "ab\ncd\n", 6);
        std::printf("%d %d", n, errno);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-1 " + std::to_string(EFBIG));
    EXPECT_EQ(kxtest::read_file(path), "ab\r\ncd");
    std::remove(path.c_str());
}

}  // namespace
