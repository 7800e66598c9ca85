// The trace: one line for every command carried out and every command refused, handed
// to the function FirmwareConfig::trace names.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "emu/firmware_events.hpp"

namespace kxemu::fw {

class TraceLines final : public FirmwareObserver {
  public:
    explicit TraceLines(std::function<void(std::string_view)> out) : out_(std::move(out)) {}
    void notice(const FirmwareEvent& e) override {
        if (e.kind == FirmwareEvent::Kind::Command) {
            out_(command_text(*e.command));
        } else if (e.kind == FirmwareEvent::Kind::Refused) {
            out_(refusal_line(e));
        }
    }

  private:
    std::function<void(std::string_view)> out_;
};

}  // namespace kxemu::fw
