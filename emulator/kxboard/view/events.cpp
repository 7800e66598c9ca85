#include "events.hpp"

#include "json.hpp"

namespace view {

std::string compose_events(const Published& p, Cursor& c) {
    std::string out;
    if (p.version <= c.version) {
        return out;
    }
    if (p.state_version > c.state && !p.state.empty()) {
        out += "event: state\ndata: " + p.state + "\n\n";
    }
    if (p.frame_version > c.frame && p.raw) {
        out += "event: frame\ndata: {\"version\":" + std::to_string(p.frame_version) + "}\n\n";
    }
    if (p.log_next > c.log_next && !p.log.empty()) {
        std::string lines;
        uint64_t from = 0;
        for (const LogLine& l : p.log) {
            if (l.seq < c.log_next) {
                continue;
            }
            if (lines.empty()) {
                from = l.seq;
            } else {
                lines += ',';
            }
            lines += "[\"";
            lines += l.kind;
            lines += "\"," + json_string(l.text) + "]";
        }
        if (!lines.empty()) {
            out += "event: log\ndata: {\"from\":" + std::to_string(from) + ",\"lines\":[" + lines +
                   "]}\n\n";
        }
    }
    c.version = p.version;
    c.state = p.state_version;
    c.frame = p.frame_version;
    c.log_next = p.log_next;
    return out;
}

}  // namespace view
