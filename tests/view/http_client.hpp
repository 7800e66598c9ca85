// A plain HTTP client for the view's tests: requests written byte for byte (so a test can
// send a foreign Host header, a POST, or no token), answers read with a deadline.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace kxtest {

struct HttpAnswer {
    int status = 0;                              // 0: no answer before the deadline
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, empty when it is not there.
    std::string header(const std::string& lower_case_name) const {
        const auto it = headers.find(lower_case_name);
        return it == headers.end() ? "" : it->second;
    }
};

// A GET (or another method) of target on 127.0.0.1:port, on a connection of its own.
std::string http_request(const std::string& method, const std::string& target,
                         const std::string& host, const std::string& extra_headers = "");

// Sends request and reads the answer until the server closes the connection.
HttpAnswer http_exchange(int port, const std::string& request,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A connection that stays open: an event stream, or a viewer that never reads.
class HttpConnection {
  public:
    HttpConnection(int port, const std::string& request);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Reads until text has arrived (in what came after the last find) or the deadline
    // passes; true when it has.
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline);
    // Everything received so far.
    const std::string& received() const { return received_; }
    // Whether the server has closed the connection by the deadline.
    bool closed_by_server(std::chrono::milliseconds deadline);

  private:
    int fd_ = -1;
    std::string received_;
    size_t searched_ = 0;
};

}  // namespace kxtest
