// A wait's spin: each side says in the image on which processor it runs, so that the
// other, finding it on its own processor, gives that processor up instead of spinning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include "deadline.hpp"
#include "platform/bus_wait.h"
#include "platform/farmem.h"
#include "platform/image_wake.h"
#include "platform/machine_image.h"
#include "test_machine.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kximage::comm;
constexpr uint32_t kBoard = 0xD0000000UL;

// The image's device table as the test sees it, apart from the bus.
class Table {
  public:
    explicit Table(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        p_ = ::mmap(nullptr, sizeof(kximage::Header), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
    }
    ~Table() {
        if (p_ != MAP_FAILED) {
            ::munmap(p_, sizeof(kximage::Header));
        }
    }
    bool ok() const { return p_ != MAP_FAILED; }
    uint32_t word(const uint32_t kximage::Device::*field) const {
        const auto* h = static_cast<const kximage::Header*>(p_);
        return kximage::load_word(&(h->devices[0].*field));
    }

  private:
    void* p_ = MAP_FAILED;
};

TEST(Waits, EachSideSaysOnWhichProcessorItRuns) {
    kxtest::TestMachine m;
    const Table table(m.path());
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table.word(&kximage::Device::board_cpu), 0u);  // nothing said yet: not known
    EXPECT_EQ(table.word(&kximage::Device::host_cpu), 0u);
    m.start();
    ASSERT_TRUE(kxtest::until([&] { return table.word(&kximage::Device::board_cpu) != 0; }, 10s));

    // The program, held on one processor, waits for a cold reset; its wait looks at least
    // once more after the first look, so it spins.
    cpu_set_t saved, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    const int cpu = ::sched_getcpu();
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    pokeb(kBoard + kColdReset, 1);
    static int looks;
    looks = 0;
    bus_wait([](uintptr_t) { return ++looks > 1 && peekb(kBoard + kColdReset) == 0 ? 1 : 0; }, 0,
             "to finish its cold reset");
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(table.word(&kximage::Device::host_cpu), static_cast<uint32_t>(cpu) + 1);

    // What each side says is read as where it runs; 0 is never a processor.
    uint32_t word = 0;
    EXPECT_FALSE(kximage::runs_here(&word, 0));
    kximage::say_cpu(&word, 3);
    EXPECT_TRUE(kximage::runs_here(&word, 3));
    EXPECT_FALSE(kximage::runs_here(&word, 4));
}

}  // namespace
