// The machine image's life from the board's side: one kxboard per path however they
// race, only its own image removed at the end, and what it notices when its image is
// removed, replaced or truncated under it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "emu/machine.hpp"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using kxemu::ImageState;
using kxemu::Machine;

std::unique_ptr<Machine> create(const std::string& path) {
    std::string error;
    auto m = Machine::create(path, kxtest::one_board(), error);
    EXPECT_TRUE(m) << error;
    return m;
}

ino_t inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two boards started at the same moment on a fresh path: exactly one gets it, and the
// image at the path is that one's, never one already unlinked.
TEST(ImageLife, OfTwoRacingBoardsExactlyOneRuns) {
    constexpr int kPairs = 300;
    for (int pair = 0; pair < kPairs; ++pair) {
        const std::string path = kxtest::unique_image_path();
        std::atomic<int> ready{0};
        std::unique_ptr<Machine> made[2];
        std::string errors[2];
        auto start = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {  // both threads leave this line together
            }
            made[i] = Machine::create(path, kxtest::one_board(), errors[i]);
        };
        std::thread a(start, 0), b(start, 1);
        a.join();
        b.join();
        const int running = (made[0] ? 1 : 0) + (made[1] ? 1 : 0);
        ASSERT_EQ(running, 1) << "pair " << pair << ": " << errors[0] << " / " << errors[1];
        const Machine& winner = made[0] ? *made[0] : *made[1];
        EXPECT_EQ(winner.image_state(), ImageState::Intact) << "pair " << pair;
        EXPECT_EQ(errors[made[0] ? 1 : 0], "a board is already running on " + path +
                                               " (kxboard, process " + std::to_string(::getpid()) +
                                               "); stop it, or give kxboard another --image");
    }
}

// A board whose image someone removed, with another board since started on the same
// path, leaves that board's image alone when it stops.
TEST(ImageLife, AStoppingBoardRemovesOnlyItsOwnImage) {
    const std::string path = kxtest::unique_image_path();
    auto first = create(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(first->image_state(), ImageState::Removed);
    auto second = create(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->image_state(), ImageState::Replaced);
    const ino_t theirs = inode(path);

    first.reset();
    EXPECT_EQ(inode(path), theirs);
    EXPECT_EQ(second->image_state(), ImageState::Intact);
    second.reset();
    EXPECT_EQ(inode(path), 0u);
}

struct Damage {
    const char* name;
    void (*apply)(const std::string& path);
    ImageState seen;
    bool file_kept;  // what is at the path stays after the board has stopped
};

void truncate_to(const std::string& path, off_t size) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

const Damage kDamage[] = {
    {"Removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); },
     ImageState::Removed, false},
    {"Replaced",
     [](const std::string& p) {
         std::ofstream(p + ".other") << "another file";
         ASSERT_EQ(::rename((p + ".other").c_str(), p.c_str()), 0);
     },
     ImageState::Replaced, true},
    {"TruncatedToNothing", [](const std::string& p) { truncate_to(p, 0); }, ImageState::Truncated,
     false},
    {"TruncatedInside", [](const std::string& p) { truncate_to(p, 8192); }, ImageState::Truncated,
     false},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

// The board survives whatever is done to its file, goes on polling, and says what it
// found; at the end it removes its file only where the path still holds it.
TEST_P(Damaged, TheBoardNoticesAndSurvives) {
    const std::string path = kxtest::unique_image_path();
    auto m = create(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->image_state(), ImageState::Intact);
    GetParam().apply(path);
    // Beyond the end of a truncated file every access would fault.
    m->board().store(kximage::comm::kCmdWrite, 3);
    for (int i = 0; i < 3; ++i) {
        m->poll();
    }
    std::memset(m->board().framebuffer(), 7, 640 * 480);
    EXPECT_EQ(m->image_state(), GetParam().seen);
    const ino_t now = inode(path);
    m.reset();
    EXPECT_EQ(inode(path) != 0, GetParam().file_kept);
    if (GetParam().file_kept) {
        EXPECT_EQ(inode(path), now);
    }
    ::unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, Damaged, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
