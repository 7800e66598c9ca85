#include "server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "address.hpp"
#include "assets.hpp"
#include "events.hpp"
#include "sampler.hpp"
#include "token.hpp"
#include "workers.hpp"

namespace view {

namespace {

using httplib::DataSink;
using httplib::Request;
using httplib::Response;

// Pages that may watch at once, and the server's threads at most: each page holds one
// for its event stream and, while it fetches pictures, one for that connection.
constexpr int kMaxStreams = 8;
constexpr size_t kThreads = 2 * kMaxStreams + 4;
constexpr size_t kWaiting = 32;
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kPageCheck = std::chrono::seconds(1);

constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Why binding failed: the same bind on a socket of our own, for its errno.
std::string bind_error(const ListenAddress& listen) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(listen.port);
    if (::getaddrinfo(listen.numeric.c_str(), port.c_str(), &hints, &found) != 0) {
        return "the address is not usable";
    }
    std::string why = "the address is not usable";
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
    } else {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
            why = std::strerror(errno);
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return why;
}

void plain(Response& res, int status, const std::string& line) {
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content("kxboard view: " + line + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct Server::Impl {
    struct BoardInfo {
        std::string segment;
        int width, height;
    };

    // One page's event stream; the page counts as watching while it lives.
    struct Stream {
        Stream(Impl& impl, size_t board) : impl(impl), board(board), watch(*impl.sampler) {}
        ~Stream() { impl.streams.fetch_sub(1); }
        bool next(DataSink& sink);

        Impl& impl;
        size_t board;
        Sampler::Watch watch;
        Cursor cursor;
        bool started = false;
        Clock::time_point last_write = Clock::now();
    };

    bool allowed(const Request& req, Response& res);
    void routes();
    bool board_of(const Request& req, Response& res, size_t& b);

    httplib::Server http;
    ListenAddress listen;
    std::string token, cookie;
    std::unique_ptr<Sampler> sampler;
    std::vector<BoardInfo> boards;
    std::thread listener;
    std::atomic<int> streams{0};
    bool serving = false;
};

bool Server::Impl::Stream::next(DataSink& sink) {
    Sampler& s = *impl.sampler;
    std::string message;
    auto compose = [&](const Published& p) { message += compose_events(p, cursor); };
    if (!started) {
        // Everything the page needs at once: the state, the picture and the log so far.
        started = true;
        watch.await_fresh(Clock::now() + std::chrono::seconds(1));
        message = "retry: 2000\n\n";
        s.wait(board, 0, Clock::now(), compose);
    } else {
        s.wait(board, cursor.version, Clock::now() + kPageCheck, compose);
    }
    if (s.stopping()) {
        sink.done();
        return true;
    }
    const auto now = Clock::now();
    if (message.empty() && now - last_write >= kKeepAlive) {
        message = ": keep-alive\n\n";
    }
    if (message.empty()) {
        return sink.is_writable();  // a page that went away ends its stream here
    }
    if (!sink.write(message.data(), message.size())) {
        return false;
    }
    last_write = now;
    return true;
}

bool Server::Impl::allowed(const Request& req, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", kPolicy);
    if (req.get_header_value_count("Host") != 1 ||
        !host_allowed(req.get_header_value("Host"), listen, req.local_addr)) {
        plain(res, 403, "refused: the Host header does not name this server");
        return false;
    }
    if (req.method != "GET") {
        res.set_header("Allow", "GET");
        plain(res, 405, "read-only: only GET requests are served");
        return false;
    }
    if (req.has_param("token") && same_token(req.get_param_value("token"), token)) {
        // The page's own requests then carry the token in a cookie.
        res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        return true;
    }
    if (!same_token(cookie_value(req.get_header_value("Cookie"), cookie), token)) {
        plain(res, 403, "refused: open the address kxboard printed, with its token");
        return false;
    }
    return true;
}

bool Server::Impl::board_of(const Request& req, Response& res, size_t& b) {
    const std::string digits = req.matches[1];
    b = digits.size() < 4 ? std::stoul(digits) : boards.size();
    if (b >= boards.size()) {
        plain(res, 404, "no such board");
        return false;
    }
    return true;
}

void Server::Impl::routes() {
    http.set_pre_routing_handler([this](const Request& req, Response& res) {
        return allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
    });
    auto asset = [](const std::string& path) {
        return [path](const Request&, Response& res) {
            const Asset* a = find_asset(path);
            res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
        };
    };
    http.Get("/", asset("/index.html"));
    http.Get("/view.js", asset("/view.js"));
    http.Get("/view.css", asset("/view.css"));
    http.Get("/boards.json", [this](const Request&, Response& res) {
        std::string json = "{\"boards\":[";
        for (size_t i = 0; i < boards.size(); ++i) {
            if (i > 0) {
                json += ',';
            }
            json += std::string("{\"segment\":\"") + boards[i].segment +
                    "\",\"width\":" + std::to_string(boards[i].width) +
                    ",\"height\":" + std::to_string(boards[i].height) + "}";
        }
        res.set_content(json + "]}", "application/json");
    });
    http.Get(R"(/board/(\d+)/events)", [this](const Request& req, Response& res) {
        size_t b = 0;
        if (!board_of(req, res, b)) {
            return;
        }
        if (streams.fetch_add(1) >= kMaxStreams) {
            streams.fetch_sub(1);
            plain(res, 503, "too many pages are watching; close one and reload");
            return;
        }
        auto stream = std::make_shared<Stream>(*this, b);
        res.set_chunked_content_provider(
            "text/event-stream", [stream](size_t, DataSink& sink) { return stream->next(sink); });
    });
    http.Get(R"(/board/(\d+)/frame\.png)", [this](const Request& req, Response& res) {
        size_t b = 0;
        if (!board_of(req, res, b)) {
            return;
        }
        uint64_t version = 0;
        auto png = sampler->frame(b, version);
        if (!png) {
            plain(res, 404, "no picture yet: the page's event stream brings the first");
            return;
        }
        res.set_header("X-Frame-Version", std::to_string(version));
        res.set_content(reinterpret_cast<const char*>(png->data()), png->size(), "image/png");
    });
    http.Get(R"(/board/(\d+)/picture\.png)", [this](const Request& req, Response& res) {
        size_t b = 0;
        if (!board_of(req, res, b)) {
            return;
        }
        const std::vector<uint8_t> png =
            kxemu::snapshot_png(sampler->firmware(b), sampler->board(b));
        if (png.empty()) {
            plain(res, 500, "the picture did not encode");
            return;
        }
        res.set_header("Content-Disposition",
                       "inline; filename=\"kx2400-" + boards[b].segment + ".png\"");
        res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
    });
    http.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) {
            plain(res, res.status, res.status == 404 ? "not found" : "cannot serve that");
        }
    });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    stop();
}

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
    // One listener to a port (no SO_REUSEPORT), and not inherited by the command kxboard runs.
    impl->http.set_socket_options([](socket_t sock) {
        const int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    // An answer goes out in several writes (head, body, each event's chunk); without
    // TCP_NODELAY, which the connections take over from the listening socket, the later
    // ones wait for the page's delayed acknowledgement, 40 ms.
    impl->http.set_tcp_nodelay(true);
    bool bound = false;
    if (listen.port == 0) {
        const int port = impl->http.bind_to_any_port(listen.numeric);
        bound = port > 0;
        listen.port = bound ? port : 0;
    } else {
        bound = impl->http.bind_to_port(listen.numeric, listen.port);
    }
    if (!bound) {
        error = "--view cannot listen on " + url_host(listen.numeric, listen.ipv6) + ":" +
                std::to_string(listen.port) + ": " + bind_error(listen);
        return nullptr;
    }
    if (!listen.loopback) {
        warning = "warning: --view on " + url_host(listen.numeric, listen.ipv6) +
                  " can be reached from other machines; whoever has the URL can watch the board";
    }
    impl->cookie = "kxview-" + std::to_string(listen.port);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::start(kxemu::Machine& machine,
                          const std::vector<kxemu::KxFirmware*>& firmware) {
    Impl& d = *impl_;
    for (size_t i = 0; i < firmware.size(); ++i) {
        char segment[8];
        std::snprintf(segment, sizeof segment, "%04X", machine.board(i).config().segment);
        d.boards.push_back({segment, machine.board(i).width(), machine.board(i).height()});
    }
    d.sampler = std::make_unique<Sampler>(machine, firmware);
    d.routes();
    d.http.new_task_queue = [] { return new Workers(kThreads, kWaiting); };
    d.http.set_keep_alive_max_count(1000);
    d.http.set_keep_alive_timeout(5);
    d.http.set_read_timeout(5);
    d.http.set_write_timeout(5);
    d.http.set_payload_max_length(1 << 16);

    // The server's threads (all started from this one, or from those) take no signals
    // meant for kxboard, which stay with its main thread, and a write to a page that went
    // away fails instead of raising SIGPIPE.
    sigset_t async, old;
    sigemptyset(&async);
    for (const int sig :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD}) {
        sigaddset(&async, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &async, &old);
    d.listener = std::thread([&d] {
        // The view gives way to the board where they share a processor: this thread's
        // nice value goes to every thread the server starts from it.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        d.http.listen_after_bind();
    });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A stop before the server runs would not reach it; it runs within microseconds.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!d.http.is_running() && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    d.serving = true;
    return base_url(d.listen) + "?token=" + d.token;
}

void Server::stop() {
    Impl& d = *impl_;
    if (!d.serving) {
        return;
    }
    d.serving = false;
    d.sampler->stop();  // every stream ends
    d.http.stop();
    if (d.listener.joinable()) {
        d.listener.join();
    }
}

}  // namespace view
