// The emulated KX-2400: the board's side of the communication area. A Board polls its
// area the way the card's own processor does: it carries out resets, takes bytes from
// the command FIFO and hands them to its firmware, and writes the firmware's reports and
// replies into the error and readback FIFOs.
// Registers are named as in platform/machine_image.h (kximage::comm).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/machine_image.h"

namespace kxemu {

using Clock = std::chrono::steady_clock;

// Faults a board can be given, so that the programs' failure paths can be shown.
struct Faults {
    bool cold_stuck = false;            // a raised cold-reset flag is never cleared
    bool warm_stuck = false;            // the same for the warm-reset flag
    int bad_status = -1;                // when 0..255: status byte comm::kStatus1 holds this value
    long long stall_after = -1;         // when >= 0: stop taking command bytes after this many
    std::chrono::milliseconds late{0};  // reports and replies reach their FIFO this much later
};

struct BoardConfig {
    uint16_t segment = 0xD000;
    uint16_t width = 640;
    uint16_t height = 480;
    // The default window the resolution query reports; 0 means the whole frame buffer.
    uint16_t window_width = 0;
    uint16_t window_height = 0;
    Faults faults;
    // How long the error FIFO must stay empty, once the host has taken a text report,
    // before a code report behind it goes in (see Board::deliver). A host loop that polls
    // without time passing, such as the fuzzer's, sets 0.
    std::chrono::milliseconds code_after_text{5};
    // Whether the host's accesses can reach a pixel window. A board served in a stand-in
    // for physical memory has none: that needs the card's hardware at the moment of the
    // access, so it never starts row access (row_refusals() counts the requests).
    bool pixel_window = true;
};

class Board;

// What the firmware may do to its board besides reading the bytes it is fed.
class BoardIo {
  public:
    virtual ~BoardIo() = default;
    // An error report: a code 1..11, or a text. Dropped while error reports are disabled
    // (enable byte comm::kErrEnable is 0). A text goes into the error FIFO as one burst.
    virtual void report_error(uint8_t code) = 0;
    virtual void report_text(std::string_view text) = 0;
    // Whether a report made now reaches the error FIFO (the enable byte is 1).
    virtual bool reports_enabled() const { return true; }
    // Reply bytes for the readback FIFO, in order.
    virtual void readback(std::span<const uint8_t> bytes) = 0;
    // The frame buffer: width * height bytes, line 0 (the bottom line) first.
    virtual uint8_t* framebuffer() = 0;
    virtual uint16_t width() const = 0;
    virtual uint16_t height() const = 0;
    // Starts row access once the command FIFO is drained and everything before has been
    // carried out: sets comm::kRowCtrlClosed, then the ready byte comm::kRowReady to 1.
    // While the host keeps that bit clear, its accesses at pixel offsets reach the line
    // selected by the frame row register (comm::kFrameRow). The host's next write of the
    // test byte ends
    // row access (see docs/bus.md), as does a reset.
    virtual void begin_row_access() = 0;
    // Until when the firmware may go on with what one feed gave it. It stops after the
    // first drawing command that ends later, so the board still answers a reset or a
    // stop request in time however long a backlog it carries out.
    virtual Clock::time_point feed_until() const { return Clock::time_point::max(); }
    // When the board began the feed under way, as its clock read then; the epoch when it
    // does not say.
    virtual Clock::time_point feed_started() const { return {}; }
    // Bytes the board has taken from the command FIFO so far, those not yet carried out
    // included (-1: it does not count them).
    virtual long long taken_bytes() const { return -1; }
};

// The board's command interpreter: kxboard installs the KX-2400's (make_kx_firmware);
// a board starts with make_null_firmware's, which takes every byte and does nothing.
class Firmware {
  public:
    virtual ~Firmware() = default;
    // Carries out bytes taken from the command FIFO, in order; returns how many it used.
    // It uses fewer only when it must pause (see paused_until) or has worked past
    // io.feed_until(); the board feeds the rest again later.
    virtual size_t feed(std::span<const uint8_t> bytes, BoardIo& io) = 0;
    // Until when the board pauses before the next feed (the W command); past = not.
    virtual Clock::time_point paused_until() const { return {}; }
    // Ends a pause at once: the board is stopping and carries out what it still has.
    virtual void end_pause() {}
    virtual void cold_reset(BoardIo& io) = 0;
    virtual void warm_reset(BoardIo& io) = 0;
    // Nonzero while the interpreter takes the hex form; shown in status byte comm::kStatus2.
    virtual bool hex_form() const { return false; }
};

std::unique_ptr<Firmware> make_null_firmware();

class Board final : public BoardIo {
  public:
    // comm: the board's 1 KB communication area; fb: its frame buffer; row_access and
    // checks: the row-access flag and the count of programs' checks in the image's device
    // table (no count: the board never hears of a program starting).
    Board(uint8_t* comm, uint8_t* fb, uint32_t* row_access, const BoardConfig& config,
          const uint32_t* checks = nullptr);
    ~Board() override;

    void set_firmware(std::unique_ptr<Firmware> firmware);
    Firmware& firmware() { return *firmware_; }

    // Every byte taken from the command FIFO is also written to this file, in order.
    void set_capture(std::FILE* file) { capture_ = file; }
    // The error of the first write to the capture that failed; 0 when none did.
    int capture_error() const { return capture_error_; }
    // Every reset is written to this file as a line "cold T U" or "warm T U": it came
    // after the board had taken T bytes, U of which it had not yet carried out (a cold
    // reset drops those; after a warm one they are carried out). With the capture, this
    // is what a replay needs to be exact.
    void set_reset_log(std::FILE* file) { resets_ = file; }
    // Keeps every byte taken, for tests (received()).
    void set_recording(bool on) { recording_ = on; }
    std::vector<uint8_t> received() const;

    // One pass over the communication area. Returns true when it did anything (took a
    // byte, finished a reset, moved a report), so a caller can tell busy from idle.
    // started: the clock as the caller read it right before, if it did; the firmware's
    // slice then counts from it, without a read of its own.
    bool poll(Clock::time_point started = {});
    // The command FIFO is empty (or the board has stopped taking bytes, a fault) and the
    // firmware has carried out everything it was fed.
    // (Reports may still wait for room: a host need not read them.)
    bool idle() const;
    // The command FIFO is empty.
    bool drained() const;
    // Everything the host has written so far was taken and carried out (the last byte
    // may still be held for the reports, see poll), or the board stopped taking bytes (a
    // fault). Only for the thread that polls the board.
    bool carried_out() const;
    // Ends the firmware's pause, if any: for a board that is stopping.
    void end_pause() { firmware_->end_pause(); }

    // BoardIo
    void report_error(uint8_t code) override;
    void report_text(std::string_view text) override;
    bool reports_enabled() const override;
    void readback(std::span<const uint8_t> bytes) override;
    uint8_t* framebuffer() override { return fb_; }
    uint16_t width() const override { return config_.width; }
    uint16_t height() const override { return config_.height; }
    void begin_row_access() override;
    Clock::time_point feed_until() const override { return feed_until_; }
    Clock::time_point feed_started() const override { return feed_started_; }
    long long taken_bytes() const override { return taken_; }

    const BoardConfig& config() const { return config_; }
    // For a viewer on another thread, while the board runs: the bytes taken from the
    // command FIFO so far, whether row access is on, and how often it has been started
    // (the host may have written pixels since).
    long long taken() const { return taken_seen_.load(std::memory_order_relaxed); }
    bool row_access() const;
    uint32_t row_starts() const { return row_starts_.load(std::memory_order_relaxed); }
    // How often row access was asked for on a board without a pixel window.
    uint32_t row_refusals() const { return row_refusals_.load(std::memory_order_relaxed); }
    uint8_t load(uint32_t offset) const;
    void store(uint32_t offset, uint8_t value);

    // Sleeping and waking (board_rest.cpp), through the words of the board's device table
    // entry (platform/image_wake.h); without them the board only naps and wakes nobody.
    void set_wake_words(kximage::Device* entry) { words_ = entry; }
    // Rests until a program wakes the board, stop is set or timeout has passed; returns
    // at once, true, when the look it takes after saying it sleeps finds work (a poll
    // that did something). The board's own thread only.
    bool rest(std::chrono::nanoseconds timeout, const std::atomic<bool>& stop);
    // Ends a rest from another thread.
    void wake();
    // Says on which processor the board runs (platform/image_wake.h): returns it, plus
    // one, or 0 when the board has no words in the image.
    uint32_t say_cpu();
    // Whether the program that last waited for the board last ran on cpu.
    bool host_runs_on(uint32_t cpu) const;
    // How long the board may rest without missing something it must do at a time (the
    // end of a pause, a report due): a long while when it has nothing at all.
    std::chrono::nanoseconds may_rest() const;

  private:
    struct Outgoing {
        Clock::time_point due;
        uint32_t ring;  // offset of the ring: readback or error FIFO
        std::vector<uint8_t> bytes;
        uint32_t checks;    // programs' checks counted when it was made
        bool text = false;  // a text report
    };
    void log_reset(const char* kind);
    void cold_reset();
    void warm_reset();
    bool take_commands();
    // started: when the poll began, if known; the firmware's slice counts from it.
    bool run_firmware(Clock::time_point started);
    bool deliver();
    void drop_stale_reports();
    bool paused() const;   // the firmware pauses (W)
    bool stalled() const;  // it took all that --stall-after lets it take
    uint32_t checks() const;
    void queue(uint32_t ring, std::span<const uint8_t> bytes, bool text = false);
    bool code_must_wait(const Outgoing& o, Clock::time_point now);
    void watch_error_reader(Clock::time_point now);
    // A store the programs' waits may be waiting for: wakes them at the end of the poll.
    void tell(uint32_t offset, uint8_t value);
    void wake_hosts();

    uint8_t* comm_;
    uint8_t* fb_;
    uint32_t* row_access_;
    const uint32_t* checks_;
    BoardConfig config_;
    std::unique_ptr<Firmware> firmware_;
    std::FILE* capture_ = nullptr;
    int capture_error_ = 0;
    std::FILE* resets_ = nullptr;
    bool recording_ = false;
    mutable std::mutex mutex_;  // guards received_ for readers on other threads
    std::vector<uint8_t> received_;
    std::vector<uint8_t> pending_;  // taken, not yet carried out
    size_t pending_start_ = 0;
    Clock::time_point feed_until_ = Clock::time_point::max();  // of the feed under way
    Clock::time_point feed_started_{};
    std::deque<Outgoing> outgoing_[2];  // readback, error
    long long taken_ = 0;
    std::atomic<long long> taken_seen_{0};  // taken_, published after each batch
    std::atomic<uint32_t> row_starts_{0};
    std::atomic<uint32_t> row_refusals_{0};
    int taken_read_ = -1;  // the command read pointer to publish at the end of this poll
    // The last error report delivered was a text; since when the host has left the error
    // FIFO empty after it (the clock's epoch: not yet).
    bool after_text_ = false;
    Clock::time_point quiet_since_{};
    bool holding_ = false;  // one waits after this poll's delivery
    // Since when error reports have waited while the host left its error FIFO unread (at
    // read pointer err_read_seen_); host_reads_: for less than kHostGone.
    Clock::time_point unread_since_{};
    uint8_t err_read_seen_ = 0;
    bool host_reads_ = true;
    bool row_request_ = false;
    kximage::Device* words_ = nullptr;
    bool told_ = false;  // this poll stored something a waiting program may wait for
};

}  // namespace kxemu
