// A board that goes away under a waiting program: its image removed, replaced or
// truncated, or its kxboard gone. The program must end within about a second with one
// line and exit status -1, never spin on forever or die of SIGBUS. Each case runs in a
// child (a death test) that maps its own image and then polls it like a wait loop, for
// at most a few seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <thread>

#include "platform/bus_wait.h"
#include "platform/farmem.h"
#include "platform/image_wake.h"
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

// How the kxboard that holds the image ends, in the rows where another process holds
// it: killed and waited for, or killed and left a zombie.
enum class HolderEnds { No, Reaped, Zombie };

struct Vanish {
    const char* name;
    // Done to the mapped image at path (in the child).
    std::function<void(const std::string& path)> act;
    bool before_mapping;  // act before the bus maps the image, not after
    const char* why;      // the reason the line gives; null: the board is still there
    // Not No: another process holds the image, and it ends (after the mapping).
    HolderEnds holder = HolderEnds::No;
    friend void PrintTo(const Vanish& v, std::ostream* os) { *os << v.name; }
};

// A process that makes the image at path and holds it, as a kxboard does, until killed.
pid_t hold_elsewhere(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) {
        std::exit(5);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string error;
        const auto machine = kxemu::Machine::create(path, kxtest::one_board(), error);
        if (!machine) {
            ::_exit(3);
        }
        (void)::write(ready[1], "r", 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) {  // the holder made the image, or failed and ended
        std::exit(3);
    }
    ::close(ready[0]);
    return pid;
}

void end_holder(pid_t pid, HolderEnds how) {
    ::kill(pid, SIGKILL);
    if (how == HolderEnds::Reaped) {
        ::waitpid(pid, nullptr, 0);
    } else {
        ::siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // a zombie now
    }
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
        pid_t holder = -1;
        if (v.holder != HolderEnds::No) {
            holder = hold_elsewhere(path);
        } else {
            machine = kxemu::Machine::create(path, kxtest::one_board(), error);
        }
        if (!machine && holder < 0) {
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
        if (holder > 0) {
            end_holder(holder, v.holder);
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

const Vanish kRows[] = {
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
    Vanish{"ImageTruncated", [](const std::string& p) { (void)::truncate(p.c_str(), 0); }, false,
           "its image was truncated"},
    Vanish{"ImageShortened", [](const std::string& p) { (void)::truncate(p.c_str(), 4096); }, false,
           "its image was truncated"},
    Vanish{"KxboardEnded", [](const std::string&) {}, false, "its kxboard ended",
           HolderEnds::Reaped},
    Vanish{"KxboardAZombie", [](const std::string&) {}, false, "its kxboard ended",
           HolderEnds::Zombie}};

INSTANTIATE_TEST_SUITE_P(Cases, Vanishes, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The same, while the program sleeps in a wait (bus_wait) for a board that never answers:
// the board goes away once the program has said it sleeps.
class VanishesUnderASleeper : public Vanishes {};

TEST_P(VanishesUnderASleeper, EndsTheSleepingProgramWithOneLine) {
    const Vanish& v = GetParam();
    const auto sleep_then_exit = [&] {
        const std::string path = kxtest::unique_image_path();
        std::string error;
        static std::unique_ptr<kxemu::Machine> machine;
        pid_t holder = -1;
        if (v.holder != HolderEnds::No) {
            holder = hold_elsewhere(path);
        } else {
            machine = kxemu::Machine::create(path, kxtest::one_board(), error);
        }
        if (!machine && holder < 0) {
            std::exit(3);
        }
        // The image as the test sees it, apart from the bus: where the program says it sleeps.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* p = ::mmap(nullptr, sizeof(kximage::Header), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            std::exit(6);
        }
        const auto* h = static_cast<const kximage::Header*>(p);
        ::setenv("KXBUS", path.c_str(), 1);
        bus_reopen();
        if (peekb(kStatus) != 1) {
            std::exit(4);
        }
        std::thread([&] {
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (kximage::load_word(&h->devices[0].host_sleeps) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    std::fprintf(stderr, "never slept\n");
                    std::exit(7);
                }
                std::this_thread::yield();
            }
            v.act(path);
            if (holder > 0) {
                end_holder(holder, v.holder);
            }
        }).detach();
        bus_wait([](uintptr_t) { return 0; }, 0, "to answer");
        std::exit(0);
    };
    // On a loaded machine the wait may say that it waits before the board is found gone.
    EXPECT_EXIT(sleep_then_exit(), ::testing::ExitedWithCode(255),
                std::string("^(test_bus: still waiting for the board at 0xd0000000 to answer; "
                            "Ctrl-C gives up\n)?test_bus: the board at 0xd0000000 went away \\(") +
                    v.why + "\\)\n$");
}

INSTANTIATE_TEST_SUITE_P(Cases, VanishesUnderASleeper,
                         ::testing::ValuesIn(std::begin(kRows) + 1, std::end(kRows)),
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

// An image truncated under a run of accesses through bus::Stretch, which keeps copies of
// what the SIGBUS handler changes: the program ends before the run's routine returns, as
// single accesses end it at their next read, so that no byte of the empty slot is taken
// for an answer and no run ends as if it had succeeded.
struct Cut {
    const char* name;
    std::function<void()> run;  // the accesses after the truncation
    friend void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }
};

class TruncatedUnderAStretch : public ::testing::TestWithParam<Cut> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr uint32_t kRing = 0xD0000005UL;

TEST_P(TruncatedUnderAStretch, EndsTheProgramBeforeTheRunIsOver) {
    const auto cut_then_run = [&] {
        const std::string path = kxtest::unique_image_path();
        std::string error;
        static std::unique_ptr<kxemu::Machine> machine;
        machine = kxemu::Machine::create(path, kxtest::one_board(), error);
        if (!machine) {
            std::exit(3);
        }
        ::setenv("KXBUS", path.c_str(), 1);
        bus_reopen();
        if (peekb(kStatus) != 1) {
            std::exit(4);
        }
        (void)::truncate(path.c_str(), 0);
        GetParam().run();
        std::fprintf(stderr, "still running\n");
        std::exit(0);
    };
    EXPECT_EXIT(cut_then_run(), ::testing::ExitedWithCode(255),
                "^test_bus: the board at 0xd0000000 went away \\(its image was truncated\\)\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncatedUnderAStretch,
    ::testing::Values(Cut{"AReadFaults",
                          [] {
                              bus::Stretch s;
                              (void)s.peekb(kRing);
                              (void)s.peekb(kCmdRead);
                          }},
                      Cut{"AWriteFaultsThenAReadInTheStretch",
                          [] {
                              bus::Stretch s;
                              s.pokeb(kRing, 1);
                              (void)s.peekb(kCmdRead);
                          }},
                      Cut{"AWriteFaultsThenTheStretchEndsAndASingleReadFollows",
                          [] {
                              {
                                  bus::Stretch s;
                                  s.pokeb(kRing, 1);
                              }
                              (void)peekb(kCmdRead);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });
