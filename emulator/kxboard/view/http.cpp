/*
 * Turns the bytes received so far on a connection into one request, or into a reason to refuse it.
 * parse_request first finds where the head ends, then walks it line by line: the request line goes
 * to parse_request_line, and the fields are checked and stored here with lower-case names. It
 * keeps no state between calls, so a caller that gets Incomplete calls again with the same bytes
 * and more behind them. After Whole the caller drops the used bytes before parsing the next
 * request. Request's own methods then look up fields and query parameters in what was stored.
 */
#include "http.hpp"

#include <algorithm>

namespace view::http {

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    // Setting bit 0x20 folds upper case onto lower case, 'A' (0x41) to 'a' (0x61), so one range
    // test covers both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

// A field's value: visible bytes, spaces and tabs, and bytes beyond ASCII; no control byte.
bool is_field_value(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return out;
}

// Whether a comma-separated list (a Connection field) holds the token, in any case.
bool list_has(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Only the list's side is lowered, so token must be given in lower case. Whole items are
        // compared: "close" is found in "keep-alive, Close" but not in "closed".
        if (lower(trim(list.substr(0, comma))) == token) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two more bytes after the '%'. A '%' without two hex digits behind it is
        // kept as it stands: "%41" gives "A", while "100%" and "%zz" come out unchanged.
        const int hi = i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
        if (s[i] == '%' && hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

Parsed bad(int status, const char* why) {
    Parsed p;
    p.kind = Parsed::Bad;
    p.status = status;
    p.why = why;
    return p;
}

// The next line of the head from `at` (its end of line not included); false at a bare
// CR, which no sender of HTTP means.
bool next_line(std::string_view head, size_t& at, std::string_view& line) {
    // There must be a line feed at or after at, since the result of find is used unchecked.
    // parse_request ensures this by passing a head that ends with its empty line and stopping at
    // that line.
    const size_t lf = head.find('\n', at);
    size_t end = lf;
    if (end > at && head[end - 1] == '\r') {
        --end;
    }
    line = head.substr(at, end - at);
    at = lf + 1;
    return line.find('\r') == std::string_view::npos;
}

bool parse_request_line(std::string_view line, Request& out, Parsed& error) {
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted, so "GET  / HTTP/1.1" with a doubled space is refused rather
    // than read with an empty target.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        error = bad(400, "malformed request line");
        return false;
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || method.size() > 32) {
        error = bad(400, "malformed method");
        return false;
    }
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        error = bad(400, "the target is not a path");
        return false;
    }
    // The length is tested first, as the fixed positions below rely on it: in "HTTP/1.1" the major
    // digit is at 5, the dot at 6 and the minor digit at 7.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
        error = bad(400, "malformed HTTP version");
        return false;
    }
    // The shape was checked before the number, so "HTTP/2.0" gets a 505 and "HTTP/x" a 400. Any
    // minor digit passes.
    if (version[5] != '1') {
        error = bad(505, "only HTTP/1.0 and HTTP/1.1 are served");
        return false;
    }
    out.method = method;
    out.target = target;
    const size_t q = target.find('?');
    // The path is kept as sent, with no percent-decoding; only param() decodes, and only the
    // query. "/step.png?k=12" gives the path "/step.png" and the query "k=12".
    out.path = target.substr(0, q);
    out.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    out.minor = version[7] - '0';
    return true;
}

}  // namespace

size_t Request::count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(fields.begin(), fields.end(),
                                             [&](const auto& f) { return f.first == name; }));
}

std::string Request::field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
        if (n == name) {
            return v;
        }
    }
    return "";
}

std::string Request::param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        // The query is split before it is decoded, so an escaped '&' or '=' stays part of a name
        // or value: "a=1%262" gives "1&2" for a. The first match wins, and a name without '='
        // reads as empty, just like one that is missing.
        if (percent_decoded(pair.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? "" : percent_decoded(pair.substr(eq + 1));
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return "";
}

Parsed parse_request(std::string_view in, Request& out) {
    // Empty lines before a request are skipped, as senders may leave one after a body.
    size_t start = 0;
    while (start < in.size() && (in[start] == '\r' || in[start] == '\n')) {
        ++start;
        if (start > kMaxHead) {
            return bad(431, "the request's head is too large");
        }
    }
    // The head ends at its first empty line.
    size_t end = std::string_view::npos;
    for (size_t lf = in.find('\n', start); lf != std::string_view::npos;
         lf = in.find('\n', lf + 1)) {
        // Lines may end in LF or CRLF, so an empty line is a line feed followed by either. When
        // the bytes stop right after a line feed or its CR, nothing matches yet and the next call
        // looks again.
        if (lf + 1 < in.size() && in[lf + 1] == '\n') {
            end = lf + 2;
            break;
        }
        if (lf + 2 < in.size() && in[lf + 1] == '\r' && in[lf + 2] == '\n') {
            end = lf + 3;
            break;
        }
        if (lf - start > kMaxHead) {
            break;
        }
    }
    if (end == std::string_view::npos || end - start > kMaxHead) {
        // Too many bytes without an end is a 431 at once; fewer means the rest may still come. A
        // head that did end but is too long lands here too, and always gets the 431.
        if (in.size() - start > kMaxHead) {
            return bad(431, "the request's head is too large");
        }
        return Parsed{};
    }
    const std::string_view head = in.substr(start, end - start);
    // Cleared only once a whole head is there: Incomplete leaves out untouched, while a Bad found
    // further down may leave it partly filled.
    out = Request{};
    size_t at = 0;
    std::string_view line;
    if (!next_line(head, at, line)) {
        return bad(400, "a bare CR in the request line");
    }
    Parsed error;
    if (!parse_request_line(line, out, error)) {
        return error;
    }
    size_t lengths = 0;
    for (;;) {  // the head ends with its empty line
        if (!next_line(head, at, line)) {
            return bad(400, "a bare CR in a field");
        }
        if (line.empty()) {
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            return bad(400, "a folded field line");
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return bad(400, "malformed field name");
        }
        const std::string_view value = trim(line.substr(colon + 1));
        if (!is_field_value(value)) {
            return bad(400, "a control byte in a field");
        }
        // Tested before the field is added, so 100 fields pass and the 101st is refused.
        if (out.fields.size() == kMaxFields) {
            return bad(431, "too many fields in the request");
        }
        std::string name = lower(line.substr(0, colon));
        if (name == "content-length") {
            // A second Content-Length is refused even when it repeats the same value, so there is
            // never a choice between two lengths.
            if (++lengths > 1) {
                return bad(400, "more than one Content-Length");
            }
            // Nine digits at most, so std::stoul below neither overflows nor throws.
            if (value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return bad(400, "malformed Content-Length");
            }
            out.content_length = std::stoul(std::string(value));
        } else if (name == "transfer-encoding") {
            return bad(400, "a request body is not accepted");
        } else if (name == "connection" && list_has(value, "close")) {
            // Nothing sets this back to true, so one "close" counts even when a later Connection
            // field says otherwise.
            out.keep_alive = false;
        }
        out.fields.emplace_back(std::move(name), std::string(value));
    }
    if (out.minor == 0) {
        out.keep_alive = false;  // HTTP/1.0: one request a connection
    }
    Parsed whole;
    whole.kind = Parsed::Whole;
    // Counted from the start of in, so skipped empty lines are used up as well: "GET / HTTP/1.1"
    // with its CRLF and the empty line is 18 bytes, and 20 with a CRLF in front.
    whole.used = end;
    return whole;
}

}  // namespace view::http
