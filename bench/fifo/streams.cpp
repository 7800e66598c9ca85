#include "streams.hpp"

#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace kxbench {

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        die("cannot read " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What kxchart sends, all six lookup tables: captured by a kxboard that runs it.
std::string chart_stream() {
    const std::string capture = scratch("chart.cmd");
    run({bin("kxboard"), "--image", scratch("chart.img"), "--capture", capture, "--",
         bin("kxchart")},
        {}, std::string(6, '\n'));
    return read_all(capture);
}

// The sample drawing as kxsample writes it in the hex form. Its one W 300 would make the
// repeated stream a stream of pauses: it becomes W 0, so every command stays and none
// waits.
std::string sample_stream() {
    const std::string file = scratch("sample.cmd");
    run({bin("kxsample")}, {}, "FH" + file + "\n");
    std::string s = read_all(file);
    const std::string pause = "\x05\x2C\x01";
    const auto at = s.rfind(pause);
    if (at == std::string::npos) {
        die("kxsample's command file holds no W 300");
    }
    s.replace(at, pause.size(), std::string("\x05\x00\x00", 3));
    return s;
}

}  // namespace

std::vector<Stream> all_streams() {
    const std::string dir = KX_BENCH_STREAMS;
    return {
        {"kxchart (hex)", chart_stream()},
        {"kxsample (hex)", sample_stream(), true},  // its area fills and F 24
        {"RF lines", "RF\n"},
        // Nothing to decode: what the bus and the FIFO alone allow.
        {"line feeds", "\n"},
        {"mixed ASCII", read_all(dir + "/mixed.cmd")},
        {"labelled plan", read_all(dir + "/plan.cmd"), true},
        {"large fills", read_all(dir + "/fills.cmd"), true},
    };
}

long write_repeated(const Stream& s, const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    long n = 0;
    for (size_t at = 0; at < bytes; at += s.bytes.size(), ++n) {
        out << s.bytes;
    }
    if (!out) {
        die("cannot write " + path);
    }
    return n;
}

}  // namespace kxbench
