#include "emu/board.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/machine_image.h"

namespace kxemu {

using namespace kximage::comm;

namespace {

// Firmware that takes every byte and does nothing with it.
class NullFirmware final : public Firmware {
  public:
    size_t feed(std::span<const uint8_t> bytes, BoardIo&) override { return bytes.size(); }
    void cold_reset(BoardIo&) override {}
    void warm_reset(BoardIo&) override {}
};

// A backlog of taken bytes that the firmware has not carried out yet (it pauses). Past
// this the board stops taking bytes until the firmware catches up.
constexpr size_t kMaxPending = 1 << 20;
// A backlog (behind a W pause, or of slow drawing commands) is carried out in slices of
// at most this many bytes and about this long, with the communication area polled between
// them, so that a reset or a stop request is answered within about a millisecond.
constexpr size_t kSliceBytes = 4096;
constexpr auto kSliceTime = std::chrono::microseconds(250);
// Reports waiting for room in their FIFO. Past this, further reports are dropped, so a
// host that never reads them cannot make the board hoard memory. kxsend -e reads them
// only between two chunks of 16384 bytes: two chunks of one-byte refused commands fit.
constexpr size_t kMaxOutgoing = 2 * 16384;
// A host reads a text report until its error FIFO has stayed empty for a while (kxterm:
// 1000 polls) or up to the first poll that finds it empty (kxsend), and prints every byte
// of it; a code report right behind a text would be printed as a raw control byte. So a
// code report that follows a text waits until the host has taken the text and then left
// the FIFO empty for BoardConfig::code_after_text (5 ms): far longer than those polls
// take. Texts follow texts at once: each ends in a line end of its own.
// A host that leaves its error FIFO unread this long has stopped reading (it ended, or
// never reads): nothing more is held back for it. Far longer than a program that reads
// is kept from running on a loaded machine.
constexpr auto kHostGone = std::chrono::seconds(1);
// A cache line.
constexpr size_t kLineBytes = 64;

}  // namespace

std::unique_ptr<Firmware> make_null_firmware() {
    return std::make_unique<NullFirmware>();
}

Board::Board(uint8_t* comm, uint8_t* fb, uint32_t* row_access, const BoardConfig& config,
             const uint32_t* checks)
    : comm_(comm),
      fb_(fb),
      row_access_(row_access),
      checks_(checks),
      config_(config),
      firmware_(make_null_firmware()) {
    store(kStatus0, 1);  // running
    store(kStatus1, 0);  // paused by W
    store(kStatus2, 0);  // hex form
    if (config_.faults.bad_status >= 0) {
        store(kStatus1, static_cast<uint8_t>(config_.faults.bad_status));
    }
}

Board::~Board() = default;

void Board::set_firmware(std::unique_ptr<Firmware> firmware) {
    firmware_ = std::move(firmware);
}

uint8_t Board::load(uint32_t offset) const {
    return std::atomic_ref<uint8_t>(comm_[offset]).load(std::memory_order_acquire);
}

void Board::store(uint32_t offset, uint8_t value) {
    std::atomic_ref<uint8_t>(comm_[offset]).store(value, std::memory_order_release);
}

std::vector<uint8_t> Board::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool Board::drained() const {
    return load(kCmdRead) == load(kCmdWrite);
}

bool Board::stalled() const {
    return config_.faults.stall_after >= 0 && taken_ >= config_.faults.stall_after;
}

bool Board::idle() const {
    // A board that has stopped taking bytes (a fault) has done all it will do.
    return (drained() || stalled()) && pending_start_ == pending_.size();
}

bool Board::carried_out() const {
    const uint8_t taken_to = taken_read_ >= 0 ? static_cast<uint8_t>(taken_read_) : load(kCmdRead);
    return (taken_to == load(kCmdWrite) || stalled()) && pending_start_ == pending_.size();
}

bool Board::poll(Clock::time_point started) {
    bool busy = false;
    if (load(kColdReset) != 0 && !config_.faults.cold_stuck) {
        cold_reset();
        tell(kColdReset, 0);
        busy = true;
    }
    if (load(kWarmReset) != 0 && !config_.faults.warm_stuck) {
        warm_reset();
        tell(kWarmReset, 0);
        busy = true;
    }
    drop_stale_reports();
    busy |= take_commands();
    busy |= run_firmware(started);
    busy |= deliver();
    // The last byte taken is released only now, once everything taken was carried out
    // and, while error reports are on, every report is in the error FIFO (those waiting
    // for room and a code held back behind a text included), unless the host has stopped
    // reading them: a host that sees the FIFO drained and then polls the error FIFO finds
    // all that its last commands caused. With reports off the board releases bytes as they
    // come during a W pause: such a host never waits for a pause.
    const bool reports_wait = holding_ || (!outgoing_[1].empty() && host_reads_);
    if (taken_read_ >= 0 && ((pending_start_ == pending_.size() && !reports_wait) ||
                             (paused() && !reports_enabled()))) {
        tell(kCmdRead, static_cast<uint8_t>(taken_read_));
        taken_read_ = -1;
    }
    if (row_request_ && drained() && pending_start_ == pending_.size()) {
        row_request_ = false;
        // The flag takes a new nonzero value at each start: a host that remembers the line
        // it selected sees from it that the window was closed again.
        const uint32_t starts = row_starts_.load(std::memory_order_relaxed) + 1;
        store(kRowCtrl, load(kRowCtrl) | kRowCtrlClosed);
        std::atomic_ref<uint32_t>(*row_access_)
            .store(starts != 0 ? starts : 1, std::memory_order_release);
        tell(kRowReady, 1);
        row_starts_.store(starts, std::memory_order_relaxed);
        busy = true;
    }
    // The status bytes are written only when they change: a store on every poll would take
    // the pointers' line from a writing host each time.
    auto show = [this](uint32_t offset, uint8_t value) {
        if (load(offset) != value) {
            store(offset, value);
        }
    };
    if (config_.faults.bad_status < 0) {
        show(kStatus1, paused() ? 1 : 0);
    }
    show(kStatus2, firmware_->hex_form() ? 1 : 0);
    if (told_) {
        told_ = false;
        wake_hosts();
    }
    return busy;
}

void Board::log_reset(const char* kind) {
    if (resets_ != nullptr) {
        std::fprintf(resets_, "%s %lld %zu\n", kind, taken_, pending_.size() - pending_start_);
    }
}

void Board::cold_reset() {
    log_reset("cold");
    // Everything the host sent and everything the board still had to say is dropped.
    tell(kCmdRead, load(kCmdWrite));
    taken_read_ = -1;
    pending_.clear();
    pending_start_ = 0;
    outgoing_[0].clear();
    outgoing_[1].clear();
    after_text_ = false;
    holding_ = false;
    unread_since_ = {};
    store(kRbWrite, load(kRbRead));
    store(kErrWrite, load(kErrRead));
    store(kErrEnable, 0);
    row_request_ = false;
    std::atomic_ref<uint32_t>(*row_access_).store(0, std::memory_order_release);
    store(kRowReady, 0);
    firmware_->cold_reset(*this);
}

void Board::warm_reset() {
    log_reset("warm");
    row_request_ = false;
    std::atomic_ref<uint32_t>(*row_access_).store(0, std::memory_order_release);
    store(kRowReady, 0);
    firmware_->warm_reset(*this);
}

bool Board::take_commands() {
    // From the last byte taken, which may not be released yet.
    uint8_t r = taken_read_ >= 0 ? static_cast<uint8_t>(taken_read_) : load(kCmdRead);
    const uint8_t w = load(kCmdWrite);
    // What was taken is carried out (in slices) before more is taken, so the host waits
    // for a board that draws slowly, as it would for the card; only during a W pause does
    // a backlog build up, up to kMaxPending.
    if (r == w || pending_.size() - pending_start_ >= kMaxPending ||
        (pending_start_ != pending_.size() && !paused())) {
        return false;
    }
    const size_t before = pending_.size();
    size_t n = static_cast<uint8_t>(w - r);
    if (config_.faults.stall_after >= 0) {  // the fault: no more than this many in all
        n = static_cast<size_t>(std::clamp<long long>(config_.faults.stall_after - taken_, 0,
                                                      static_cast<long long>(n)));
    }
    if (n == 0) {
        return false;
    }
    pending_.resize(before + n);
    // The bytes lie in lines of the ring that the host has just written, each a transfer
    // from its processor. A byte of each line is read first, all together, so that the
    // transfers overlap instead of waiting one for another (bench/README.md).
    uint8_t* ring = comm_ + kCmdFifo;
    auto ring_byte = [ring](uint8_t at) {
        return std::atomic_ref<uint8_t>(ring[at]).load(std::memory_order_acquire);
    };
    uint8_t lines = 0;
    for (size_t i = 0; i < n; i += kLineBytes) {
        lines |= ring_byte(static_cast<uint8_t>(r + i));
    }
    lines |= ring_byte(static_cast<uint8_t>(r + n - 1));
    asm volatile("" : : "r"(lines));  // the loads are wanted for their transfers alone
    uint8_t* out = pending_.data() + before;
    for (size_t i = 0; i < n; ++i) {
        out[i] = ring_byte(static_cast<uint8_t>(r + i));
    }
    r = static_cast<uint8_t>(r + n);
    taken_ += static_cast<long long>(n);
    // The bytes are copied out before the read pointer moves past them. All but the last
    // are released at once, so the host refills the ring while the board carries them
    // out; the last only in poll, once everything taken is carried out, so that the FIFO
    // never shows drained before that.
    if (pending_.size() - before > 1) {
        tell(kCmdRead, static_cast<uint8_t>(r - 1));
    }
    taken_read_ = r;
    taken_seen_.store(taken_, std::memory_order_relaxed);
    const std::span<const uint8_t> fresh(pending_.data() + before, pending_.size() - before);
    if (capture_ != nullptr &&
        std::fwrite(fresh.data(), 1, fresh.size(), capture_) != fresh.size() &&
        capture_error_ == 0) {
        capture_error_ = errno != 0 ? errno : EIO;
    }
    if (recording_) {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), fresh.begin(), fresh.end());
    }
    return true;
}

bool Board::paused() const {
    // Without a pause the firmware's time is the clock's start: no clock to read then.
    const Clock::time_point until = firmware_->paused_until();
    return until != Clock::time_point{} && until > Clock::now();
}

bool Board::run_firmware(Clock::time_point started) {
    if (pending_start_ == pending_.size() || paused()) {
        return false;
    }
    const std::span<const uint8_t> todo(pending_.data() + pending_start_,
                                        std::min(pending_.size() - pending_start_, kSliceBytes));
    feed_started_ = started != Clock::time_point{} ? started : Clock::now();
    feed_until_ = feed_started_ + kSliceTime;
    pending_start_ += std::min(firmware_->feed(todo, *this), todo.size());
    feed_until_ = Clock::time_point::max();
    if (pending_start_ == pending_.size()) {
        pending_.clear();
        pending_start_ = 0;
    } else if (pending_start_ > kMaxPending / 2) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
        pending_start_ = 0;
    }
    return true;
}

void Board::queue(uint32_t ring, std::span<const uint8_t> bytes, bool text) {
    auto& q = outgoing_[ring == kErrFifo ? 1 : 0];
    if (ring == kErrFifo && q.size() >= kMaxOutgoing) {
        drop_stale_reports();  // what waits for a program that has gone makes room
    }
    if (bytes.empty() || q.size() >= kMaxOutgoing) {
        return;
    }
    q.push_back(
        {Clock::now() + config_.faults.late, ring, {bytes.begin(), bytes.end()}, checks(), text});
}

void Board::report_error(uint8_t code) {
    if (reports_enabled()) {
        queue(kErrFifo, std::span<const uint8_t>(&code, 1));
    }
}

void Board::report_text(std::string_view text) {
    if (reports_enabled()) {
        queue(kErrFifo,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              true);
    }
}

bool Board::reports_enabled() const {
    return load(kErrEnable) != 0;
}

bool Board::row_access() const {
    return std::atomic_ref<uint32_t>(*row_access_).load(std::memory_order_acquire) != 0;
}

void Board::readback(std::span<const uint8_t> bytes) {
    queue(kRbFifo, bytes);
}

// Error reports still waiting for room are dropped once reports are switched off, and
// once a program has started (its board check) since they were made: a program that
// switches reports off, or a new one, and then empties the error FIFO gets nothing stale
// after that. A program switches reports off and on again far quicker than the board
// polls; the check it makes first is counted by the bus, so none is missed. Replies
// waiting for room go the same way once a program has started: a new program that
// empties the readback FIFO before its query gets no reply to another's.
void Board::drop_stale_reports() {
    auto& replies = outgoing_[0];
    auto& errors = outgoing_[1];
    if (errors.empty() && replies.empty()) {
        return;
    }
    if (!reports_enabled()) {
        errors.clear();
    }
    const uint32_t now = checks();
    for (auto* q : {&replies, &errors}) {
        while (!q->empty() && q->front().checks != now) {
            q->pop_front();  // made before the latest program's check
        }
    }
}

uint32_t Board::checks() const {
    return checks_ != nullptr
               ? std::atomic_ref<const uint32_t>(*checks_).load(std::memory_order_acquire)
               : 0;
}

// Moves waiting reports into their FIFOs, oldest first, as far as there is room. A
// report is written whole or not at all, so a text arrives as one burst. The two FIFOs
// are served apart: a host that never reads replies still sees its error reports.
bool Board::deliver() {
    holding_ = false;
    bool moved = false;
    if (outgoing_[1].empty()) {
        unread_since_ = {};
    }
    if (outgoing_[0].empty() && outgoing_[1].empty()) {
        return false;  // the usual case: nothing to say, and no clock to read
    }
    const auto now = Clock::now();
    watch_error_reader(now);
    for (auto& queue : outgoing_) {
        while (!queue.empty() && queue.front().due <= now) {
            Outgoing& o = queue.front();
            if (code_must_wait(o, now)) {
                break;
            }
            const uint32_t wp = o.ring == kErrFifo ? kErrWrite : kRbWrite;
            uint8_t w = load(wp);
            const size_t room = static_cast<uint8_t>(load(wp + 1) - w - 1);
            // A report longer than the ring can ever hold goes in pieces as room frees up.
            const size_t n = o.bytes.size() > 255 ? std::min(room, o.bytes.size()) : o.bytes.size();
            if (n == 0 || room < n) {
                break;
            }
            for (size_t i = 0; i < n; ++i) {
                store(o.ring + w, o.bytes[i]);
                ++w;
            }
            // A program may have started since the board last looked (while the firmware
            // ran, or just now): looked at again right before the bytes become visible.
            if (o.checks != checks() || (o.ring == kErrFifo && !reports_enabled())) {
                queue.pop_front();
                continue;
            }
            tell(wp, w);  // the bytes become visible together, after they were stored
            moved = true;
            if (o.ring == kErrFifo) {
                after_text_ = o.text;
                quiet_since_ = {};
            }
            o.bytes.erase(o.bytes.begin(), o.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (!o.bytes.empty()) {
                break;
            }
            queue.pop_front();
        }
    }
    return moved;
}

// Whether the host still reads its error FIFO: it is empty, or its read pointer moved,
// within the last kHostGone while reports waited for it.
void Board::watch_error_reader(Clock::time_point now) {
    if (outgoing_[1].empty()) {
        return;
    }
    const uint8_t r = load(kErrRead);
    if (unread_since_ == Clock::time_point{} || r != err_read_seen_ || r == load(kErrWrite)) {
        err_read_seen_ = r;
        unread_since_ = now;
    }
    host_reads_ = now - unread_since_ < kHostGone;
}

bool Board::code_must_wait(const Outgoing& o, Clock::time_point now) {
    if (o.ring != kErrFifo || o.text || !after_text_ || !host_reads_) {
        return false;
    }
    if (load(kErrRead) != load(kErrWrite)) {
        quiet_since_ = {};
    } else if (quiet_since_ == Clock::time_point{}) {
        quiet_since_ = now;
    }
    holding_ = quiet_since_ == Clock::time_point{} || now - quiet_since_ < config_.code_after_text;
    return holding_;
}

void Board::begin_row_access() {
    if (!config_.pixel_window) {
        row_refusals_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    row_request_ = true;
}

}  // namespace kxemu
