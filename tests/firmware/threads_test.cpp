// The picture is taken on another thread while the board draws (kxboard's snapshot on
// request): it must never race with the drawing, and the last one is the whole picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "emit.hpp"
#include "kx.h"
#include "rig.hpp"
#include "test_machine.hpp"

namespace {

TEST(PictureWhileDrawing, IsTakenSafelyAndEndsWithTheWholePicture) {
    kxtest::TestMachine tm;
    auto owned = kxemu::make_kx_firmware();
    kxemu::KxFirmware& firmware = *owned;
    tm.board().set_firmware(std::move(owned));
    tm.start();
    ::setenv("KX2401", "0xD000", 1);
    kx_init();

    std::atomic<bool> done{false};
    int pictures = 0;
    std::thread viewer([&] {
        while (!done.load()) {
            pictures += !firmware.picture(tm.board()).empty();
        }
    });
    const std::string chart = kxtest::chart_stream();
    kx_buff(chart.data(), static_cast<uint16_t>(chart.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!kx_empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    tm.stop();
    ASSERT_TRUE(tm.machine().settle(std::chrono::seconds(30)));
    done.store(true);
    viewer.join();
    EXPECT_GT(pictures, 0);

    kxtest::Rig rig;
    rig.send(chart);
    EXPECT_EQ(firmware.picture(tm.board()), rig.firmware->picture(rig.io));
}

}  // namespace
