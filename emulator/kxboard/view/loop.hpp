// The view's HTTP server: one thread, non-blocking sockets and poll, so that no client,
// however slow or many, holds a thread, the server's memory or kxboard's stop.
//
// Its limits, whatever is sent (docs/view.md lists them for users):
//  - a request's head (line and fields) is whole within kHeadDeadline of the connection
//    waiting for it (accepted, or its last answer sent), in total, or the connection is
//    closed; it holds at most http::kMaxHead bytes and http::kMaxFields fields (431);
//  - at most kMaxConnections at once: a new one closes the connection that has waited
//    longest for a request (idle, or its head still coming), not one that is answered,
//    nor one taken in the same round (each is read as it is taken; the rest of a burst
//    waits in the listen queue for the next round);
//  - an answer not taken by the client within kWriteDeadline closes its connection;
//  - requests on one connection are answered one after the other, in order: the next is
//    read once the answer before it is out, so a connection holds one answer at a time;
//  - a request with a body, or a malformed one, is answered and the connection closed;
//  - an answer worked out off the server's thread (Answer::later) is worked out on one
//    thread of its own, one at a time and in turn: at most kMaxJobs are being worked out
//    or waiting at once, beyond that 503; a connection has at most one (the next request
//    is read once its answer is out); one whose client goes away is abandoned, and the
//    rest of its work left undone when it looks (see Work), as at a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http.hpp"

namespace view::http {

using Clock = std::chrono::steady_clock;

inline constexpr auto kHeadDeadline = std::chrono::seconds(5);
inline constexpr auto kWriteDeadline = std::chrono::seconds(5);
inline constexpr size_t kMaxConnections = 64;
inline constexpr size_t kMaxJobs = 16;

// Bytes of an answer and whoever keeps them alive until they are sent.
struct Body {
    std::shared_ptr<const void> owner;
    std::string_view bytes;

    static Body text(std::string s);
    template <class Bytes>  // a vector or string held by a shared_ptr
    static Body of(std::shared_ptr<const Bytes> held) {
        Body b;
        b.bytes = std::string_view(reinterpret_cast<const char*>(held->data()), held->size());
        b.owner = std::move(held);
        return b;
    }
    static Body fixed(const void* data, size_t size) {  // lives as long as the program
        return Body{nullptr, std::string_view(static_cast<const char*>(data), size)};
    }
};

// An answer without end (an event stream): the server asks it for more whenever its
// connection has sent all it had, when woken (wake()) and about once a second.
class Stream {
  public:
    virtual ~Stream() = default;
    // What to send now (empty: nothing); set ended when the answer is over. stopping:
    // the server stops, this is the last call.
    virtual std::string more(bool stopping, bool& ended) = 0;
};

struct Answer;
// Work that makes an answer, off the server's thread. abandoned turns true once nobody
// waits for the answer any more (its client went away, or the server stops): work that
// takes long looks at it now and then and gives up.
using Work = std::function<Answer(const std::atomic<bool>& abandoned)>;

struct Answer {
    int status = 200;
    std::string type;    // Content-Type
    std::string fields;  // further fields, each line ending in \r\n
    Body body;
    std::unique_ptr<Stream> stream;  // sent after the head, instead of body
    bool close = false;
    Work later;  // when set, the answer is the one this makes (see the limits above)
};

// Answers one request; `local` is the address it came in on (numeric).
using Handler = std::function<Answer(const Request& request, const std::string& local)>;

class Loop {
  public:
    // Serves on listen_fd (a bound, listening socket, which it then owns); `common` are
    // fields every answer carries, each line ending in \r\n.
    Loop(int listen_fd, Handler handler, std::string common);
    ~Loop();  // stops
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Starts the thread; call once. The thread takes the caller's signal mask.
    void start();
    // From any thread: streams may have news.
    void wake();
    // Ends every stream (its last more()), closes every connection and the listening
    // socket, and joins the thread: within a few milliseconds, whatever clients do.
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace view::http
