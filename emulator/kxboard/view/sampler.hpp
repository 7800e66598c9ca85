// Looks at the boards for the view's pages: while at least one page watches, a thread of
// its own (started with the first page) reads each board's state, its new journal lines
// and, when it may have changed, its picture, at most about 30 times a second, and
// publishes what changed. The board never waits for a page: the sampler reads published
// counters, and takes the firmware's lock only to copy the frame buffer or the journal.
// A picture is encoded once for all pages: by the sampler while pages fetch every picture,
// else when a page asks for it. A page that is slow or gone misses pictures and costs no
// encoding; nothing queues up for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/firmware.hpp"
#include "emu/machine.hpp"

namespace view {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kLogLines = kxemu::kJournalLines;

// A board's state as the page shows it, as JSON; kxboard keeps it with a failed run too.
std::string state_json(const kxemu::Board& board, const kxemu::FirmwareStatus& s);

struct LogLine {
    uint64_t seq;
    char kind;  // 't' command, 'x' command refused, 'e' error report sent, 'r' reply sent
    std::string text;
};

// One board as its pages see it, as last published.
struct Published {
    uint64_t version = 0;  // grows with every change below
    uint64_t state_version = 0;
    std::string state;  // JSON
    uint64_t frame_version = 0;
    std::shared_ptr<const kxemu::Frame> raw;            // the picture of frame_version
    std::shared_ptr<const std::vector<uint8_t>> frame;  // and its PNG, once made
    bool fetched = false;     // a page has fetched this picture: pages are following
    std::deque<LogLine> log;  // the last kLogLines lines
    uint64_t log_next = 0;    // seq of the next line to come
};

class Sampler {
  public:
    Sampler(kxemu::Machine& machine, std::vector<kxemu::KxFirmware*> firmware);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    kxemu::Board& board(size_t i) { return *boards_[i]->board; }
    kxemu::KxFirmware& firmware(size_t i) { return *boards_[i]->firmware; }

    // The sampler's thread starts with the first page (and with the signal mask and
    // priority of the thread that serves it).
    void stop();
    bool stopping() const;

    // A page watching; the sampler works while one exists. The first look after it came
    // is fresh: await_fresh waits for it.
    class Watch {
      public:
        explicit Watch(Sampler& s);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        // Whether the sampler has looked at the boards since this watch began.
        bool fresh() const;

      private:
        Sampler& sampler_;
        uint64_t since_;
    };

    // Called (on the sampler's thread) after every look that published something or
    // that a new page waits for: the server then asks its pages' streams for news.
    void on_news(std::function<void()> news) { news_ = std::move(news); }

    // Calls read with board b as last published, under the sampler's lock.
    template <class Read>
    void read(size_t b, Read&& read) {
        std::lock_guard lock(mutex_);
        read(static_cast<const Published&>(boards_[b]->published));
    }

    // The last published picture of board b as a PNG (null before the first), and its
    // version; encoded now if no page asked for it before.
    std::shared_ptr<const std::vector<uint8_t>> frame(size_t b, uint64_t& version);

  private:
    struct Seen {  // what the sampler thread last saw of a board; its own
        bool first = true;
        uint64_t drawn = 0, commands = 0, errors = 0;
        uint32_t row_starts = 0;
        uint64_t journal_next = 0;
        std::string state;
        std::shared_ptr<const kxemu::Frame> frame;  // as last published
        kxemu::Frame scratch;
        Clock::time_point published{};
    };
    struct Watched {
        kxemu::Board* board;
        kxemu::KxFirmware* firmware;
        Published published;  // under mutex_
        Seen seen;            // the sampler thread's
        std::mutex encoding;  // one encoder a board; a second page waits and takes its PNG
    };

    void run();
    void look(Watched& w, bool fresh);
    bool following(const Watched& w) const;

    std::vector<std::unique_ptr<Watched>> boards_;
    mutable std::mutex mutex_;
    std::function<void()> news_;
    std::condition_variable wake_;  // the sampler waits on it for a first page
    bool stopping_ = false;
    int watches_ = 0;
    bool newcomer_ = false;  // a page came since the last look
    uint64_t looks_ = 0;
    uint64_t published_ = 0;  // publications of any board
    std::thread thread_;
};

}  // namespace view
