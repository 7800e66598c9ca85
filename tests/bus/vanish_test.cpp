// A board that goes away under a waiting program: its image removed, replaced or
// truncated, or its kxboard gone. The program must end within about a second with one
// line and exit status -1, never spin on forever or die of SIGBUS. Each case runs in a
// child (a death test) that maps its own image and then polls it like a wait loop, for
// at most a few seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/farmem.h"
#include "platform/machine_image.h"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

constexpr uint32_t kCmdRead = 0xD0000301UL;  // what a writer waiting for room polls
constexpr uint32_t kStatus = 0xD000030BUL;   // the board's running status, 1
// How long the child polls: long enough for a gone image's second of grace (its kxboard,
// here the test itself, never ends), and four looks of a board that stays.
constexpr auto kPatience = std::chrono::seconds(4);
constexpr auto kStaying = std::chrono::seconds(1);

struct Vanish {
    const char* name;
    // Done to the mapped image at path (in the child).
    std::function<void(const std::string& path)> act;
    bool before_mapping;  // act before the bus maps the image, not after
    const char* why;      // the reason the line gives; null: the board is still there
    friend void PrintTo(const Vanish& v, std::ostream* os) { *os << v.name; }
};

// Writes the image's owner, the pid of the kxboard that made it.
void set_owner(const std::string& path, pid_t pid) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto owner = static_cast<uint32_t>(pid);
    f.seekp(offsetof(kximage::Header, owner_pid));
    f.write(reinterpret_cast<const char*>(&owner), sizeof owner);
}

// A pid that no longer runs (reaped), or one that ended but was not waited for yet.
pid_t ended_child(bool reap) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    if (reap) {
        ::waitpid(pid, nullptr, 0);
    } else {
        ::siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // a zombie now
    }
    return pid;
}

class Vanishes : public ::testing::TestWithParam<Vanish> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(Vanishes, EndsTheWaitingProgramWithOneLine) {
    const Vanish& v = GetParam();
    const auto poll_then_exit = [&] {
        const std::string path = kxtest::unique_image_path();
        std::string error;
        // The child ends by exit(), which destroys the machine and removes its image.
        static std::unique_ptr<kxemu::Machine> machine;
        machine = kxemu::Machine::create(path, kxtest::one_board(), error);
        if (!machine) {
            std::fprintf(stderr, "cannot create the image: %s\n", error.c_str());
            std::exit(3);
        }
        if (v.before_mapping) {
            v.act(path);
        }
        ::setenv("KXBUS", path.c_str(), 1);
        bus_reopen();
        if (peekb(kStatus) != 1) {  // the bus is there
            std::exit(4);
        }
        if (!v.before_mapping) {
            v.act(path);
        }
        const auto until =
            std::chrono::steady_clock::now() + (v.why == nullptr ? kStaying : kPatience);
        while (std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 1000; ++i) {
                (void)peekb(kCmdRead);
            }
        }
        std::fprintf(stderr, "still polling\n");
        std::exit(0);
    };
    if (v.why == nullptr) {
        EXPECT_EXIT(poll_then_exit(), ::testing::ExitedWithCode(0), "^still polling\n$");
    } else {
        EXPECT_EXIT(
            poll_then_exit(), ::testing::ExitedWithCode(255),
            std::string("^test_bus: the board at 0xd0000000 went away \\(") + v.why + "\\)\n$");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vanishes,
    ::testing::Values(
        Vanish{"StillThere", [](const std::string&) {}, false, nullptr},
        Vanish{"ImageRemoved", [](const std::string& p) { ::unlink(p.c_str()); }, false,
               "its image was removed"},
        Vanish{"ImageReplaced",
               [](const std::string& p) {
                   const std::string other = p + ".new";
                   std::ofstream(other, std::ios::binary) << kxtest::read_file(p);
                   ::rename(other.c_str(), p.c_str());
               },
               false, "its image was replaced"},
        Vanish{"ImageTruncated", [](const std::string& p) { (void)::truncate(p.c_str(), 0); },
               false, "its image was truncated"},
        Vanish{"ImageShortened", [](const std::string& p) { (void)::truncate(p.c_str(), 4096); },
               false, "its image was truncated"},
        Vanish{"KxboardEnded", [](const std::string& p) { set_owner(p, ended_child(true)); }, true,
               "its kxboard ended"},
        Vanish{"KxboardAZombie", [](const std::string& p) { set_owner(p, ended_child(false)); },
               true, "its kxboard ended"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a fault in the image is the bus's: any other SIGBUS ends the program as before.
TEST(Sigbus, ElsewhereStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kxtest::TestMachine m;
            // As a program finds it: neither the in-process board's guard nor a
            // sanitizer's handler, which the bus would hand the signal on to.
            ::signal(SIGBUS, SIG_DFL);
            (void)peekb(kCmdRead);
            ::raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
