// What another local user (or a careless client) does to kxboard's view, for the table of
// attacks: view_attack PORT TOKEN ATTACK, against 127.0.0.1 only. It prints one line that
// says what it saw, and ends within its own bound of time whatever the server does.
//
//   slow N       N connections send half a request and then a byte every 200 ms; an honest
//                page is asked for meanwhile. "honest page 200; slow clients closed N of N"
//   slow-stop    as slow 20, then "attacking", and waits for kxboard to close them.
//                "closed by the server"
//   idle N       N connections that send nothing, kept open, and an honest page meanwhile.
//                "honest page 200"
//   burst        "ready", then after a line on standard input (kxboard stopped meanwhile)
//                20 connections that send nothing, an honest page's request and 150 more,
//                all waiting for the server; "sent", and the page's answer once kxboard
//                goes on. "honest page 200"
//   headers      a request with a million small fields. "answer 431"
//   ranges       picture.png with 2,700 ranges. "answer 200 of the picture's size"
//   cookie       the page, and the token in a cookie alone. "no cookie; a cookie alone 403"
//   two-lengths  two Content-Length fields. "answer 400"
//   nul-host     a NUL in Host. "answer 400"
//   pipelined    four requests in one write. "4 answers in order"
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int port = 0;
std::string token, host;

// A connection to the view, or -1 when none is made within the time (a server that takes
// no more connections leaves them in the system's queue).
int connect_to(int within_ms = 2000) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0) {
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if ((::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
         (errno != EINPROGRESS || ::poll(&p, 1, within_ms) != 1 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)) ||
        ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `enough` says so, the server closes, or the deadline; what came.
template <class Enough>
std::string receive(int fd, Clock::duration deadline, Enough enough) {
    std::string got;
    const auto end = Clock::now() + deadline;
    char buffer[65536];
    while (!enough(got) && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// The status of the first answer in text, 0 for none.
int status_of(const std::string& text) {
    return text.rfind("HTTP/1.", 0) == 0 && text.size() >= 12 ? std::atoi(text.c_str() + 9) : 0;
}

std::string request(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// One request on a connection of its own; the answer until the server closes or the
// whole body (by Content-Length) has come.
std::string exchange(const std::string& req, Clock::duration deadline = 5s) {
    const int fd = connect_to();
    if (fd < 0 || !send_all(fd, req)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return "";
    }
    const std::string got = receive(fd, deadline, [](const std::string& g) {
        const size_t head = g.find("\r\n\r\n");
        const size_t cl = g.find("Content-Length: ");
        return head != std::string::npos && cl != std::string::npos && cl < head &&
               g.size() >= head + 4 + std::stoul(g.substr(cl + 16));
    });
    ::close(fd);
    return got;
}

std::string body_of(const std::string& answer) {
    const size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? "" : answer.substr(head + 4);
}

bool closed_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Connections that send half a request, then a byte at a time.
struct Slow {
    std::vector<int> fds;
    explicit Slow(int n) {
        const auto end = Clock::now() + 5s;
        for (int i = 0; i < n && Clock::now() < end; ++i) {
            const int fd = connect_to();
            if (fd >= 0 && send_all(fd, "GET /?token=" + token + " HTTP/1.1\r\nHost: " + host)) {
                fds.push_back(fd);
            }
        }
    }
    ~Slow() {
        for (const int fd : fds) {
            ::close(fd);
        }
    }
    void trickle() {
        for (const int fd : fds) {
            ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    int closed() const {
        int n = 0;
        for (const int fd : fds) {
            n += closed_by_server(fd) ? 1 : 0;
        }
        return n;
    }
};

int slow(int n, bool until_stopped) {
    Slow clients(n);
    const auto end = Clock::now() + 20s;
    std::string honest;
    std::thread page([&] { honest = exchange(request("/?token=" + token), 5s); });
    if (until_stopped) {
        std::printf("attacking\n");
        std::fflush(stdout);
    }
    int closed = 0;
    while (Clock::now() < end && (closed = clients.closed()) < n) {
        clients.trickle();
        std::this_thread::sleep_for(200ms);
    }
    page.join();
    if (until_stopped) {
        std::printf(closed == n ? "closed by the server\n" : "%d of %d still open\n", n - closed,
                    n);
    } else {
        std::printf("honest page %d; slow clients closed %d of %d\n", status_of(honest), closed, n);
    }
    return 0;
}

// N connections kept open (one the server closes is opened again) for 6 s, while an
// honest page is asked for.
int idle(int n) {
    std::vector<int> fds;
    std::string honest;
    std::thread page;
    const auto start = Clock::now();
    while (Clock::now() < start + 6s) {
        std::erase_if(fds, [](int fd) { return closed_by_server(fd) && ::close(fd) == 0; });
        while (fds.size() < static_cast<size_t>(n) && Clock::now() < start + 6s) {
            const int fd = connect_to(50);
            if (fd < 0) {
                break;
            }
            fds.push_back(fd);
        }
        if (!page.joinable() && Clock::now() > start + 1s) {
            page = std::thread([&] { honest = exchange(request("/?token=" + token), 3s); });
        }
        std::this_thread::sleep_for(20ms);
    }
    page.join();
    std::printf("honest page %d\n", status_of(honest));
    for (const int fd : fds) {
        ::close(fd);
    }
    return 0;
}

// Idle connections and an honest page queued together while the server takes none; the
// page's answer once it takes them.
int burst() {
    std::printf("ready\n");
    std::fflush(stdout);
    char line[8];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return 1;
    }
    std::vector<int> fds;
    const auto idle = [&](int k) {
        for (int i = 0; i < k; ++i) {
            const int fd = connect_to(50);  // none once the listen queue is full
            if (fd >= 0) {
                fds.push_back(fd);
            }
        }
    };
    idle(20);
    const int page = connect_to();
    const bool asked = page >= 0 && send_all(page, request("/?token=" + token));
    idle(150);
    std::printf("sent\n");
    std::fflush(stdout);
    const std::string honest =
        asked
            ? receive(page, 5s,
                      [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; })
            : "";
    std::printf("honest page %d\n", status_of(honest));
    if (page >= 0) {
        ::close(page);
    }
    for (const int fd : fds) {
        ::close(fd);
    }
    return 0;
}

int headers() {
    const int fd = connect_to();
    if (fd < 0) {
        return 1;
    }
    // Sent from a thread of its own: a server that stops reading must not stall the answer.
    std::thread flood([fd] {
        std::string some = request("/?token=" + token);
        some.resize(some.size() - 2);
        send_all(fd, some);
        std::string fields;
        for (int i = 0; i < 10000; ++i) {
            fields += "X-" + std::to_string(i) + ": y\r\n";
        }
        const auto end = Clock::now() + 10s;
        for (int i = 0; i < 100 && Clock::now() < end && send_all(fd, fields); ++i) {
        }
        ::shutdown(fd, SHUT_WR);
    });
    const std::string got = receive(
        fd, 10s, [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
    ::shutdown(fd, SHUT_RDWR);
    flood.join();
    ::close(fd);
    std::printf("answer %d\n", status_of(got));
    return 0;
}

int ranges() {
    const std::string whole = body_of(exchange(request("/board/0/picture.png?token=" + token)));
    std::string range = "Range: bytes=0-";
    for (int i = 1; i < 2700; ++i) {
        range += ",0-";
    }
    const std::string a = exchange(request("/board/0/picture.png?token=" + token, range + "\r\n"));
    const size_t size = body_of(a).size();
    if (size <= whole.size() && !whole.empty()) {
        std::printf("answer %d of the picture's size\n", status_of(a));
    } else {
        std::printf("answer %d of %zu bytes, the picture %zu\n", status_of(a), size, whole.size());
    }
    return 0;
}

int cookie() {
    const std::string page = exchange(request("/?token=" + token));
    const size_t head = page.find("\r\n\r\n");
    const bool set = page.substr(0, head).find("\r\nSet-Cookie:") != std::string::npos;
    const int alone = status_of(exchange(
        request("/boards.json", "Cookie: kxview-" + std::to_string(port) + "=" + token + "\r\n")));
    std::printf("%s; a cookie alone %d\n", set ? "a cookie" : "no cookie", alone);
    return 0;
}

int pipelined() {
    const int fd = connect_to();
    std::string four;
    for (int i = 0; i < 4; ++i) {
        four += request("/boards.json?token=" + token + "&n=" + std::to_string(i));
    }
    if (fd < 0 || !send_all(fd, four)) {
        return 1;
    }
    const std::string got = receive(fd, 3s, [](const std::string& g) {
        size_t n = 0;
        for (size_t at = 0; (at = g.find("\"journal\":", at)) != std::string::npos; ++at) {
            ++n;
        }
        return n == 4;
    });
    ::close(fd);
    int answers = 0;
    for (size_t at = 0; (at = got.find("HTTP/1.1 200", at)) != std::string::npos; ++at) {
        ++answers;
    }
    std::printf("%d answers in order\n", answers);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: view_attack PORT TOKEN ATTACK [N]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    port = std::atoi(argv[1]);
    token = argv[2];
    host = "127.0.0.1:" + std::to_string(port);
    const std::string what = argv[3];
    const int n = argc > 4 ? std::atoi(argv[4]) : 0;
    if (what == "slow") {
        return slow(n, false);
    }
    if (what == "slow-stop") {
        return slow(20, true);
    }
    if (what == "idle") {
        return idle(n);
    }
    if (what == "burst") {
        return burst();
    }
    if (what == "headers") {
        return headers();
    }
    if (what == "ranges") {
        return ranges();
    }
    if (what == "cookie") {
        return cookie();
    }
    if (what == "two-lengths") {
        std::printf("answer %d\n",
                    status_of(exchange(request("/boards.json?token=" + token,
                                               "Content-Length: 0\r\nContent-Length: 4\r\n"))));
        return 0;
    }
    if (what == "nul-host") {
        std::printf("answer %d\n", status_of(exchange(std::string("GET /boards.json?token=") +
                                                      token + " HTTP/1.1\r\nHost: localhost" +
                                                      std::string(1, '\0') + ".evil.com\r\n\r\n")));
        return 0;
    }
    if (what == "pipelined") {
        return pipelined();
    }
    std::fprintf(stderr, "view_attack: no attack %s\n", what.c_str());
    return 2;
}
