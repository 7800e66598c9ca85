#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One send may take only part of the bytes, so it goes on from done. MSG_NOSIGNAL turns a closed
// peer into an error return; without it SIGPIPE would end the test program.
bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there within the time left; 0 at the end of the stream, -1 on time out.
ssize_t read_some(int fd, std::string& into, Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // The time left is checked first because poll takes a negative timeout as "wait for ever".
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return -1;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    }
    // A failed recv, such as a reset connection, counts as the end of the stream, so that -1 keeps
    // meaning that time ran out.
    return n < 0 ? 0 : n;
}

}  // namespace

std::string http_request(const std::string& method, const std::string& target,
                         const std::string& host, const std::string& extra_headers) {
    std::string r = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) {
        r += "Host: " + host + "\r\n";
    }
    // "Connection: close" makes the server end the stream, which http_exchange waits for. Lines in
    // extra_headers must bring their own CRLF, and a body is appended by the caller.
    return r + extra_headers + "Connection: close\r\n\r\n";
}

HttpAnswer http_exchange(int port, const std::string& request, std::chrono::milliseconds deadline) {
    HttpAnswer answer;
    const int fd = connect_to(port);
    if (fd < 0 || !send_all(fd, request)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return answer;
    }
    const auto end = Clock::now() + deadline;
    std::string raw;
    ssize_t n = 0;
    while ((n = read_some(fd, raw, end)) > 0) {
    }
    ::close(fd);
    const auto head_end = raw.find("\r\n\r\n");
    // An answer cut off by the deadline is dropped whole, leaving status 0, even if its head had
    // arrived.
    if (n < 0 || head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) {
        return answer;
    }
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
    answer.status = std::stoi(raw.substr(9, 3));
    size_t at = raw.find("\r\n") + 2;
    while (at < head_end) {
        const size_t eol = raw.find("\r\n", at);
        const std::string line = raw.substr(at, eol - at);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A header that comes twice keeps its last value.
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = eol + 2;
    }
    answer.body = raw.substr(head_end + 4);
    return answer;
}

HttpConnection::HttpConnection(int port, const std::string& request) {
    fd_ = connect_to(port);
    if (fd_ >= 0 && !send_all(fd_, request)) {
        ::close(fd_);
        fd_ = -1;
    }
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The buffer is searched before anything is read, so text that has already arrived is found even
// after the deadline or the close. Moving searched_ past the match means that waiting twice for
// the same text needs two occurrences.
bool HttpConnection::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        const size_t found = received_.find(text, searched_);
        if (found != std::string::npos) {
            searched_ = found + text.size();
            return true;
        }
        if (fd_ < 0 || read_some(fd_, received_, end) <= 0) {
            return false;
        }
    }
}

bool HttpConnection::closed_by_server(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    // Starting at 1 makes a connection that was never made report false, not closed.
    ssize_t n = 1;
    while (fd_ >= 0 && (n = read_some(fd_, received_, end)) > 0) {
    }
    return n == 0;
}

}  // namespace kxtest
