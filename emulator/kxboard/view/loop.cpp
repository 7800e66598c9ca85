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
#include <condition_variable>
#include <deque>
#include <mutex>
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
    // Waiting: for the answer its request's work makes off the server's thread.
    enum State { Reading, Waiting, Writing, Streaming, Lingering, Closed } state = Reading;
    int fd = -1;
    uint64_t id = 0;    // tells its work's answer where to go
    std::string local;  // the address it came in on
    std::string in;
    std::deque<Chunk> out;
    size_t sent = 0;              // of out.front()
    Clock::time_point since;      // Reading: waiting for a head since; Writing: answering since
    Clock::time_point pending{};  // Streaming: when its unsent bytes began waiting
    std::unique_ptr<Stream> stream;
    bool close_after = false;
    bool stream_ended = false;
    bool eof = false;                            // the client sent all it will
    bool keep_alive = false;                     // Waiting: for the answer to come
    std::shared_ptr<std::atomic<bool>> abandon;  // Waiting: its work's flag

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

// Work that makes an answer, and the connection that waits for it.
struct Job {
    uint64_t id = 0;
    Work work;
    std::shared_ptr<std::atomic<bool>> abandoned;
};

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
    // Work: handed to the worker (started with the first), its answers taken back.
    void hand_over(Connection& c, Work work, bool keep_alive, Clock::time_point now);
    void take_answers(Clock::time_point now);
    void run_jobs();
    void stop_worker();
    void wake();

    int listen_fd;
    int wake_fd = -1;
    Handler handler;
    std::string common;
    std::vector<std::unique_ptr<Connection>> connections;
    std::atomic<bool> stopping{false};
    std::thread thread;
    uint64_t next_id = 1;

    std::mutex jobs_mutex;
    std::condition_variable jobs_ready;
    std::deque<Job> jobs;                              // under jobs_mutex: waiting
    std::vector<std::pair<uint64_t, Answer>> answers;  // under jobs_mutex: made
    bool worker_stops = false;                         // under jobs_mutex
    std::shared_ptr<std::atomic<bool>> working;        // under jobs_mutex: the one at work
    size_t jobs_out = 0;  // the loop's: handed over and not taken back (or dropped) yet
    std::thread worker;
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
                case Connection::Waiting:
                    // Read too: a page that went away is noticed at once. Not once its
                    // client ended its side, nor while a full head waits behind the work.
                    events = c->eof || c->in.size() > kMaxHead ? 0 : POLLIN;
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
        take_answers(now);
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
        case Connection::Waiting:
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
        c->id = next_id++;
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
    // Waiting: a request sent behind the one being worked out is kept for its turn.
    const bool takes = c.state == Connection::Reading || c.state == Connection::Waiting;
    for (;;) {
        if (takes && c.in.size() > kMaxHead) {
            break;  // enough to tell: the head is too large
        }
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 && takes && !c.in.empty()) {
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
        if (takes) {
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
    if (a.later) {
        if (jobs_out < kMaxJobs) {
            hand_over(c, std::move(a.later), keep_alive, now);
            return;
        }
        a = Answer{};
        a.status = 503;
        a.type = "text/plain; charset=utf-8";
        a.fields = "Retry-After: 1\r\n";
        a.body = Body::text("kxboard view: busy: " + std::to_string(kMaxJobs) +
                            " questions of the history wait already; ask again in a moment\n");
    }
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
    if (c.state == Connection::Waiting) {
        // Its work is not done, or its answer not sent: nobody waits for it.
        c.abandon->store(true);
        std::lock_guard lock(jobs_mutex);
        const auto before = jobs.size();
        std::erase_if(jobs, [&](const Job& j) { return j.id == c.id; });
        jobs_out -= before - jobs.size();
        c.abandon.reset();
    }
    ::close(c.fd);
    c.fd = -1;
    c.state = Connection::Closed;
    c.stream.reset();
    c.out.clear();
    c.in.clear();
    c.in.shrink_to_fit();
}

void Loop::Impl::hand_over(Connection& c, Work work, bool keep_alive, Clock::time_point now) {
    c.state = Connection::Waiting;
    c.keep_alive = keep_alive;
    c.since = now;
    c.abandon = std::make_shared<std::atomic<bool>>(false);
    ++jobs_out;
    {
        std::lock_guard lock(jobs_mutex);
        jobs.push_back(Job{c.id, std::move(work), c.abandon});
    }
    jobs_ready.notify_one();
    if (!worker.joinable()) {
        // It takes this thread's signal mask, and gives way to the board as this one does.
        worker = std::thread([this] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            run_jobs();
        });
    }
}

void Loop::Impl::take_answers(Clock::time_point now) {
    std::vector<std::pair<uint64_t, Answer>> made;
    {
        std::lock_guard lock(jobs_mutex);
        made.swap(answers);
    }
    for (auto& [id, a] : made) {
        --jobs_out;
        for (const auto& c : connections) {
            if (c->id == id && c->state == Connection::Waiting) {
                c->abandon.reset();
                answer(*c, std::move(a), c->keep_alive, now);
                serve(*c, now);  // a request sent behind it, if any
                break;
            }
        }
    }
}

void Loop::Impl::run_jobs() {
    std::unique_lock lock(jobs_mutex);
    for (;;) {
        jobs_ready.wait(lock, [&] { return worker_stops || !jobs.empty(); });
        if (worker_stops) {
            return;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        working = job.abandoned;
        lock.unlock();
        Answer a = job.work(*job.abandoned);
        job.work = nullptr;  // what it holds goes on this thread, before the answer leaves
        lock.lock();
        working.reset();
        answers.emplace_back(job.id, std::move(a));  // dropped there when nobody waits
        wake();
    }
}

void Loop::Impl::stop_worker() {
    {
        std::lock_guard lock(jobs_mutex);
        worker_stops = true;
        jobs.clear();
        if (working) {
            working->store(true);
        }
    }
    jobs_ready.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    answers.clear();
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
    impl_->wake();
}

void Loop::Impl::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
}

void Loop::stop() {
    impl_->stopping.store(true);
    wake();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_->stop_worker();
    // The port is free again at once, for the next kxboard.
    if (impl_->listen_fd >= 0) {
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    }
}

}  // namespace view::http
