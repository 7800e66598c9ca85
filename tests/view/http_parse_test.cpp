// The view's reading of a request's head: what it takes, and what it refuses and how.
#include <gtest/gtest.h>

#include "http.hpp"

namespace {

using view::http::kMaxFields;
using view::http::kMaxHead;
using view::http::parse_request;
using view::http::Parsed;
using view::http::Request;

// Gives n field lines with names of their own, X-0, X-1 and so on, so that only their number can
// be the reason for a refusal.
std::string fields(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "X-" + std::to_string(i) + ": y\r\n";
    }
    return s;
}

// Kind and status go together: a Bad head carries the HTTP status to answer with, while Whole and
// Incomplete leave it 0.
TEST(HttpParse, RefusesWhatIsNotPlainlyHttp) {
    const std::string host = "Host: h\r\n";
    struct Case {
        const char* what;
        std::string in;
        Parsed::Kind kind;
        int status;
    };
    // The LF case takes the 7 characters "Host: h" without their CRLF. The NUL case gives its
    // length, 29, since a string built from the bare literal would stop at the NUL after 23. The
    // cases at the field limit have no Host, so a missing one is not refused at this stage. The
    // last head is unfinished, yet has to be Bad: as Incomplete it would have the reader wait for
    // ever more bytes.
    const Case cases[] = {
        {"a request", "GET / HTTP/1.1\r\n" + host + "\r\n", Parsed::Whole, 0},
        {"lines ending in LF", "GET / HTTP/1.1\n" + host.substr(0, 7) + "\n\n", Parsed::Whole, 0},
        {"an empty line before it", "\r\nGET / HTTP/1.1\r\n" + host + "\r\n", Parsed::Whole, 0},
        {"half a head", "GET / HTTP/1.1\r\n" + host, Parsed::Incomplete, 0},
        {"a folded field", "GET / HTTP/1.1\r\n" + host + " more\r\n\r\n", Parsed::Bad, 400},
        {"a bare CR", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", Parsed::Bad, 400},
        {"a NUL in Host", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), Parsed::Bad,
         400},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", Parsed::Bad, 400},
        {"two Content-Length",
         "GET / HTTP/1.1\r\n" + host +
             "Content-Length: 0\r\n"
             "content-length: 0\r\n\r\n",
         Parsed::Bad, 400},
        {"a Content-Length of words", "GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", Parsed::Bad,
         400},
        {"Transfer-Encoding", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Parsed::Bad,
         400},
        {"an absolute target", "GET http://h/ HTTP/1.1\r\n" + host + "\r\n", Parsed::Bad, 400},
        {"no version", "GET /\r\n\r\n", Parsed::Bad, 400},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", Parsed::Bad, 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", Parsed::Bad, 505},
        {"as many fields as allowed", "GET / HTTP/1.1\r\n" + fields(kMaxFields) + "\r\n",
         Parsed::Whole, 0},
        {"one field too many", "GET / HTTP/1.1\r\n" + fields(kMaxFields + 1) + "\r\n", Parsed::Bad,
         431},
        {"a head beyond its size, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a'),
         Parsed::Bad, 431},
    };
    for (const Case& c : cases) {
        // A fresh Request for each case, so that nothing parsed earlier can show in the next.
        Request r;
        const Parsed p = parse_request(c.in, r);
        EXPECT_EQ(p.kind, c.kind) << c.what;
        EXPECT_EQ(p.status, c.status) << c.what;
    }
}

// Two requests lie back to back in one buffer, as a client that does not wait for answers sends
// them; the first must be taken without touching the second.
TEST(HttpParse, TakesOneRequestOfSeveralAndItsParts) {
    const std::string first =
        "GET /board/0/events?n=1&token=a%62c+d HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\nCONNECTION: Keep-Alive, Close\r\n\r\n";
    const std::string in = first + "GET /next HTTP/1.0\r\n\r\n";
    Request r;
    const Parsed p = parse_request(in, r);
    ASSERT_EQ(p.kind, Parsed::Whole);
    // The count includes the empty line that ends the head, so it is exactly where the next
    // request begins.
    EXPECT_EQ(p.used, first.size());
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/board/0/events");
    // In "a%62c+d" the %62 is the letter b and the plus a space, which gives "abc d".
    EXPECT_EQ(r.param("token"), "abc d");
    EXPECT_EQ(r.param("missing"), "");
    EXPECT_EQ(r.field("host"), "127.0.0.1");
    // The field's name and its options are matched in either case, and close wins over the
    // Keep-Alive listed before it.
    EXPECT_FALSE(r.keep_alive) << "Connection: close among others";

    Request next;
    // Parsing from p.used on is how a caller moves to the next request; the view points into in,
    // which stays alive to the end of the test.
    ASSERT_EQ(parse_request(std::string_view(in).substr(p.used), next).kind, Parsed::Whole);
    EXPECT_EQ(next.path, "/next");
    EXPECT_EQ(next.minor, 0);
    // Without a Connection field, HTTP/1.0 means that the connection closes after the answer.
    EXPECT_FALSE(next.keep_alive) << "HTTP/1.0";
}

}  // namespace
