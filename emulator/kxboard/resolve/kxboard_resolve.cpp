// kxboard-resolve NAME: the address that kxboard's --view NAME binds, found through the
// system's name services (whatever modules they load) as a program linked against the
// shared C library finds it, for a kxboard linked static, which cannot load them soundly.
// Prints the first address as a numeric host and exits 0, or the resolver's reason and
// exits 1.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxboard-resolve NAME (kxboard runs it for --view NAME)\n");
        return 2;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(argv[1], "0", &hints, &found);
    if (rc != 0 || found == nullptr) {
        std::printf("%s\n", ::gai_strerror(rc));
        return 1;
    }
    char numeric[NI_MAXHOST] = "";
    const int named = ::getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric,
                                    nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (named != 0) {
        std::printf("%s\n", ::gai_strerror(named));
        return 1;
    }
    std::printf("%s\n", numeric);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
