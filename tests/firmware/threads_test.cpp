// The picture is taken on another thread while the board draws (kxboard's snapshot on
// request): it must never race with the drawing, and the last one is the whole picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include "deadline.hpp"
#include "emit.hpp"
#include "emu/history.hpp"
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

    // A jthread: however the test leaves, the viewer is stopped and joined first.
    std::atomic<int> pictures{0};
    std::jthread viewer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pictures += !firmware.picture(tm.board()).empty();
        }
    });
    // The chart goes in pieces, each once the viewer has taken another picture, so that
    // pictures are taken while the board draws, however the threads are scheduled.
    const std::string chart = kxtest::chart_stream();
    for (size_t at = 0; at < chart.size(); at += 256) {
        const int seen = pictures.load();
        kx_buff(chart.data() + at, static_cast<uint16_t>(std::min<size_t>(256, chart.size() - at)));
        ASSERT_TRUE(
            kxtest::until([&] { return pictures.load() > seen; }, std::chrono::seconds(30)));
    }
    kxtest::until([] { return kx_empty() != 0; }, std::chrono::seconds(30));
    tm.stop();
    ASSERT_TRUE(tm.machine().settle(std::chrono::seconds(30)));
    viewer.request_stop();
    viewer.join();
    EXPECT_GT(pictures, 0);

    kxtest::Rig rig;
    rig.send(chart);
    EXPECT_EQ(firmware.picture(tm.board()), rig.firmware->picture(rig.io));
}

// The view reads the history (lines, steps, a pixel's history) while the board draws and
// the history grows: nothing races, and each answer holds for the commands it names.
TEST(HistoryWhileDrawing, IsReadSafelyAndEachStepIsTheBoardsOwn) {
    kxtest::TestMachine tm;
    kxemu::History history(640, 480);
    kxemu::FirmwareConfig config;
    config.observers = {&history};
    auto owned = kxemu::make_kx_firmware(config);
    kxemu::KxFirmware& firmware = *owned;
    tm.board().set_firmware(std::move(owned));
    tm.start();
    ::setenv("KX2401", "0xD000", 1);
    kx_init();

    std::atomic<int> reads{0};
    std::mutex failed_lock;
    std::string failed;
    std::jthread viewer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const uint64_t last = history.last();
            kxemu::HistoryStep step;
            std::vector<kxemu::PixelChange> changes;
            std::string error;
            const auto lines = history.lines(last > 20 ? last - 20 : 0, last, 100);
            // Before the first feed nothing is held.
            if (last > 0 && (!history.step(last, step, error) ||
                             !history.pixel(300, 300, last, changes, error) || lines.empty())) {
                const std::lock_guard hold(failed_lock);
                failed = "after command " + std::to_string(last) + ": " +
                         (error.empty() ? "no lines" : error);
            }
            ++reads;
        }
    });
    const std::string chart = kxtest::chart_stream();
    for (size_t at = 0; at < chart.size(); at += 512) {
        const int seen = reads.load();
        kx_buff(chart.data() + at, static_cast<uint16_t>(std::min<size_t>(512, chart.size() - at)));
        ASSERT_TRUE(kxtest::until([&] { return reads.load() > seen; }, std::chrono::seconds(30)));
    }
    kxtest::until([] { return kx_empty() != 0; }, std::chrono::seconds(30));
    tm.stop();
    ASSERT_TRUE(tm.machine().settle(std::chrono::seconds(30)));
    viewer.request_stop();
    viewer.join();
    EXPECT_EQ(failed, "");
    kxemu::HistoryStep end;
    std::string error;
    ASSERT_TRUE(history.step(history.last(), end, error)) << error;
    kxemu::Frame now;
    firmware.frame(tm.board(), now);
    EXPECT_EQ(end.frame.pixels, now.pixels);
}

}  // namespace
