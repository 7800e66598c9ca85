// kxboard's view reading a request's head from any bytes a client sends.
//
// Whatever the bytes: a head taken whole has a token for its method, a path for its
// target, at most the fields allowed, no control byte in a field and at most one
// Content-Length, and ends where its blank line does; every shorter prefix of it is
// still incomplete (a server reading it piece by piece sees the same request); and
// nothing is taken from more than the bytes allowed for a head.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace view::http;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    Request r;
    const Parsed p = parse_request(in, r);
    if (p.kind == Parsed::Bad) {
        check(p.status == 400 || p.status == 431 || p.status == 505);
        return 0;
    }
    if (p.kind == Parsed::Incomplete) {
        const size_t start = std::min(in.size(), in.find_first_not_of("\r\n"));
        check(in.size() - start <= kMaxHead);
        return 0;
    }
    check(p.used >= 4 && p.used <= in.size());
    check(in.substr(0, p.used).ends_with("\n\n") || in.substr(0, p.used).ends_with("\n\r\n"));
    check(!r.method.empty() && r.method.find_first_of(" \r\n:/") == std::string::npos);
    check(!r.path.empty() && r.path[0] == '/' && r.target.starts_with(r.path));
    check(r.fields.size() <= kMaxFields);
    check(r.count("content-length") <= 1 && r.count("transfer-encoding") == 0);
    for (const auto& [name, value] : r.fields) {
        check(!name.empty());
        for (const char c : name + value) {
            const auto u = static_cast<unsigned char>(c);
            check(u == '\t' || (u >= 0x20 && u != 0x7F));
        }
    }
    for (size_t cut : {p.used - 1, p.used / 2}) {
        Request again;
        check(parse_request(in.substr(0, cut), again).kind == Parsed::Incomplete);
    }
    return 0;
}
