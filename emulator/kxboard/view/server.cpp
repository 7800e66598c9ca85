/*
 * Serves the view's pages over HTTP: the page and its script and style, a stream of news for each
 * page, pictures, and a board's history. bind takes the port and makes the token; start then
 * builds the Sampler and the http::Loop and gives the loop the listener. A request passes through
 * handle, which checks Host, method and token before a route in kRoutes picks the method that
 * answers. News flows the other way: the Sampler publishes and wakes the loop, and each Events
 * stream then composes what its page lacks. Handlers and streams share Impl without a lock, so
 * they must stay on the loop's thread.
 */
#include "server.hpp"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "address.hpp"
#include "assets.hpp"
#include "events.hpp"
#include "history_routes.hpp"
#include "json.hpp"
#include "loop.hpp"
#include "sampler.hpp"
#include "token.hpp"

namespace view {

namespace {

using http::Answer;
using http::Body;
using http::Request;

// Pages that may watch at once: each holds one event stream.
constexpr int kMaxStreams = 8;
// A stream with nothing to tell for this long sends a comment line, so that the connection does
// not look dead.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The longest a new stream waits for a fresh look; after that it starts with whatever was last
// published.
constexpr auto kFirstLook = std::chrono::seconds(1);

// Fields given to the loop for its answers, each ending in CRLF. The policy admits scripts and
// styles from this server alone, so an inline script or style in the page would not work.
// no-referrer keeps the token, which is part of the page's URL, out of Referer headers.
constexpr char kCommon[] =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self' blob: data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n";

// The answer for refusals and errors: one line of text, with close set so that the connection is
// not kept for more requests.
Answer plain(int status, const std::string& line) {
    Answer a;
    a.status = status;
    a.type = "text/plain; charset=utf-8";
    a.body = Body::text("kxboard view: " + line + "\n");
    a.close = true;
    return a;
}

// A socket bound to the address and listening, non-blocking, not inherited by the command
// kxboard runs, one listener to a port (no SO_REUSEPORT); -1 with why set.
int listen_on(ListenAddress& listen, std::string& why) {
    sockaddr_storage address{};
    socklen_t address_len = 0;
    if (!socket_address(listen, address, address_len)) {
        why = "the address is not usable";
        return -1;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(&address);
    const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    // SO_REUSEADDR lets a restarted kxboard bind its port while old connections are still in
    // TIME_WAIT. The chain of ok stops at the first call that fails, which leaves that call's
    // errno for the message below.
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
    if (ok && sa->sa_family == AF_INET6) {
        // Without this an IPv6 wildcard address could take IPv4 connections too, depending on the
        // system's setting.
        ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0;
    }
    // The system's longest listen queue: a flood of connections waits there to be taken and
    // closed, instead of the system dropping an honest page's connection (a retry a second
    // later, and again) while the queue is full.
    ok = ok && ::bind(fd, sa, address_len) == 0 && ::listen(fd, SOMAXCONN) == 0;
    // The port is read back from the socket: when port 0 is asked for, the system chooses one, and
    // the printed URL and the Host check need the real number.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0;
    if (!ok) {
        // errno is turned into text before close, which may change it.
        why = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    listen.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

}  // namespace

// What the server holds from bind to its end. bind fills listen, listen_fd and token; sampler,
// boards, histories and loop stay empty until start.
struct Server::Impl {
    struct BoardInfo {
        std::string segment;
        int width, height;
    };

    // One page's event stream; the page counts as watching while it lives.
    class Events final : public http::Stream {
      public:
        // watch_ registers the page with the sampler, and the first one starts the sampler's
        // thread. The count follows the object's life, so a slot under kMaxStreams comes free when
        // the stream is destroyed.
        Events(Impl& impl, size_t board) : impl_(impl), board_(board), watch_(*impl.sampler) {
            ++impl_.streams;
        }
        ~Events() override { --impl_.streams; }
        std::string more(bool stopping, bool& ended) override;

      private:
        Impl& impl_;
        size_t board_;
        Sampler::Watch watch_;
        // Kept from one call of more to the next, so that compose_events can tell what this page
        // was already sent.
        Cursor cursor_;
        bool started_ = false;
        Clock::time_point born_ = Clock::now(), last_write_ = born_;
    };

    // What a path serves: `*` in a pattern stands for a board's number, given to serve.
    struct Route {
        // Holds at most one `*`, since matches looks for the first alone. Patterns without one are
        // served with board 0, which their methods ignore.
        const char* pattern;
        Answer (Impl::*serve)(size_t board);
    };
    static const Route kRoutes[];

    Answer handle(const Request& req, const std::string& local);
    Answer asset(const char* path);
    Answer page(size_t);
    Answer script(size_t) { return asset("/view.js"); }
    Answer style(size_t) { return asset("/view.css"); }
    Answer boards_json(size_t);
    Answer events(size_t board);
    Answer frame(size_t board);
    Answer picture(size_t board);
    // The board's history (history.cpp): its lines, a step, a pixel's history.
    Answer history_script(size_t) { return asset("/history.js"); }
    Answer history_style(size_t) { return asset("/history.css"); }
    Answer history_lines(size_t board);
    Answer step_png(size_t board);
    Answer step_json(size_t board);
    Answer pixel_json(size_t board);
    // Returns the board's history, or null with the 404 to send put into refused.
    kxemu::History* history_of(size_t board, Answer& refused);

    ListenAddress listen;
    int listen_fd = -1;
    std::string token;
    std::unique_ptr<Sampler> sampler;
    std::vector<BoardInfo> boards;
    // Declared after sampler and so destroyed before it: a stream holds a Watch that refers to the
    // sampler.
    std::unique_ptr<http::Loop> loop;
    int streams = 0;                         // the loop's thread's own
    std::vector<kxemu::History*> histories;  // a board's, or none
    // Points at the caller's request, so it is good only during the call of serve that handle
    // makes right after setting it.
    const Request* request = nullptr;        // the one being served
};

const Server::Impl::Route Server::Impl::kRoutes[] = {
    {"/", &Impl::page},
    {"/view.js", &Impl::script},
    {"/view.css", &Impl::style},
    {"/boards.json", &Impl::boards_json},
    {"/board/*/events", &Impl::events},
    {"/board/*/frame.png", &Impl::frame},
    {"/board/*/picture.png", &Impl::picture},
    {"/history.js", &Impl::history_script},
    {"/history.css", &Impl::history_style},
    {"/board/*/history.json", &Impl::history_lines},
    {"/board/*/step.png", &Impl::step_png},
    {"/board/*/step.json", &Impl::step_json},
    {"/board/*/pixel.json", &Impl::pixel_json},
};

namespace {

// Whether path matches pattern; a `*` segment takes a board's number (digits) into n,
// or a number beyond any board when it has too many digits.
bool matches(std::string_view pattern, std::string_view path, size_t& n) {
    const size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        return pattern == path;
    }
    const std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The `<=` demands at least one character for the number, so `/board//events` (14 characters)
    // fails, and it keeps head and tail from overlapping in a short path.
    if (path.size() <= head.size() + tail.size() || path.substr(0, head.size()) != head ||
        path.substr(path.size() - tail.size()) != tail) {
        return false;
    }
    const std::string_view digits =
        path.substr(head.size(), path.size() - head.size() - tail.size());
    n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        // Up to four digits count, so n stays at or below 9999 and cannot overflow. Five or more,
        // even `00001`, give SIZE_MAX, which handle answers as no such board.
        n = digits.size() <= 4 ? n * 10 + static_cast<size_t>(c - '0') : SIZE_MAX;
    }
    return true;
}

}  // namespace

// Gives the loop the next piece of the stream; an empty string means nothing to send now. No timer
// is set here: the keep-alive and the first-look limit take effect when the loop next calls.
std::string Server::Impl::Events::more(bool stopping, bool& ended) {
    if (stopping) {
        // The page's last word from this kxboard: it stopped, the board is gone.
        ended = true;
        // A page that was sent nothing yet has no board to lose, so its stream just ends.
        return started_ ? "event: gone\ndata: {}\n\n" : "";
    }
    std::string message;
    const auto now = Clock::now();
    if (!started_) {
        // Everything the page needs at once, from a look taken after it came: the state,
        // the picture and the log so far.
        if (!watch_.fresh() && now - born_ < kFirstLook) {
            return "";
        }
        started_ = true;
        // Tells the browser to wait 2000 ms before it reconnects after a lost stream. It also
        // makes the first message non-empty.
        message = "retry: 2000\n\n";
    }
    // compose_events runs under the sampler's lock, so it must not call back into the sampler, and
    // time spent in it delays publishing.
    impl_.sampler->read(board_, [&](const Published& p) { message += compose_events(p, cursor_); });
    // A line that begins with a colon is a comment in an event stream: it carries bytes but raises
    // no event in the page.
    if (message.empty() && now - last_write_ >= kKeepAlive) {
        message = ": keep-alive\n\n";
    }
    if (!message.empty()) {
        last_write_ = now;
    }
    return message;
}

Answer Server::Impl::handle(const Request& req, const std::string& local) {
    // A request with no Host or with two is refused as well, so the name checked is the one name
    // given.
    if (req.count("host") != 1 || !host_allowed(req.field("host"), listen, local)) {
        return plain(403, "refused: the Host header does not name this server");
    }
    if (req.method != "GET") {
        Answer a = plain(405, "read-only: only GET requests are served");
        a.fields = "Allow: GET\r\n";
        return a;
    }
    // Checked before the routes, so a request without the token gets the same 403 whether its path
    // exists or not.
    if (!same_token(req.param("token"), token)) {
        return plain(403, "refused: open the address kxboard printed, with its token");
    }
    for (const Route& r : kRoutes) {
        size_t board = 0;
        if (matches(r.pattern, req.path, board)) {
            // The one check of the board number: the methods behind a `*` index boards without
            // another. Without the strchr test, `/` would be refused if there were no boards.
            if (std::strchr(r.pattern, '*') && board >= boards.size()) {
                return plain(404, "no such board");
            }
            request = &req;
            return (this->*r.serve)(board);
        }
    }
    return plain(404, "not found");
}

// path must name an embedded asset, as the result of find_asset is used unchecked; a new route of
// this kind needs its asset added too.
Answer Server::Impl::asset(const char* path) {
    const Asset* found = find_asset(path);
    Answer a;
    a.type = found->type;
    a.body = Body::fixed(found->data, found->size);
    return a;
}

// The page with its token in the addresses of its script and style (every request needs it).
Answer Server::Impl::page(size_t) {
    const Asset* found = find_asset("/index.html");
    std::string html(reinterpret_cast<const char*>(found->data), found->size);
    const std::string_view mark = "KXVIEW_TOKEN";
    // The search resumes after the inserted token: a mark at 100 becomes 32 hex digits and the
    // next search starts at 132.
    for (size_t at = 0; (at = html.find(mark, at)) != std::string::npos; at += token.size()) {
        html.replace(at, mark.size(), token);
    }
    Answer a;
    a.type = found->type;
    a.body = Body::text(std::move(html));
    return a;
}

Answer Server::Impl::boards_json(size_t) {
    Json j;
    j.open('{').key("boards").open('[');
    for (const BoardInfo& b : boards) {
        j.open('{').key("segment").str(b.segment).key("width").num(b.width);
        j.key("height").num(b.height).close();
    }
    j.close().key("journal").num(kLogLines).close();
    Answer a;
    a.type = "application/json";
    a.body = Body::text(j.text());
    return a;
}

Answer Server::Impl::events(size_t board) {
    // No lock is needed between this test and the count's rise in the Events constructor, as both
    // happen on the loop's thread. With 8 streams open, the ninth page gets the 503.
    if (streams >= kMaxStreams) {
        return plain(503, "too many pages are watching; close one and reload");
    }
    Answer a;
    a.type = "text/event-stream";
    a.stream = std::make_unique<Events>(*this, board);
    return a;
}

Answer Server::Impl::frame(size_t board) {
    uint64_t version = 0;
    auto png = sampler->frame(board, version);
    if (!png) {
        return plain(404, "no picture yet: the page's event stream brings the first");
    }
    Answer a;
    a.type = "image/png";
    // A newer picture may have been published since the event that made the page ask, so the
    // answer says which version it carries.
    a.fields = "X-Frame-Version: " + std::to_string(version) + "\r\n";
    a.body = Body::of(std::move(png));
    return a;
}

// Unlike frame, this encodes the board's picture anew for each request and does not use what the
// sampler published, so it works with no page watching.
Answer Server::Impl::picture(size_t board) {
    auto png = std::make_shared<const std::vector<uint8_t>>(
        kxemu::snapshot_png(sampler->firmware(board), sampler->board(board)));
    if (png->empty()) {
        return plain(500, "the picture did not encode");
    }
    Answer a;
    a.type = "image/png";
    // For segment C000 the suggested name is `kx2400-C000.png`; inline still lets the browser show
    // it.
    a.fields =
        "Content-Disposition: inline; filename=\"kx2400-" + boards[board].segment + ".png\"\r\n";
    a.body = Body::of(std::move(png));
    return a;
}

kxemu::History* Server::Impl::history_of(size_t board, Answer& refused) {
    // start's histories may be left out, be shorter than the boards, or hold null for a board;
    // each case means no history.
    if (board < histories.size() && histories[board] != nullptr) {
        return histories[board];
    }
    refused = plain(404, "this kxboard keeps no history (--history)");
    return nullptr;
}

Answer Server::Impl::history_lines(size_t board) {
    Answer a;
    const kxemu::History* h = history_of(board, a);
    // The `view::` is needed because this method's own name hides the free function. std::move is
    // too: in a conditional expression, a would otherwise be copied.
    return h != nullptr ? view::history_lines(*h, *request) : std::move(a);
}

Answer Server::Impl::step_png(size_t board) {
    Answer a;
    const kxemu::History* h = history_of(board, a);
    return h != nullptr ? history_step_png(*h, *request) : std::move(a);
}

Answer Server::Impl::step_json(size_t board) {
    Answer a;
    const kxemu::History* h = history_of(board, a);
    return h != nullptr ? history_step_json(*h, *request) : std::move(a);
}

Answer Server::Impl::pixel_json(size_t board) {
    Answer a;
    const kxemu::History* h = history_of(board, a);
    // The board's height goes along because the request alone does not tell it.
    return h != nullptr ? history_pixel(*h, *request, boards[board].height) : std::move(a);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    stop();
    // Without a loop, nobody else has the listener, so it is closed here; once start has made one,
    // the descriptor is left to it.
    if (impl_->listen_fd >= 0 && !impl_->loop) {
        ::close(impl_->listen_fd);
    }
}

// The port is held from here on: connections that come before start wait in the system's listen
// queue.
std::unique_ptr<Server> Server::bind(const std::string& where, std::string& error,
                                     std::string& warning) {
    auto impl = std::make_unique<Impl>();
    ListenAddress& listen = impl->listen;
    if (!parse_listen(where, listen, error)) {
        return nullptr;
    }
    impl->token = random_token();
    if (impl->token.empty()) {
        error =
            "--view: no random bytes for the page's token: " + std::string(std::strerror(errno));
        return nullptr;
    }
    std::string why;
    impl->listen_fd = listen_on(listen, why);
    if (impl->listen_fd < 0) {
        // listen_on sets the port only when it succeeds, so this names the port the user asked
        // for.
        error = "--view cannot listen on " + url_host(listen.numeric, listen.ipv6) + ":" +
                std::to_string(listen.port) + ": " + why;
        return nullptr;
    }
    if (!listen.loopback) {
        warning = "warning: --view on " + url_host(listen.numeric, listen.ipv6) +
                  " can be reached from other machines; whoever has the URL can watch the board";
    }
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Call once, after bind. firmware[i] must belong to the machine's board i, as boards and paths use
// the same index.
std::string Server::start(kxemu::Machine& machine, const std::vector<kxemu::KxFirmware*>& firmware,
                          const std::vector<kxemu::History*>& histories) {
    Impl& d = *impl_;
    d.histories = histories;
    for (size_t i = 0; i < firmware.size(); ++i) {
        char segment[8];
        // At least four hex digits: 0x40 becomes `0040`.
        std::snprintf(segment, sizeof segment, "%04X", machine.board(i).config().segment);
        d.boards.push_back({segment, machine.board(i).width(), machine.board(i).height()});
    }
    d.sampler = std::make_unique<Sampler>(machine, firmware);
    d.loop = std::make_unique<http::Loop>(
        d.listen_fd,
        [&d](const Request& req, const std::string& local) { return d.handle(req, local); },
        kCommon);
    // Set before the loop starts: the sampler's thread, which calls it, starts with the first
    // page, and no page can come earlier, so news_ needs no lock.
    d.sampler->on_news([loop = d.loop.get()] { loop->wake(); });

    // The server's thread and the sampler's (started from it) take no signals meant for
    // kxboard, which stay with its main thread.
    sigset_t async, old;
    // A new thread inherits its creator's signal mask, so the signals are blocked around the
    // loop's start and the caller's own mask is put back after it.
    sigemptyset(&async);
    for (const int sig :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD}) {
        sigaddset(&async, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &async, &old);
    d.loop->start();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return base_url(d.listen) + "?token=" + d.token;
}

void Server::stop() {
    Impl& d = *impl_;
    // Nothing runs before start. The destructor calls stop again, so the two calls below must bear
    // being repeated.
    if (!d.loop) {
        return;
    }
    // The loop goes first, while the sampler its streams watch is still there. The loop object
    // stays allocated, since the sampler may call wake until its own stop returns.
    d.loop->stop();  // every page's stream hears that kxboard stopped
    d.sampler->stop();
}

}  // namespace view
