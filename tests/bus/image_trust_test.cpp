// The bus uses a machine image only when it is a regular file of this user that nobody
// else may write. Anything else is an empty bus, and bus_why_empty says why in one line:
// whoever could plant or change the image would receive every byte sent to the board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/farmem.h"
#include "test_machine.hpp"

namespace {

constexpr uint32_t kStatus = 0xD000030BUL;  // the board's running status byte, 1
constexpr uint32_t kTest = 0xD00003FEUL;    // the test byte

// Turns the sound image at image into what the bus is pointed at: returns that path
// (image itself, or link), or an empty string with *skip set when this machine cannot
// make the case.
using Make = std::function<std::string(const std::string& image, const std::string& link,
                                       std::string* skip)>;

struct Plant {
    const char* name;
    Make make;
    const char* why;  // what the line says after the path, or null: the image is used
    friend void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }
};

Make with_mode(mode_t mode) {
    return [mode](const std::string& image, auto&, auto*) {
        return ::chmod(image.c_str(), mode) == 0 ? image : "";
    };
}

class Trust : public ::testing::TestWithParam<Plant> {
  protected:
    void TearDown() override {
        ::unlink(link_.c_str());
        bus_reopen();
    }
    std::string link_ = kxtest::unique_image_path();
};

TEST_P(Trust, OnlyAnImageOfOurOwnIsABus) {
    kxtest::TestMachine m;
    const Plant& p = GetParam();
    std::string skip;
    const std::string path = p.make(m.path(), link_, &skip);
    if (path.empty()) {
        GTEST_SKIP() << skip;
    }
    ::setenv("KXBUS", path.c_str(), 1);
    bus_reopen();
    if (p.why == nullptr) {
        EXPECT_EQ(peekb(kStatus), 1);
        EXPECT_EQ(bus_why_empty(), nullptr);
        return;
    }
    EXPECT_EQ(peekb(kStatus), 0xFF);
    pokeb(kTest, 0x5A);
    EXPECT_NE(m.board().load(0x3FE), 0x5A) << "a write reached the board";
    const char* why = bus_why_empty();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why), "test_bus: not using the machine image " + path + ": " + p.why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trust,
    ::testing::Values(Plant{"OwnModeOwnerOnly", with_mode(0600), nullptr},
                      Plant{"OwnReadableByOthers", with_mode(0644), nullptr},
                      Plant{"WritableByAll", with_mode(0666), "others may write to it (mode 0666)"},
                      Plant{"WritableByTheGroup", with_mode(0620),
                            "others may write to it (mode 0620)"},
                      Plant{"AnotherUsersImage",
                            [](const std::string& image, auto&, std::string* skip) {
                                if (::chown(image.c_str(), 65534, static_cast<gid_t>(-1)) != 0) {
                                    *skip = "cannot give the image to uid 65534 (not root?)";
                                    return std::string();
                                }
                                return image;
                            },
                            "it belongs to another user (uid 65534)"},
                      Plant{"SymbolicLinkToASoundImage",
                            [](const std::string& image, const std::string& link, auto*) {
                                return ::symlink(image.c_str(), link.c_str()) == 0 ? link : "";
                            },
                            "it is a symbolic link"},
                      Plant{"NamedPipe",
                            [](auto&, const std::string& link, auto*) {
                                return ::mkfifo(link.c_str(), 0600) == 0 ? link : "";
                            },
                            "it is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoImage, TheLineSaysWhereTheProgramsLookedAndHowToStartABoard) {
    const std::string path = kxtest::unique_image_path();
    ::setenv("KXBUS", path.c_str(), 1);
    bus_reopen();
    EXPECT_EQ(peekb(kStatus), 0xFF);
    ASSERT_NE(bus_why_empty(), nullptr);
    EXPECT_EQ(std::string(bus_why_empty()), "test_bus: no machine image at " + path +
                                                " (named by KXBUS); run kxboard to start an "
                                                "emulated board");
    bus_reopen();
}

}  // namespace
