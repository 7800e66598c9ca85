// The board's history: an observer of its firmware that keeps what the board carried out,
// in order (each command with its number, the offset of its first byte in the stream the
// board took, its time and its text, and the refusals, reports, replies and resets
// between commands), within a size limit: when the limit is reached the oldest part goes.
// With it come copies of the board's whole state at intervals (keyframes), so that the
// picture and state right after any command held are made again on a copy, by carrying
// out the commands from the nearest keyframe before it; and a pixel's history, every
// command that changed one pixel. Nothing of this reaches the board.
//
// Pixels a program writes into the frame buffer itself (row access, the pixel window)
// are not commands: the history does not hold them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "emu/board.hpp"
#include "emu/firmware.hpp"
#include "emu/firmware_events.hpp"

namespace kxemu {

struct HistoryLine {
    enum class Kind : uint8_t { Command, Refused, Report, Reply, ColdReset, WarmReset };
    Kind kind = Kind::Command;
    // A command's number (from 1, in the order the board carried them out); for another
    // line, the number of the command before it (0: none).
    uint64_t number = 0;
    uint64_t offset = 0;  // a command's first byte in the stream taken; a reset: bytes before
    int64_t time_ns = 0;  // since the history's epoch (to the start of the board's feed)
    std::string text;     // as the trace writes it; a report or reply as the view shows it
};

// One change of a pixel: the command that made it (or a cold reset, or a command refused
// part-way, such as a fill that ran out of room), the values before and after, and the
// colour the new value showed through the lookup table of the time.
struct PixelChange {
    HistoryLine::Kind kind = HistoryLine::Kind::Command;
    uint64_t number = 0;
    std::string text;
    uint8_t before = 0, after = 0;
    std::array<uint8_t, 3> rgb{};
};

// The board right after one command.
struct HistoryStep {
    uint64_t number = 0;
    Frame frame;
    std::string state;  // as the QS query tells it
    int display = 0, lut = 0;
};

class History final : public FirmwareObserver {
  public:
    static constexpr size_t kDefaultLimit = size_t{256} << 20;

    // A history of a board of width by height pixels, holding at most about limit bytes
    // (at least what a few keyframes take). replay: the configuration of the copies it
    // makes (its window sizes; trace, journal and observers are not used).
    History(uint16_t width, uint16_t height, size_t limit = kDefaultLimit,
            Clock::time_point epoch = Clock::now(), const FirmwareConfig& replay = {});
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    void notice(const FirmwareEvent& event) override;
    // Not every command: what drew, refusals, reports and resets (the commands' lines are
    // made again from the bytes when read).
    uint32_t interests() const override;
    void feeding(const FirmwareNow& now) override;
    void fed(std::span<const uint8_t> bytes, const FirmwareNow& now) override;

    // From any thread:
    // The first command held (1 until the limit is reached; one past last() when none is),
    // and the number of the last one carried out.
    uint64_t first() const;
    uint64_t last() const;
    size_t size() const;  // bytes held
    size_t limit() const { return limit_; }
    // The lines of commands from..to (inclusive) and what came after each (with from 0:
    // what came before the first command too), oldest first; at most max_lines.
    std::vector<HistoryLine> lines(uint64_t from, uint64_t to, size_t max_lines) const;
    // The picture and state right after command k (0: before the first command, when the
    // history holds it). False with error set when k is not held.
    bool step(uint64_t k, HistoryStep& out, std::string& error) const;
    // Every change of pixel (x, y) (line 0 the bottom line) from the first command held up
    // to and including command k, oldest first. It carries out every command held up to k
    // that may have reached the pixel: once abandoned (when given) turns true, it gives up
    // (false) before the next part of the history.
    bool pixel(int x, int y, uint64_t k, std::vector<PixelChange>& out, std::string& error,
               const std::atomic<bool>* abandoned = nullptr) const;

  private:
    struct Segment;
    struct Replay;
    void close_segment();
    void open_segment(const FirmwareNow& now);
    void drop_oldest();
    // Copies of the segments from the one that holds command k on (for stepping) or all
    // up to it (for pixel history), taken under the lock.
    std::vector<std::shared_ptr<const Segment>> segments_for(uint64_t k, bool all) const;

    const uint16_t width_, height_;
    const size_t limit_;
    const Clock::time_point epoch_;
    FirmwareConfig replay_;

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Segment>> segments_;  // the last one is open
    size_t closed_size_ = 0;                         // bytes of the closed segments
    uint64_t commands_ = 0;                          // carried out, as the events told
    uint64_t fed_ = 0;                               // bytes the firmware carried out
    int64_t now_ns_ = 0;                             // of the feed under way
    bool due_ = true;                                // a keyframe at the next feed
};

}  // namespace kxemu
