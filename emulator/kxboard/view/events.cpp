/*
 * Composes the Server-Sent Events text a page still lacks from what its board has published,
 * comparing a version counter for each part with the page's cursor.
 */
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
        out += "event: frame\ndata: " +
               Json().open('{').key("version").num(p.frame_version).close().text() + "\n\n";
    }
    if (p.log_next > c.log_next && !p.log.empty()) {
        Json lines;
        lines.open('[');
        uint64_t from = 0;
        bool any = false;
        for (const LogLine& l : p.log) {
            // Lines the page already had are skipped, and from takes the seq of the first one
            // left: with c.log_next at 5 and a log holding 8 to 10, from is 8, which tells the
            // page that 5 to 7 are gone.
            if (l.seq < c.log_next) {
                continue;
            }
            if (!any) {
                from = l.seq;
                any = true;
            }
            lines.open('[').str(std::string_view(&l.kind, 1)).str(l.text).close();
        }
        if (any) {
            lines.close();
            out += "event: log\ndata: " +
                   Json()
                       .open('{')
                       .key("from")
                       .num(from)
                       .key("lines")
                       .raw(lines.text())
                       .close()
                       .text() +
                   "\n\n";
        }
    }
    c.version = p.version;
    c.state = p.state_version;
    c.frame = p.frame_version;
    c.log_next = p.log_next;
    return out;
}

}  // namespace view
