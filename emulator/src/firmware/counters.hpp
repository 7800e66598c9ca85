// The firmware's counters, as the view shows them: an observer of the firmware's events
// that every firmware has. Called directly, not through the observer list, as it is on
// every board's path.
#pragma once

#include <cstdint>

#include "emu/firmware_events.hpp"

namespace kxemu::fw {

struct Counters {
    uint64_t commands = 0;  // carried out
    uint64_t errors = 0;    // refused
    uint64_t reported = 0;  // of those, reported into the error FIFO
    uint64_t drawn = 0;     // what may have changed the picture

    void notice(const FirmwareEvent& e) {
        switch (e.kind) {
            case FirmwareEvent::Kind::Command:
                ++commands;
                break;
            case FirmwareEvent::Kind::Refused:
                ++errors;
                break;
            case FirmwareEvent::Kind::Report:
                ++reported;
                break;
            case FirmwareEvent::Kind::Picture:
                ++drawn;
                break;
            case FirmwareEvent::Kind::Reply:
            case FirmwareEvent::Kind::Reset:
                break;
        }
    }
};

}  // namespace kxemu::fw
