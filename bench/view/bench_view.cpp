// Measures kxboard's view (bench/README.md, "The view"), in one run:
//   - command FIFO throughput into kxboard without the view, with the view and no page,
//     with a page that never reads its event stream, and with a page that reads it all
//     and fetches every picture; the variants interleaved, each run on a fresh kxboard;
//   - pictures a page gets per second while the board draws;
//   - change latency: from a command put into the FIFO to its state event, and to its
//     picture fetched;
//   - kxboard's CPU while idle: without the view, with the view and no page, with a page.
// Usage: bench_view [MEGABYTES [IDLE_SECONDS [RUNS]]]   (defaults 8, 10 and 5)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "http_client.hpp"
#include "kx.h"
#include "platform/farmem.h"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kxbench::die;
using kxbench::percentile;

int runs = 5;  // of each variant

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A kxboard on an image of its own, with or without the view; the bus points at it.
struct Board {
    explicit Board(bool view) {
        static int n = 0;
        image = "/dev/shm/kxbench-view-" + std::to_string(::getpid()) + "-" + std::to_string(n++) +
                ".img";
        std::vector<std::string> argv = {kxtest::bin("kxboard"), "--image", image};
        if (view) {
            argv.insert(argv.end(), {"--view", "127.0.0.1:0"});
        }
        process = std::make_unique<kxtest::Process>(argv);
        if (!process->wait_err("Ctrl-C stops it\n", 10s)) {
            die("kxboard did not come up: " + process->err());
        }
        const std::string err = process->err();
        const std::string head = "view: http://127.0.0.1:";
        if (view) {
            const size_t at = err.find(head), t = err.find("/?token=");
            if (at == std::string::npos || t == std::string::npos) {
                die("no view line: " + err);
            }
            port = std::stoi(err.substr(at + head.size()));
            token = err.substr(t + 8, 32);
        }
        ::setenv("KXBUS", image.c_str(), 1);
        ::setenv("KX2401", "0xD000", 1);
        bus_reopen();
        static const bool found = kx_init() == 1;  // every image has its board at D000
        (void)found;
    }
    ~Board() {
        process->signal(SIGTERM);
        if (process->wait_exit(20s) != 0) {
            std::fprintf(stderr, "bench_view: kxboard did not end cleanly: %s\n",
                         process->err().c_str());
        }
    }
    std::string request(const std::string& path) const {
        return kxtest::http_request("GET", path + "?token=" + token,
                                    "127.0.0.1:" + std::to_string(port));
    }

    std::string image, token;
    int port = 0;
    std::unique_ptr<kxtest::Process> process;
};

// A page that asked for its event stream and then never reads: its receive buffer is
// small, so the server's writes soon find the connection full.
class StalledPage {
  public:
    StalledPage(int port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
            die("the stalled page cannot connect");
        }
    }
    ~StalledPage() { ::close(fd_); }

  private:
    int fd_ = -1;
};

// A page that reads its stream and fetches each picture it hears of, one at a time, as
// the view's page does; counts the pictures it got.
class ReadingPage {
  public:
    explicit ReadingPage(const Board& b) : board_(b) {
        thread_ = std::thread([this] { run(); });
    }
    ~ReadingPage() {
        stop_.store(true);
        thread_.join();
    }
    int pictures() const { return pictures_.load(); }

  private:
    void run() {
        kxtest::HttpConnection stream(board_.port, board_.request("/board/0/events"));
        while (!stop_.load()) {
            if (stream.wait_for("event: frame", 50ms)) {
                const auto got =
                    kxtest::http_exchange(board_.port, board_.request("/board/0/frame.png"));
                pictures_ += got.status == 200 ? 1 : 0;
            }
        }
    }
    const Board& board_;
    std::atomic<bool> stop_{false};
    std::atomic<int> pictures_{0};
    std::thread thread_;
};

// Cheap commands, where the view's cost per command shows most.
std::string command_lines(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) {
        s += "C " + std::to_string(i % 256) + "\nM " + std::to_string(i % 640 - 320) + "," +
             std::to_string(i % 480 - 240) + "\n";
    }
    return s;
}

// Small figures all over the frame: what a drawing program sends.
std::string drawing_lines(size_t bytes) {
    std::string s = "PF 1\n";
    for (int i = 0; s.size() < bytes; ++i) {
        const int x = (i * 37) % 600 - 300, y = (i * 53) % 440 - 220;
        s += "C " + std::to_string(i % 256) + "\nM " + std::to_string(x) + "," + std::to_string(y) +
             "\n" +
             (i % 3 == 0   ? "CI 6\n"
              : i % 3 == 1 ? "RR 9,7\n"
                           : "T \"" + std::to_string(i % 100) + "\"\n");
    }
    return s;
}

void send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, bytes.size() - at);
        kx_buff(bytes.data() + at, static_cast<uint16_t>(n));
    }
    while (!kx_empty()) {
    }
}

enum class Variant { NoView, ViewNoPage, StalledPage, ReadingPage };
const char* const kVariantNames[] = {"no view", "view, no page", "view, a stalled page",
                                     "view, a page that reads"};

double throughput(Variant v, const std::string& stream) {
    Board b(v != Variant::NoView);
    std::unique_ptr<StalledPage> stalled;
    std::unique_ptr<ReadingPage> reading;
    if (v == Variant::StalledPage) {
        stalled = std::make_unique<StalledPage>(b.port, b.request("/board/0/events"));
    } else if (v == Variant::ReadingPage) {
        reading = std::make_unique<ReadingPage>(b);
    }
    std::this_thread::sleep_for(100ms);  // the page's stream is open and has its first events
    const auto t = Clock::now();
    send(stream);
    return static_cast<double>(stream.size()) /
           std::chrono::duration<double>(Clock::now() - t).count();
}

void throughput_table(const char* name, const std::string& stream) {
    std::vector<std::vector<double>> mb(4);
    for (int run = 0; run < runs; ++run) {
        for (int v = 0; v < 4; ++v) {
            mb[v].push_back(throughput(static_cast<Variant>(v), stream) / 1e6);
        }
    }
    std::printf("\n%s, %.1f MB a run, %d runs each, interleaved:\n", name,
                static_cast<double>(stream.size()) / 1e6, runs);
    std::printf("  %-26s %9s %9s %9s   %s\n", "", "median", "min", "max",
                "median of run ratios to no view");
    for (int v = 0; v < 4; ++v) {
        std::vector<double> ratios;
        for (int run = 0; run < runs; ++run) {
            ratios.push_back(mb[v][run] / mb[0][run]);
        }
        std::printf("  %-26s %6.1f MB/s %5.1f %9.1f   %.3f (%.3f to %.3f)\n", kVariantNames[v],
                    percentile(mb[v], 0.5), percentile(mb[v], 0), percentile(mb[v], 1),
                    percentile(ratios, 0.5), percentile(ratios, 0), percentile(ratios, 1));
    }
}

void pictures_while_drawing(double seconds) {
    Board b(true);
    ReadingPage page(b);
    std::this_thread::sleep_for(200ms);
    const int before = page.pictures();
    const std::string stream = drawing_lines(64 * 1024);
    const auto t = Clock::now();
    size_t sent = 0;
    while (std::chrono::duration<double>(Clock::now() - t).count() < seconds) {
        send(stream);
        sent += stream.size();
    }
    const double took = std::chrono::duration<double>(Clock::now() - t).count();
    std::printf(
        "\npictures a page got while the board drew for %.1f s (%.1f MB of figures): "
        "%.1f a second\n",
        took, static_cast<double>(sent) / 1e6, (page.pictures() - before) / took);
}

// Commands apart by `apart` to `apart` + 40 ms, the board resting in between.
void change_latency(int times, std::chrono::milliseconds apart) {
    Board b(true);
    kxtest::HttpConnection page(b.port, b.request("/board/0/events"));
    if (!page.wait_for("event: frame", 10s)) {
        die("no first picture");
    }
    std::vector<double> to_state, to_picture;
    for (int i = 0; i < times; ++i) {
        std::this_thread::sleep_for(apart + std::chrono::milliseconds((i * 17) % 41));
        const int lut = 1 + i % 2;
        const std::string line = "LI " + std::to_string(lut) + "\n";
        kx_buff(line.data(), static_cast<uint16_t>(line.size()));
        const auto t = Clock::now();
        if (!page.wait_for("\"lut\":" + std::to_string(lut), 5s)) {
            die("no state event for " + line);
        }
        to_state.push_back(ms(Clock::now() - t));
        if (!page.wait_for("event: frame", 5s) ||
            kxtest::http_exchange(b.port, b.request("/board/0/frame.png")).status != 200) {
            die("no picture for " + line);
        }
        to_picture.push_back(ms(Clock::now() - t));
    }
    std::printf("\nchange latency, %d times, %lld to %lld ms apart (LI into the FIFO):\n", times,
                static_cast<long long>(apart.count()), static_cast<long long>(apart.count()) + 40);
    std::printf("  to its state event:     median %.1f ms, 90 %% %.1f ms, max %.1f ms\n",
                percentile(to_state, 0.5), percentile(to_state, 0.9), percentile(to_state, 1));
    std::printf("  to its picture fetched: median %.1f ms, 90 %% %.1f ms, max %.1f ms\n",
                percentile(to_picture, 0.5), percentile(to_picture, 0.9),
                percentile(to_picture, 1));
}

// The fields of a /proc stat line after the command's name, from field 3 (the state) on.
std::vector<std::string> stat_fields(const std::string& path) {
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    size_t at = s.rfind(')') + 2;
    for (size_t sp; (sp = s.find(' ', at)) != std::string::npos; at = sp + 1) {
        fields.push_back(s.substr(at, sp - at));
    }
    return fields;
}

// utime + stime (fields 14 and 15) in seconds.
double cpu_of(const std::vector<std::string>& f) {
    return static_cast<double>(std::stol(f[11]) + std::stol(f[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Cpu {
    double all = 0;
    double view = 0;  // the view's threads: the ones with nice 10
};

Cpu cpu_seconds(pid_t pid) {
    Cpu c;
    const std::string dir = "/proc/" + std::to_string(pid);
    c.all = cpu_of(stat_fields(dir + "/stat"));
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task")) {
        const auto f = stat_fields(task.path().string() + "/stat");
        if (f.size() > 16 && f[16] == "10") {  // field 19: nice
            c.view += cpu_of(f);
        }
    }
    return c;
}

void idle_cpu(double seconds) {
    const char* names[] = {"no view", "view, no page", "view, a page open"};
    std::printf("\nkxboard idle for %.0f s, CPU time (share of one core):\n", seconds);
    for (int v = 0; v < 3; ++v) {
        Board b(v > 0);
        std::unique_ptr<ReadingPage> page;
        if (v == 2) {
            page = std::make_unique<ReadingPage>(b);
        }
        std::this_thread::sleep_for(500ms);
        const Cpu before = cpu_seconds(b.process->pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const Cpu after = cpu_seconds(b.process->pid());
        const double used = after.all - before.all;
        std::printf("  %-20s %.2f s (%.1f %%), of which the view's threads %.2f s\n", names[v],
                    used, 100 * used / seconds, after.view - before.view);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 8;
    const double idle = argc > 2 ? std::atof(argv[2]) : 10;
    runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : runs;
    const auto bytes = static_cast<size_t>(megabytes * 1e6);
    throughput_table("cheap commands (C and M lines)", command_lines(bytes));
    throughput_table("drawing (small circles, rectangles, texts)", drawing_lines(bytes / 4));
    pictures_while_drawing(3);
    change_latency(50, 20ms);    // a program that sends now and then
    change_latency(20, 1200ms);  // a user typing: the view has gone quiet in between
    idle_cpu(idle);
    return 0;
}
