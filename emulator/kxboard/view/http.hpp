// The view's reading of HTTP/1.1 requests: strict, bounded, and free of sockets, so that
// the server and a fuzzer share it. A request is taken whole or refused: what is not
// plainly HTTP (two Content-Length headers, control bytes in a field, a folded line, a
// target that is not a path) is a 400, a head beyond kMaxHead or kMaxFields a 431.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace view::http {

// What one request's head (its line and fields) may hold, in bytes and in fields.
inline constexpr size_t kMaxHead = 32 * 1024;
inline constexpr size_t kMaxFields = 100;

struct Request {
    std::string method;
    std::string target;                                       // as sent: path, then ?query
    std::string path;                                         // target up to '?'
    std::string query;                                        // after '?', empty when none
    int minor = 1;                                            // HTTP/1.minor
    std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
    size_t content_length = 0;
    bool keep_alive = true;  // HTTP/1.1 without "Connection: close"

    // How many fields have this (lower-case) name, and the first one's value.
    size_t count(std::string_view name) const;
    std::string field(std::string_view name) const;
    // The value of ?name= in the query, percent-decoded; empty when it is not there.
    std::string param(std::string_view name) const;
};

struct Parsed {
    enum Kind { Incomplete, Whole, Bad } kind = Incomplete;
    size_t used = 0;       // Whole: the head's bytes, its blank line included
    int status = 0;        // Bad: 400, 431 or 505
    const char* why = "";  // Bad: one line for the answer
};

// Reads the head of the first request in `in` into out.
Parsed parse_request(std::string_view in, Request& out);

}  // namespace view::http
