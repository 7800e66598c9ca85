/*
 * Turns the text of --view into a ListenAddress, and from that makes the socket address, the URL
 * to show and the answer whether a host name in a request means this listener. parse_listen splits
 * off the port, brings the address to numeric form and passes it through socket_address, whose
 * bytes then decide the ipv6, loopback and wildcard flags. base_url and host_allowed rely on those
 * flags and on the numeric text.
 */
#include "address.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "resolve.hpp"

namespace view {

namespace {

bool parse_port(const std::string& text, int& port) {
    // Five digits at most keep stoi from overflowing; 99999 still gets through here and fails the
    // range check below. Digits only also refuses "+80" and "-1".
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

// The whole 127 block counts, not just 127.0.0.1. A family other than AF_INET is read as IPv6, so
// pass no third kind.
bool is_loopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        // In a mapped address bytes 12 to 15 hold the IPv4 address, so byte 12 is its first
        // number; the IPv6 test below matches ::1 alone.
        return in6->sin6_addr.s6_addr[12] == 127;
    }
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

bool is_wildcard(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
}

// Host names ignore case. The sizes are compared first, or a name would equal a longer one that
// begins with it.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An IPv4 address reached through an IPv6 socket reads ::ffff:a.b.c.d.
std::string unmapped(const std::string& addr) {
    const std::string prefix = "::ffff:";
    if (addr.size() > prefix.size() && same_name(addr.substr(0, prefix.size()), prefix) &&
        addr.find('.') != std::string::npos) {
        return addr.substr(prefix.size());
    }
    return addr;
}

}  // namespace

bool parse_listen(const std::string& where, ListenAddress& out, std::string& error) {
    const std::string usage =
        "--view takes [ADDR:]PORT (PORT 0 to 65535, 0 for any free one), not ";
    std::string addr = "127.0.0.1", port_text = where;
    if (!where.empty() && where[0] == '[') {
        const auto close = where.find(']');
        if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':') {
            error = usage + where;
            return false;
        }
        // For "[::1]:8024" close is 4, so the address is the 3 characters from 1 and the port
        // starts at 6.
        addr = where.substr(1, close - 1);
        port_text = where.substr(close + 2);
    } else if (const auto colon = where.rfind(':'); colon != std::string::npos) {
        addr = where.substr(0, colon);
        port_text = where.substr(colon + 1);
        // The split is at the last colon, so ::1:8024 leaves ::1 here. It could as well be an
        // address without a port, hence the refusal.
        if (addr.find(':') != std::string::npos) {
            error = usage + where + " (an IPv6 address goes in brackets: [::1]:8024)";
            return false;
        }
    }
    if (addr.empty() || !parse_port(port_text, out.port)) {
        error = usage + where;
        return false;
    }
    // A plain numeric address is read here; anything else (a name, an address with a
    // scope, 127.1) is resolved by the system's resolver, through kxboard-resolve.
    std::string numeric = addr;
    // Large enough for either family: inet_pton writes 4 bytes for IPv4 and 16 for IPv6.
    in6_addr plain{};
    if (::inet_pton(AF_INET, addr.c_str(), &plain) == 1) {
        char text[INET_ADDRSTRLEN] = "";
        numeric = ::inet_ntop(AF_INET, &plain, text, sizeof text);
    } else if (::inet_pton(AF_INET6, addr.c_str(), &plain) == 1) {
        char text[INET6_ADDRSTRLEN] = "";
        // Printing the bytes back gives one spelling, so 0:0:0:0:0:0:0:1 becomes ::1, the form
        // that host_allowed compares.
        numeric = ::inet_ntop(AF_INET6, &plain, text, sizeof text);
    } else {
        std::string why;
        if (!resolve_name(addr, numeric, why)) {
            error = "--view: cannot resolve " + addr + ": " + why;
            return false;
        }
    }
    out.given = addr;
    out.numeric = numeric;
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!socket_address(out, sa, len)) {
        error = "--view: cannot resolve " + addr + ": the resolver's answer " + numeric +
                " is not an address";
        return false;
    }
    const auto* found = reinterpret_cast<const sockaddr*>(&sa);
    out.ipv6 = found->sa_family == AF_INET6;
    out.loopback = is_loopback(found);
    out.wildcard = is_wildcard(found);
    return true;
}

// False when numeric is not an address or its scope is unusable; len is then left unset, and sa
// may be partly filled.
bool socket_address(const ListenAddress& listen, sockaddr_storage& sa, socklen_t& len) {
    sa = {};
    const auto port = htons(static_cast<uint16_t>(listen.port));
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    if (::inet_pton(AF_INET, listen.numeric.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = port;
        len = sizeof(sockaddr_in);
        return true;
    }
    // IPv6, perhaps with a scope: %N or %INTERFACE.
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
    const auto percent = listen.numeric.find('%');
    const std::string host = listen.numeric.substr(0, percent);
    if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
        return false;
    }
    if (percent != std::string::npos) {
        const std::string scope = listen.numeric.substr(percent + 1);
        // Ten digits are enough for the largest id, 4294967295. A longer number is looked up as an
        // interface name instead.
        if (!scope.empty() && scope.size() <= 10 &&
            scope.find_first_not_of("0123456789") == std::string::npos) {
            const unsigned long id = std::stoul(scope);
            if (id > UINT32_MAX) {
                return false;
            }
            in6->sin6_scope_id = static_cast<uint32_t>(id);
        } else {
            in6->sin6_scope_id = ::if_nametoindex(scope.c_str());
        }
        // if_nametoindex gives 0 for an unknown interface, so this refuses it along with a written
        // %0.
        if (in6->sin6_scope_id == 0) {
            return false;
        }
    }
    in6->sin6_family = AF_INET6;
    in6->sin6_port = port;
    len = sizeof(sockaddr_in6);
    return true;
}

std::string url_host(const std::string& numeric, bool ipv6) {
    return ipv6 ? "[" + numeric + "]" : numeric;
}

// A wildcard is an address to listen on, not one to visit, so the URL names the loopback address
// of its family.
std::string base_url(const ListenAddress& listen) {
    const std::string host = !listen.wildcard ? url_host(listen.numeric, listen.ipv6)
                             : listen.ipv6    ? "[::1]"
                                              : "127.0.0.1";
    return "http://" + host + ":" + std::to_string(listen.port) + "/";
}

bool host_allowed(const std::string& host, const ListenAddress& listen,
                  const std::string& local_addr) {
    std::string name, port;
    bool has_port = false;
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        name = host.substr(1, close - 1);
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') {
                return false;
            }
            has_port = true;
            port = host.substr(close + 2);
        }
    } else {
        // An IPv6 address without brackets, such as ::1, splits at its first colon into an empty
        // name and is refused below.
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            has_port = true;
            port = host.substr(colon + 1);
        }
    }
    // The port is not compared: through a forwarded port (ssh -L) the browser names its
    // own end. A page of another site cannot name this machine, whatever the port.
    int n = 0;
    // Only the port's form is checked and n is dropped. "localhost" passes, "localhost:" does not,
    // as its port is empty.
    if (name.empty() || (has_port && !parse_port(port, n))) {
        return false;
    }
    // On a wildcard listener numeric is no address a browser would name, so local_addr is accepted
    // too, without its IPv4 mapping.
    return same_name(name, "localhost") || name == "127.0.0.1" || same_name(name, listen.numeric) ||
           same_name(name, listen.given) ||
           (listen.wildcard && !local_addr.empty() && same_name(name, unmapped(local_addr)));
}

}  // namespace view
