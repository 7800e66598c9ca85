// The journal: the last kJournalLines lines of the trace and of the reports and replies
// the board sent, for a viewer. A command is kept as it came and put into words only when
// read, so keeping the journal costs each command a copy, no text.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "decoder.hpp"
#include "emu/firmware.hpp"
#include "emu/firmware_events.hpp"

namespace kxemu::fw {

class Journal final : public FirmwareObserver {
  public:
    Journal() : ring_(kJournalLines) {}
    void notice(const FirmwareEvent& e) override;
    // See KxFirmware::journal. Only the copy is made under lock (the firmware's, which
    // notice is called under too, so the board waits for no text).
    uint64_t read(uint64_t from, std::vector<JournalLine>& out, std::mutex& lock) const;

  private:
    struct Noted {
        JournalLine::Kind kind = JournalLine::Kind::Command;
        bool is_command = false;
        Command command;   // when is_command
        std::string text;  // otherwise
    };
    Noted& next() { return ring_[next_++ % ring_.size()]; }
    void note_text(JournalLine::Kind kind, std::string text);

    std::vector<Noted> ring_;
    uint64_t next_ = 0;
};

}  // namespace kxemu::fw
