/*
 * Builds a firmware around the recording board, feeds it bytes and filters the refusals out of its
 * trace.
 */
#include "rig.hpp"

namespace kxtest {

Rig::Rig(kxemu::FirmwareConfig config, uint16_t width, uint16_t height) : io(width, height) {
    if (!config.trace) {
        // A trace given by the caller is kept, and then this list stays empty. The lambda holds
        // this, so a Rig must not be moved.
        config.trace = [this](std::string_view line) { trace.emplace_back(line); };
    }
    firmware = kxemu::make_kx_firmware(config);
}

size_t Rig::send(std::string_view s) {
    const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return firmware->feed(b, io);
}

std::vector<std::string> Rig::commands() const {
    std::vector<std::string> out;
    for (const auto& line : trace) {
        if (line.rfind("error ", 0) != 0) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace kxtest
