#include "replay.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// What a slice of the board's feed holds at most: the history's times and keyframes come
// as they would on a live board.
constexpr size_t kSlice = 4096;

struct ResetMark {
    bool cold;
    unsigned long long taken, unfed;
};

// The board seen by a replay: the board itself, but for how much of the capture it took,
// which the firmware's offsets count in.
class ReplayIo final : public kxemu::BoardIo {
  public:
    explicit ReplayIo(kxemu::Board& b) : b_(b) {}
    void report_error(uint8_t code) override { b_.report_error(code); }
    void report_text(std::string_view text) override { b_.report_text(text); }
    bool reports_enabled() const override { return b_.reports_enabled(); }
    void readback(std::span<const uint8_t> bytes) override { b_.readback(bytes); }
    uint8_t* framebuffer() override { return b_.framebuffer(); }
    uint16_t width() const override { return b_.width(); }
    uint16_t height() const override { return b_.height(); }
    void begin_row_access() override {}
    long long taken_bytes() const override { return taken; }
    long long taken = 0;

  private:
    kxemu::Board& b_;
};

bool read_resets(const std::string& path, size_t size, std::vector<ResetMark>& out,
                 std::string& error) {
    std::ifstream in(path);
    if (!in) {
        return true;  // none: a command file, or a capture without resets
    }
    std::string line;
    unsigned long long before = 0;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string kind;
        ResetMark m{};
        if (!(words >> kind >> m.taken >> m.unfed) || (kind != "cold" && kind != "warm") ||
            m.unfed > m.taken || m.taken > size || m.taken < before) {
            error = path + ":" + std::to_string(n) + ": not a reset of this capture: " + line;
            return false;
        }
        m.cold = kind == "cold";
        before = m.taken;
        out.push_back(m);
    }
    return true;
}

}  // namespace

bool replay_capture(const std::string& path, kxemu::Firmware& f, kxemu::Board& board,
                    std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<ResetMark> resets;
    if (!read_resets(path + ".resets", bytes.size(), resets, error)) {
        return false;
    }
    ReplayIo io(board);
    size_t pos = 0;
    // Until end, or until the firmware stops taking (after --until's command).
    const auto feed_to = [&](size_t end) {
        while (pos < end) {
            const size_t n = std::min(kSlice, end - pos);
            io.taken = static_cast<long long>(pos + n);
            const size_t used = f.feed({bytes.data() + pos, n}, io);
            pos += used;
            if (used < n) {
                return false;
            }
        }
        return true;
    };
    for (const ResetMark& r : resets) {
        if (!feed_to(r.taken - r.unfed)) {
            return true;
        }
        io.taken = static_cast<long long>(r.taken);
        if (r.cold) {
            pos = r.taken;  // what the board had taken and not carried out is dropped
            f.cold_reset(io);
        } else {
            f.warm_reset(io);
        }
    }
    feed_to(bytes.size());
    return true;
}
