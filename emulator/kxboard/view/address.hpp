// Where the view listens: `--view [ADDR:]PORT`, resolved to the one address it binds, and
// the Host header values a request may carry to it.
#pragma once

#include <sys/socket.h>

#include <string>

namespace view {

struct ListenAddress {
    std::string given;    // ADDR as the user wrote it (127.0.0.1 when left out)
    std::string numeric;  // the address bound, numeric, IPv6 without brackets
    int port = 0;         // 0: the system picks one (set to the bound port after binding)
    bool ipv6 = false;
    bool loopback = true;
    bool wildcard = false;  // 0.0.0.0 or ::
};

// Parses and resolves [ADDR:]PORT (ADDR a name, an IPv4 address or an IPv6 address in
// brackets); false with one line in error.
bool parse_listen(const std::string& where, ListenAddress& out, std::string& error);

// The socket address to bind: listen's numeric address and port; false when the numeric
// address is none (or names a scope that does not exist).
bool socket_address(const ListenAddress& listen, sockaddr_storage& sa, socklen_t& len);

// The address as it goes into a URL: IPv6 in brackets.
std::string url_host(const std::string& numeric, bool ipv6);

// The URL a user opens: the bound address, or 127.0.0.1 (or [::1]) for a wildcard.
std::string base_url(const ListenAddress& listen);

// Whether a request's Host header names this server: the listening address (or the
// name given for it), localhost or 127.0.0.1, with any port. local_addr is the address
// the request came in on, which counts as the listening address of a wildcard.
bool host_allowed(const std::string& host, const ListenAddress& listen,
                  const std::string& local_addr);

}  // namespace view
