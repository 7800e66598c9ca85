/*
 * Keeps recent firmware events in a ring and turns them into lines for a reader. Each event kept
 * takes the slot next() hands out, overwriting the oldest once the ring is full. A reader passes
 * the sequence number to start from and gets back the one to pass next time.
 */
#include "journal.hpp"

#include <algorithm>

#include "errors.hpp"

namespace kxemu::fw {

void Journal::note_text(JournalLine::Kind kind, std::string text) {
    Noted& n = next();
    n.kind = kind;
    // The slot is reused and may still hold an old command; this flag makes read take the text
    // instead.
    n.is_command = false;
    n.text = std::move(text);
}

void Journal::notice(const FirmwareEvent& e) {
    switch (e.kind) {
        case FirmwareEvent::Kind::Command: {
            Noted& n = next();
            n.kind = JournalLine::Kind::Command;
            n.is_command = true;
            n.command = *e.command;
            break;
        }
        case FirmwareEvent::Kind::Refused:
            note_text(JournalLine::Kind::Refused, refusal_line(e));
            break;
        case FirmwareEvent::Kind::Report:
            note_text(JournalLine::Kind::Report,
                      !e.text.empty() ? std::string(e.text)
                                      : "code " + std::to_string(e.code) + " (" +
                                            code_name(static_cast<Code>(e.code)) + ")");
            break;
        case FirmwareEvent::Kind::Reply:
            note_text(JournalLine::Kind::Reply, std::string(e.text));
            break;
        case FirmwareEvent::Kind::Reset:
        case FirmwareEvent::Kind::Picture:
            break;
    }
}

uint64_t Journal::read(uint64_t from, std::vector<JournalLine>& out, std::mutex& lock) const {
    std::vector<Noted> copied;
    uint64_t first = 0, next = 0;
    {
        std::lock_guard hold(lock);
        next = next_;
        // Lines already overwritten are skipped: with 10 noted and a ring of 4, from 2 becomes 6.
        // The comparison keeps the unsigned subtraction from wrapping while the ring is still
        // filling.
        first = std::max(from, next > ring_.size() ? next - ring_.size() : 0);
        for (uint64_t seq = first; seq < next; ++seq) {
            copied.push_back(ring_[seq % ring_.size()]);
        }
    }
    for (const Noted& n : copied) {
        out.push_back({first++, n.kind, n.is_command ? command_text(n.command) : n.text});
    }
    return next;
}

}  // namespace kxemu::fw
