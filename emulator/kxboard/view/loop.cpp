#include "loop.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace view::http {

namespace {

// After an answer that closes its connection, what the client still sends is read and
// dropped for this long, so that the close does not reset the answer away.
constexpr auto kLinger = std::chrono::seconds(2);
// Streams are asked for more at least this often (keep-alives, a page's first look).
constexpr auto kTick = std::chrono::milliseconds(250);

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

struct Chunk {
    std::shared_ptr<const void> owner;
    std::string own;  // when the chunk holds its bytes itself
    std::string_view bytes;
};

struct Connection {
    enum State { Reading, Writing, Streaming, Lingering, Closed } state = Reading;
    int fd = -1;
    std::string local;  // the address it came in on
    std::string in;
    std::deque<Chunk> out;
    size_t sent = 0;              // of out.front()
    Clock::time_point since;      // Reading: waiting for a head since; Writing: answering since
    Clock::time_point pending{};  // Streaming: when its unsent bytes began waiting
    std::unique_ptr<Stream> stream;
    bool close_after = false;
    bool stream_ended = false;
    bool eof = false;  // the client sent all it will

    void push(std::string s) {
        if (s.empty()) {
            return;
        }
        Chunk c;
        c.own = std::move(s);
        out.push_back(std::move(c));
        out.back().bytes = out.back().own;
    }
    void push(const Body& b) {
        if (!b.bytes.empty()) {
            out.push_back(Chunk{b.owner, {}, b.bytes});
        }
    }
};

std::string numeric_local(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char host[NI_MAXHOST] = "";
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return "";
    }
    return host;
}

}  // namespace

Body Body::text(std::string s) {
    auto held = std::make_shared<const std::string>(std::move(s));
    return of(std::move(held));
}

struct Loop::Impl {
    Impl(int listen_fd, Handler handler, std::string common)
        : listen_fd(listen_fd), handler(std::move(handler)), common(std::move(common)) {}

    void run();
    void accept_all(Clock::time_point now);
    enum class Room { Made, NextRound, None };
    Room make_room(Clock::time_point now);
    void readable(Connection& c, Clock::time_point now);
    void serve(Connection& c, Clock::time_point now);
    void answer(Connection& c, Answer a, bool keep_alive, Clock::time_point now);
    void flush(Connection& c, Clock::time_point now);
    void ask_stream(Connection& c, bool stopping, Clock::time_point now);
    void close(Connection& c);
    void expire(Connection& c, Clock::time_point now);
    Clock::time_point next_deadline(const Connection& c) const;

    int listen_fd;
    int wake_fd = -1;
    Handler handler;
    std::string common;
    std::vector<std::unique_ptr<Connection>> connections;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

void Loop::Impl::run() {
    std::vector<pollfd> fds;
    auto last_tick = Clock::now();
    while (!stopping.load()) {
        fds.clear();
        fds.push_back({listen_fd, POLLIN, 0});
        fds.push_back({wake_fd, POLLIN, 0});
        auto deadline = Clock::now() + std::chrono::seconds(60);
        bool streams = false;
        for (const auto& c : connections) {
            short events = 0;
            switch (c->state) {
                case Connection::Reading:
                case Connection::Lingering:
                    events = POLLIN;
                    break;
                case Connection::Writing:
                    events = POLLOUT;
                    break;
                case Connection::Streaming:
                    // Read too: a page that went away is noticed at once.
                    events = static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT));
                    streams = true;
                    break;
                case Connection::Closed:
                    break;
            }
            fds.push_back({c->fd, events, 0});
            deadline = std::min(deadline, next_deadline(*c));
        }
        if (streams) {
            deadline = std::min(deadline, last_tick + kTick);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
            std::chrono::milliseconds(1);
        const int ready = ::poll(fds.data(), fds.size(),
                                 static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (stopping.load()) {
            break;
        }
        auto now = Clock::now();
        bool news = false;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            news = ::read(wake_fd, &count, sizeof count) > 0;
        }
        // The connections polled are the first fds.size() - 2 of the list; new ones come after.
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled; ++i) {
            Connection& c = *connections[i];
            const short revents = fds[i + 2].revents;
            if (c.state == Connection::Closed || revents == 0) {
                continue;
            }
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                readable(c, now);
            }
            if (c.state != Connection::Closed && (revents & POLLOUT)) {
                flush(c, now);
                serve(c, now);
            }
        }
        if (fds[0].revents & POLLIN) {
            accept_all(now);
        }
        now = Clock::now();
        const bool tick = now - last_tick >= kTick;
        if (tick) {
            last_tick = now;
        }
        for (const auto& c : connections) {
            if (c->state == Connection::Streaming && c->out.empty() && (news || tick)) {
                ask_stream(*c, false, now);
            }
            expire(*c, now);
        }
        std::erase_if(connections, [](const auto& c) { return c->state == Connection::Closed; });
    }
    // Stopping: each stream's last words, if its connection takes them now, then all closed.
    const auto now = Clock::now();
    for (const auto& c : connections) {
        if (c->state == Connection::Streaming) {
            ask_stream(*c, true, now);
        }
        close(*c);
    }
    connections.clear();
}

Clock::time_point Loop::Impl::next_deadline(const Connection& c) const {
    switch (c.state) {
        case Connection::Reading:
            return c.since + kHeadDeadline;
        case Connection::Writing:
            return c.since + kWriteDeadline;
        case Connection::Lingering:
            return c.since + kLinger;
        case Connection::Streaming:
            return c.out.empty() ? Clock::time_point::max() : c.pending + kWriteDeadline;
        case Connection::Closed:
            break;
    }
    return Clock::time_point::max();
}

void Loop::Impl::expire(Connection& c, Clock::time_point now) {
    if (c.state != Connection::Closed && now >= next_deadline(c)) {
        close(c);
    }
}

void Loop::Impl::accept_all(Clock::time_point now) {
    for (;;) {
        const Room room = connections.size() < kMaxConnections ? Room::Made : make_room(now);
        if (room == Room::NextRound) {
            return;  // the rest wait in the listen queue until those taken now were read
        }
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // none left (or none to take now: the listen queue keeps them)
        }
        if (room == Room::None) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        // An answer goes out in several writes (head, body, each event): without
        // TCP_NODELAY the later ones would wait for the client's delayed ack, 40 ms.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->local = numeric_local(fd);
        c->since = now;
        Connection& taken = *c;
        connections.push_back(std::move(c));
        // A request that came with the connection is taken at once: in a burst of
        // connections, the ones behind it must not close it unread.
        readable(taken, now);
    }
}

// Closes the connection that has waited longest for a request (or lingers). One taken in
// this round is not closed: NextRound, it is read first. None: every connection is being
// answered.
Loop::Impl::Room Loop::Impl::make_room(Clock::time_point now) {
    std::erase_if(connections, [](const auto& c) { return c->state == Connection::Closed; });
    if (connections.size() < kMaxConnections) {
        return Room::Made;
    }
    Connection* oldest = nullptr;
    for (const auto& c : connections) {
        const bool waiting = c->state == Connection::Reading || c->state == Connection::Lingering;
        if (waiting && (!oldest || c->since < oldest->since)) {
            oldest = c.get();
        }
    }
    if (!oldest) {
        return Room::None;
    }
    if (oldest->since >= now) {
        return Room::NextRound;
    }
    close(*oldest);
    std::erase_if(connections, [](const auto& c) { return c->state == Connection::Closed; });
    return Room::Made;
}

void Loop::Impl::readable(Connection& c, Clock::time_point now) {
    char buffer[16384];
    for (;;) {
        if (c.state == Connection::Reading && c.in.size() > kMaxHead) {
            break;  // enough to tell: the head is too large
        }
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 && c.state == Connection::Reading && !c.in.empty()) {
            c.eof = true;  // what came is still answered, and then the connection closed
            break;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close(c);  // the client went away (or its connection broke)
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (c.state == Connection::Reading) {
            c.in.append(buffer, static_cast<size_t>(n));
        }
        // Streaming: a page sends nothing more; Lingering: dropped.
    }
    if (c.state == Connection::Reading) {
        serve(c, now);
    }
}

void Loop::Impl::serve(Connection& c, Clock::time_point now) {
    while (c.state == Connection::Reading && !c.in.empty()) {
        Request request;
        const Parsed p = parse_request(c.in, request);
        if (p.kind == Parsed::Incomplete) {
            if (c.eof) {
                close(c);  // half a request, and no more to come
            }
            return;
        }
        if (p.kind == Parsed::Bad) {
            Answer a;
            a.status = p.status;
            a.type = "text/plain; charset=utf-8";
            a.body = Body::text(std::string("kxboard view: ") + p.why + "\n");
            c.in.clear();
            answer(c, std::move(a), false, now);
            return;
        }
        c.in.erase(0, p.used);
        // A body is never read: its connection ends with the answer.
        const bool keep_alive = request.keep_alive && request.content_length == 0;
        if (!keep_alive) {
            c.in.clear();
        }
        answer(c, handler(request, c.local), keep_alive, now);
    }
}

void Loop::Impl::answer(Connection& c, Answer a, bool keep_alive, Clock::time_point now) {
    const bool stream = a.stream != nullptr;
    c.close_after = stream || a.close || !keep_alive || c.eof;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    if (!a.type.empty()) {
        head += "Content-Type: " + a.type + "\r\n";
    }
    if (!stream) {
        head += "Content-Length: " + std::to_string(a.body.bytes.size()) + "\r\n";
    }
    head += common + a.fields;
    head += c.close_after ? "Connection: close\r\n\r\n" : "Keep-Alive: timeout=5\r\n\r\n";
    c.push(std::move(head));
    if (stream) {
        c.stream = std::move(a.stream);
        c.state = Connection::Streaming;
        c.pending = now;
        ask_stream(c, false, now);
    } else {
        c.push(a.body);
        c.state = Connection::Writing;
        c.since = now;
    }
    flush(c, now);
}

void Loop::Impl::ask_stream(Connection& c, bool stopping, Clock::time_point now) {
    if (!c.stream_ended) {
        const bool was_empty = c.out.empty();
        c.push(c.stream->more(stopping, c.stream_ended));
        if (was_empty && !c.out.empty()) {
            c.pending = now;
        }
    }
    flush(c, now);
}

void Loop::Impl::flush(Connection& c, Clock::time_point now) {
    while (!c.out.empty()) {
        const std::string_view rest = c.out.front().bytes.substr(c.sent);
        const ssize_t n = ::send(c.fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close(c);
            }
            return;
        }
        c.sent += static_cast<size_t>(n);
        if (c.sent == c.out.front().bytes.size()) {
            c.out.pop_front();
            c.sent = 0;
        }
    }
    if (c.state == Connection::Streaming && !c.stream_ended) {
        return;
    }
    if (c.state != Connection::Writing && c.state != Connection::Streaming) {
        return;
    }
    if (c.close_after) {
        // Lingering: the client's next bytes are dropped until it closes, or kLinger.
        ::shutdown(c.fd, SHUT_WR);
        c.stream.reset();
        c.state = Connection::Lingering;
        c.since = now;
        return;
    }
    c.state = Connection::Reading;  // the caller reads a pipelined request next, if any
    c.since = now;
}

void Loop::Impl::close(Connection& c) {
    if (c.state == Connection::Closed) {
        return;
    }
    ::close(c.fd);
    c.fd = -1;
    c.state = Connection::Closed;
    c.stream.reset();
    c.out.clear();
    c.in.clear();
    c.in.shrink_to_fit();
}

Loop::Loop(int listen_fd, Handler handler, std::string common)
    : impl_(std::make_unique<Impl>(listen_fd, std::move(handler), std::move(common))) {
    impl_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Loop::~Loop() {
    stop();
    if (impl_->wake_fd >= 0) {
        ::close(impl_->wake_fd);
    }
}

void Loop::start() {
    impl_->thread = std::thread([d = impl_.get()] {
        // The view gives way to the board where they share a processor.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        d->run();
    });
}

void Loop::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake_fd, &one, sizeof one);
}

void Loop::stop() {
    impl_->stopping.store(true);
    wake();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    // The port is free again at once, for the next kxboard.
    if (impl_->listen_fd >= 0) {
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    }
}

}  // namespace view::http
