// Which Host headers reach the view: only names of the server itself, so that a page of
// another site (through a name that resolves to this machine) cannot. Any port: through
// a forwarded port the browser names its own end.
#include "address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// A refused address is recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros need
// a function returning void. The caller then goes on with whatever parse_listen left in a.
view::ListenAddress listening(const std::string& where) {
    view::ListenAddress a;
    std::string error;
    EXPECT_TRUE(view::parse_listen(where, a, error)) << where << ": " << error;
    return a;
}

TEST(ViewAddress, ParsesWhatTheUserWrote) {
    struct Case {
        const char* where;
        const char* numeric;
        int port;
        bool loopback, wildcard;
        const char* url;
    };
    for (const Case& c : {
             Case{"8024", "127.0.0.1", 8024, true, false, "http://127.0.0.1:8024/"},
             Case{"0", "127.0.0.1", 0, true, false, "http://127.0.0.1:0/"},
             Case{"127.0.0.2:80", "127.0.0.2", 80, true, false, "http://127.0.0.2:80/"},
             Case{"[::1]:8024", "::1", 8024, true, false, "http://[::1]:8024/"},
             Case{"0.0.0.0:8024", "0.0.0.0", 8024, false, true, "http://127.0.0.1:8024/"},
             Case{"[::]:8024", "::", 8024, false, true, "http://[::1]:8024/"},
             Case{"192.0.2.7:1", "192.0.2.7", 1, false, false, "http://192.0.2.7:1/"},
         }) {
        const view::ListenAddress a = listening(c.where);
        EXPECT_EQ(a.numeric, c.numeric) << c.where;
        EXPECT_EQ(a.port, c.port) << c.where;
        EXPECT_EQ(a.loopback, c.loopback) << c.where;
        EXPECT_EQ(a.wildcard, c.wildcard) << c.where;
        EXPECT_EQ(view::base_url(a), c.url) << c.where;
    }
}

// The socket address bound for a numeric host, as the resolver writes it (an IPv6 one
// perhaps with its scope, by number or by interface); none for what is not an address.
TEST(ViewAddress, BindsTheNumericHostItNames) {
    struct Case {
        const char* numeric;
        // Zero works as the mark because it is neither AF_INET nor AF_INET6.
        int family;  // 0: not an address
        uint32_t scope;
    };
    // The index of lo is asked of the system, as the interface's number is not the test's to fix.
    // Scope 0 is refused, and so is 99999999999, which is beyond the 4294967295 that a 32-bit
    // scope can hold. "127.1" and "localhost" need a resolver, so they are refused here.
    for (const Case& c : {
             Case{"127.0.0.1", AF_INET, 0},
             Case{"::1", AF_INET6, 0},
             Case{"fe80::1%3", AF_INET6, 3},
             Case{"fe80::1%lo", AF_INET6, ::if_nametoindex("lo")},
             Case{"fe80::1%no-such-kxif", 0, 0},
             Case{"fe80::1%0", 0, 0},
             Case{"fe80::1%99999999999", 0, 0},
             Case{"fe80::1%", 0, 0},
             Case{"127.1", 0, 0},
             Case{"localhost", 0, 0},
         }) {
        // Filled by hand instead of through parse_listen, so that the conversion is tested alone,
        // including on hosts that a parser might turn away first.
        view::ListenAddress a;
        a.numeric = c.numeric;
        a.port = 8024;
        sockaddr_storage sa{};
        socklen_t len = 0;
        // ASSERT, since after a wrong refusal the casts below would read an address that was not
        // filled in.
        ASSERT_EQ(view::socket_address(a, sa, len), c.family != 0) << c.numeric;
        if (c.family == 0) {
            continue;
        }
        EXPECT_EQ(sa.ss_family, c.family) << c.numeric;
        if (c.family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
            EXPECT_EQ(len, sizeof(sockaddr_in));
            EXPECT_EQ(ntohs(in->sin_port), 8024);
            EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x7F000001u);
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
            EXPECT_EQ(len, sizeof(sockaddr_in6));
            EXPECT_EQ(ntohs(in6->sin6_port), 8024);
            // Unlike the port, the scope is kept in host byte order, so it is compared without
            // ntohl.
            EXPECT_EQ(in6->sin6_scope_id, c.scope) << c.numeric;
            // Both ::1 and fe80::1 end in a byte of 1, so one check serves all the IPv6 cases.
            EXPECT_EQ(in6->sin6_addr.s6_addr[15], 1) << c.numeric;
        }
    }
}

// The cases point at these three listeners, which therefore have to outlive the table.
TEST(ViewAddress, AcceptsOnlyItsOwnNames) {
    const view::ListenAddress loop = listening("8024");
    const view::ListenAddress six = listening("[::1]:8024");
    const view::ListenAddress any = listening("0.0.0.0:8024");
    struct Case {
        const view::ListenAddress* listen;
        const char* host;
        const char* local_addr;
        bool allowed;
    };
    for (const Case& c : {
             Case{&loop, "127.0.0.1:8024", "127.0.0.1", true},
             Case{&loop, "localhost:8024", "127.0.0.1", true},
             Case{&loop, "LocalHost:8024", "127.0.0.1", true},
             Case{&loop, "127.0.0.1:9000", "127.0.0.1", true},
             Case{&loop, "127.0.0.1", "127.0.0.1", true},
             Case{&loop, "127.0.0.1:08024", "127.0.0.1", true},
             Case{&loop, "127.0.0.1:+8024", "127.0.0.1", false},
             Case{&loop, "127.0.0.1:", "127.0.0.1", false},
             Case{&loop, ":8024", "127.0.0.1", false},
             Case{&loop, "", "127.0.0.1", false},
             Case{&loop, "attacker.example:8024", "127.0.0.1", false},
             Case{&loop, "localhost.attacker.example:8024", "127.0.0.1", false},
             Case{&loop, "127.0.0.1.nip.example:8024", "127.0.0.1", false},
             Case{&loop, "[::1]:8024", "127.0.0.1", false},
             Case{&six, "[::1]:8024", "::1", true},
             Case{&six, "[::1]", "::1", true},
             Case{&six, "[::1:8024", "::1", false},
             Case{&six, "[::1]x8024", "::1", false},
             Case{&six, "localhost:8024", "::1", true},
             Case{&any, "192.0.2.7:8024", "192.0.2.7", true},  // the address it came in on
             Case{&any, "192.0.2.7:8024", "::ffff:192.0.2.7", true},
             Case{&any, "192.0.2.8:8024", "192.0.2.7", false},
             Case{&any, "attacker.example:8024", "192.0.2.7", false},
         }) {
        EXPECT_EQ(view::host_allowed(c.host, *c.listen, c.local_addr), c.allowed)
            << "Host " << c.host << " to " << c.listen->numeric << ":" << c.listen->port;
    }
}

}  // namespace
