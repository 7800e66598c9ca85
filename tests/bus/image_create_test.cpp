// How kxboard's machine image comes to be: owner-only, never through a link, replacing
// only an image whose kxboard has gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

std::unique_ptr<kxemu::Machine> create(const std::string& path, std::string& error) {
    return kxemu::Machine::create(path, kxtest::one_board(), error);
}

uint32_t owner_of(const std::string& path) {
    kximage::Header h{};
    const std::string bytes = kxtest::read_file(path);
    if (bytes.size() >= sizeof h) {
        std::memcpy(&h, bytes.data(), sizeof h);
    }
    return h.owner_pid;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A pid that no process has: a child that has ended and been reaped.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(ImageCreate, IsForItsOwnerOnlyAndGoneAfterwards) {
    const std::string path = kxtest::unique_image_path();
    const mode_t old = ::umask(0);
    std::string error;
    auto m = create(path, error);
    ::umask(old);
    ASSERT_TRUE(m) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(owner_of(path), static_cast<uint32_t>(::getpid()));
    m.reset();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

class PlantedLink : public ::testing::TestWithParam<bool> {};

// Whether the link dangles or points at a file, nothing is created or written through it.
TEST_P(PlantedLink, IsNeverFollowed) {
    const bool target_exists = GetParam();
    const std::string link = kxtest::unique_image_path();
    const std::string target = kxtest::unique_image_path() + ".target";
    if (target_exists) {
        write_file(target, "precious");
    }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(create(link, error));
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find('\n'), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (target_exists) {
        EXPECT_EQ(kxtest::read_file(target), "precious");
    } else {
        EXPECT_NE(::access(target.c_str(), F_OK), 0);
    }
    ::unlink(link.c_str());
    ::unlink(target.c_str());
}

INSTANTIATE_TEST_SUITE_P(Both, PlantedLink, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ToAFile" : "Dangling"; });

TEST(ImageCreate, AStaleImageIsReplaced) {
    const std::string path = kxtest::unique_image_path();
    std::string image;
    {
        std::string error;
        auto first = create(path, error);
        ASSERT_TRUE(first) << error;
        image = kxtest::read_file(path);
    }
    // The same image, left behind by a kxboard that has ended.
    kximage::Header h;
    std::memcpy(&h, image.data(), sizeof h);
    h.owner_pid = static_cast<uint32_t>(dead_pid());
    std::memcpy(image.data(), &h, sizeof h);
    write_file(path, image);

    std::string error;
    auto m = create(path, error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(owner_of(path), static_cast<uint32_t>(::getpid()));
}

TEST(ImageCreate, AnImageCutOffWhileItWasMadeIsReplaced) {
    const std::string path = kxtest::unique_image_path();
    write_file(path, "");
    std::string error;
    auto m = create(path, error);
    EXPECT_TRUE(m) << error;
}

TEST(ImageCreate, ALiveImageIsRefusedAndKept) {
    const std::string path = kxtest::unique_image_path();
    std::string error;
    auto first = create(path, error);
    ASSERT_TRUE(first) << error;
    first->board().store(kximage::comm::kTestByte, 0x5A);
    const std::string before = kxtest::read_file(path);

    EXPECT_FALSE(create(path, error));
    EXPECT_EQ(error, "a board is already running on " + path + " (kxboard, process " +
                         std::to_string(::getpid()) +
                         "); stop it, or give kxboard another --image");
    EXPECT_EQ(kxtest::read_file(path), before);
}

class ForeignFile : public ::testing::TestWithParam<size_t> {};

// Whatever its size, a file that is no image is not kxboard's to remove.
TEST_P(ForeignFile, IsLeftAlone) {
    const std::string path = kxtest::unique_image_path();
    const std::string text(GetParam(), 'z');
    write_file(path, text);
    std::string error;
    EXPECT_FALSE(create(path, error));
    EXPECT_EQ(kxtest::read_file(path), text);
    ::unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ForeignFile,
                         ::testing::Values(size_t{1}, sizeof(kximage::Header) - 1,
                                           sizeof(kximage::Header) + 100));

}  // namespace

namespace {

// A stand-in for physical memory: each device at its linear address in the file, the
// header below them, what no device answers 0xFF, and the frame buffers above 1 MB; the
// programs reach it through the physical bus, its board without a pixel window.
TEST(PhysicalStandIn, IsLaidOutAsPhysicalMemory) {
    kxemu::MachineConfig c = kxtest::one_board(0xD000);
    c.rams = {{0xE000, 0x800}};
    c.physical = true;
    const std::string path = kxtest::unique_image_path();
    std::string error;
    auto m = kxemu::Machine::create(path, c, error);
    ASSERT_NE(m, nullptr) << error;
    m->board().store(kximage::comm::kRbWrite, 0x42);
    m->ram()[0x7FF] = 0x17;
    const std::string f = kxtest::read_file(path);
    ASSERT_GE(f.size(), 0x100000u + 640u * 480u);
    EXPECT_EQ(f.substr(0, 8), std::string(kximage::kMagic, 8));
    EXPECT_EQ(f[0xD0302], 0x42);
    EXPECT_EQ(f[0xE07FF], 0x17);
    EXPECT_EQ(static_cast<uint8_t>(f[0xCFFFF]), 0xFF);  // an empty slot before the board
    EXPECT_EQ(static_cast<uint8_t>(f[0xD0400]), 0xFF);  // and after it
    EXPECT_EQ(f[0xD03FE], 0);

    ::setenv("KXBUS", ("mem:" + path).c_str(), 1);
    bus_reopen();
    EXPECT_EQ(peekb(0xD0000302UL), 0x42);
    ::unsetenv("KXBUS");
    bus_reopen();

    // A row access request is refused and counted; the ready byte stays 0.
    m->board().begin_row_access();  // as the firmware does for DD 10
    m->board().poll();
    EXPECT_EQ(m->board().row_refusals(), 1u);
    EXPECT_FALSE(m->board().row_access());
    EXPECT_EQ(m->board().load(kximage::comm::kRowReady), 0);

    c.boards[0].segment = 0xF000;
    const std::string other = kxtest::unique_image_path();
    EXPECT_EQ(kxemu::Machine::create(other, c, error), nullptr);
    EXPECT_EQ(error,
              "in a stand-in for physical memory every board and RAM lies in C000 to EFFF "
              "(0xC0000 to 0xEFFFF); the board at F000 does not");
}

}  // namespace
