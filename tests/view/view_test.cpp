// kxboard --view as a user (and someone else) meets it over HTTP: a real kxboard on a
// port the system picked, its page, its picture, its event stream and its refusals.
#include <gtest/gtest.h>
#include <netdb.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "deadline.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "test_machine.hpp"

namespace {

using kxtest::bin;
using kxtest::http_exchange;
using kxtest::http_request;
using kxtest::HttpAnswer;
using namespace std::chrono_literals;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// RGB bytes of a PNG (RGB or colour-indexed) held in memory; empty if it is none.
std::vector<uint8_t> png_pixels(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0) {
        image.format = PNG_FORMAT_RGB;
        rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
            rgb.clear();
        }
    }
    png_image_free(&image);
    return rgb;
}

// The port and token of the line "view: http://127.0.0.1:PORT/?token=TOKEN" in text;
// false when there is no such line.
bool view_line(const std::string& text, int& port, std::string& token) {
    const std::string head = "view: http://127.0.0.1:";
    const size_t at = text.find(head);
    if (at == std::string::npos) {
        return false;
    }
    const size_t digits = at + head.size();
    const size_t slash = text.find_first_not_of("0123456789", digits);
    const std::string tail = "/?token=";
    if (slash == digits || slash == std::string::npos ||
        text.compare(slash, tail.size(), tail) != 0) {
        return false;
    }
    const size_t hex = slash + tail.size();
    const size_t end = text.find_first_not_of("0123456789abcdef", hex);
    if (end != hex + 32 || end >= text.size() || text[end] != '\n') {
        return false;
    }
    port = std::stoi(text.substr(digits, slash - digits));
    token = text.substr(hex, 32);
    return true;
}

std::string page_file(const std::string& name) {
    return kxtest::read_file(std::string(KX_VIEW_PAGE_DIR) + "/" + name);
}

// A kxboard with its view, on an image of the test's own.
class View : public ::testing::Test {
  protected:
    void start(const std::string& listen = "127.0.0.1:0",
               const std::vector<std::string>& more = {}) {
        image_ = kxtest::unique_image_path();
        snapshot_ = image_ + ".png";
        std::vector<std::string> argv = {bin("kxboard"), "--image", image_, "--snapshot",
                                         snapshot_,      "--view",  listen};
        argv.insert(argv.end(), more.begin(), more.end());
        board_ = std::make_unique<kxtest::Process>(argv);
        ASSERT_TRUE(board_->wait_err("Ctrl-C stops it\n", 10s)) << board_->err();
        ASSERT_TRUE(view_line(board_->err(), port_, token_)) << board_->err();
    }

    void TearDown() override {
        if (board_) {
            board_->signal(SIGTERM);
            EXPECT_EQ(board_->wait_exit(10s), 0) << board_->err();
            EXPECT_FALSE(exists(image_)) << "image left behind";
        }
        ::unlink(snapshot_.c_str());
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string cookie() const { return cookie_of_port(port_); }
    std::string cookie_of_port(int port) const {
        return "Cookie: kxview-" + std::to_string(port) + "=" + token_ + "\r\n";
    }
    std::string with_token(const std::string& path) const {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
    }
    HttpAnswer get(const std::string& path) const {
        return http_exchange(port_, http_request("GET", with_token(path), host()));
    }
    std::string events_request(size_t board = 0) const {
        return http_request("GET", with_token("/board/" + std::to_string(board) + "/events"),
                            host());
    }

    // Sends commands to the board as a user would (kxsend need not wait for the board).
    void send(const std::string& commands, const std::vector<std::string>& options = {}) {
        const std::string file = image_ + ".cmd";
        std::ofstream(file, std::ios::binary) << commands;
        std::vector<std::string> argv = {bin("kxsend")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file);
        kxtest::ProcOptions o;
        o.set_env = {"KXBUS=" + image_};
        o.unset_env = {"KX2401"};
        const auto r = kxtest::run_process(argv, o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ::unlink(file.c_str());
    }

    // Sends commands and waits until the board has carried out the last, whose trace
    // line is `last`: a page watching hears of it only then.
    void send_and_wait(const std::string& commands, const std::string& last) {
        kxtest::HttpConnection page(port_, events_request());
        ASSERT_TRUE(page.wait_for("event: state", 10s)) << page.received();
        send(commands);
        ASSERT_TRUE(page.wait_for("[\"t\",\"" + last + "\"]", 10s)) << page.received();
    }

    std::unique_ptr<kxtest::Process> board_;
    std::string image_, snapshot_, token_;
    int port_ = 0;
};

// The token goes in every request's address and nowhere else: a cookie would reach every
// other port of the machine, since cookies ignore ports.
TEST_F(View, ServesThePageAndItsFilesToTheTokenAndSetsNoCookie) {
    start();
    const HttpAnswer page = get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    std::string html = page_file("index.html");
    for (size_t at = 0; (at = html.find("KXVIEW_TOKEN", at)) != std::string::npos;) {
        html.replace(at, 12, token_);
    }
    EXPECT_EQ(page.body, html);
    EXPECT_EQ(page.headers.count("set-cookie"), 0u) << page.header("set-cookie");
    EXPECT_NE(page.header("content-security-policy").find("default-src 'none'"), std::string::npos);

    struct File {
        const char* path;
        const char* type;
        std::string body;
    };
    for (const File& f : {File{"/view.js", "text/javascript; charset=utf-8", page_file("view.js")},
                          File{"/view.css", "text/css; charset=utf-8", page_file("view.css")},
                          File{"/boards.json", "application/json",
                               R"({"boards":[{"segment":"D000","width":640,"height":480}],)"
                               R"("journal":500})"}}) {
        const HttpAnswer a = get(f.path);
        EXPECT_EQ(a.status, 200) << f.path;
        EXPECT_EQ(a.header("content-type"), f.type) << f.path;
        EXPECT_EQ(a.body, f.body) << f.path;
    }
}

TEST_F(View, RefusesAnythingButTheUsersOwnGet) {
    start();
    const std::string port = std::to_string(port_);
    std::string other_token = token_;
    other_token[0] = other_token[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"the token", http_request("GET", with_token("/boards.json"), host()), 200},
        {"the token in a cookie", http_request("GET", "/boards.json", host(), cookie()), 403},
        {"Host localhost", http_request("GET", with_token("/boards.json"), "localhost:" + port),
         200},
        {"POST", http_request("POST", with_token("/boards.json"), host()), 405},
        {"POST with a body",
         http_request("POST", with_token("/"), host(), "Content-Length: 4\r\n") + "LI 1", 405},
        {"PUT", http_request("PUT", with_token("/boards.json"), host()), 405},
        {"DELETE", http_request("DELETE", with_token("/boards.json"), host()), 405},
        {"OPTIONS", http_request("OPTIONS", with_token("/"), host()), 405},
        {"HEAD", http_request("HEAD", with_token("/"), host()), 405},
        {"no token", http_request("GET", "/boards.json", host()), 403},
        {"no token for the page", http_request("GET", "/", host()), 403},
        {"no token for the stream", http_request("GET", "/board/0/events", host()), 403},
        {"a wrong token", http_request("GET", "/boards.json?token=" + other_token, host()), 403},
        {"a short token", http_request("GET", "/boards.json?token=" + token_.substr(1), host()),
         403},
        {"the token in a cookie of another port",
         http_request("GET", "/boards.json", host(), cookie_of_port(1)), 403},
        {"a foreign Host", http_request("GET", with_token("/"), "attacker.example:" + port), 403},
        {"a foreign Host without port", http_request("GET", with_token("/"), "attacker.example"),
         403},
        {"Host with a forwarded port", http_request("GET", with_token("/"), "127.0.0.1:9"), 200},
        {"no Host", http_request("GET", with_token("/"), ""), 403},
        {"two Hosts", http_request("GET", with_token("/"), host(), "Host: attacker.example\r\n"),
         403},
        {"a board that is not there", http_request("GET", with_token("/board/1/events"), host()),
         404},
    };
    for (const Case& c : cases) {
        const HttpAnswer a = http_exchange(port_, c.request);
        EXPECT_EQ(a.status, c.status) << c.what;
        if (c.status >= 400 && c.status != 404 && c.request.rfind("HEAD", 0) != 0) {
            EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '\n'), 1)
                << c.what << ": " << a.body;
        }
        if (c.status == 405) {
            EXPECT_EQ(a.header("allow"), "GET") << c.what;
        }
    }
}

TEST_F(View, ThePictureIsTheSnapshotOfTheSameMoment) {
    start();
    send_and_wait("CLS 3\nC 200\nM 0,0\nCI 100\nPF 1\nM -200,-100\nRR 50,30\nT \"view\"\nLI 2\n",
                  "LI 2");
    const HttpAnswer picture = get("/board/0/picture.png");
    ASSERT_EQ(picture.status, 200);
    EXPECT_EQ(picture.header("content-type"), "image/png");
    board_->signal(SIGUSR1);
    kxtest::until([&] { return exists(snapshot_); }, 10s);
    const std::string snapshot = kxtest::read_file(snapshot_);
    ASSERT_FALSE(snapshot.empty()) << "no snapshot after SIGUSR1";
    EXPECT_TRUE(picture.body == snapshot) << "the picture's bytes are not the snapshot's";

    // The page's live picture is another encoding of the same pixels.
    kxtest::HttpConnection page(port_, events_request());
    ASSERT_TRUE(page.wait_for("event: frame", 10s));
    const HttpAnswer frame = get("/board/0/frame.png");
    ASSERT_EQ(frame.status, 200);
    const std::vector<uint8_t> pixels = png_pixels(snapshot);
    ASSERT_EQ(pixels.size(), size_t{640} * 480 * 3);
    EXPECT_TRUE(png_pixels(frame.body) == pixels) << "the live picture differs from the snapshot";
}

TEST_F(View, TheEventStreamBringsWhatTheBoardDid) {
    start();
    kxtest::HttpConnection page(port_, events_request());
    ASSERT_TRUE(page.wait_for("Content-Type: text/event-stream", 10s)) << page.received();
    ASSERT_TRUE(page.wait_for("event: state\ndata: {\"form\":\"ascii\",\"reports\":false", 10s))
        << page.received();
    ASSERT_TRUE(page.wait_for("event: frame", 10s)) << page.received();

    send("LI 3\n");
    EXPECT_TRUE(page.wait_for("\"lut\":3", 5s)) << page.received();
    EXPECT_TRUE(page.wait_for("event: frame", 5s)) << "no new picture for LI 3";
    EXPECT_TRUE(page.wait_for(R"(["t","LI 3"])", 5s)) << page.received();

    // A refusal with reports on, and a query: the refusal (a kind of its own), the report
    // and the reply.
    send("XYZ\nQI\n", {"-e"});
    EXPECT_TRUE(page.wait_for(R"("errors":1,"reported":1)", 5s)) << page.received();
    EXPECT_TRUE(page.wait_for(R"x(["x","error 6 Opcode: XYZ"],["e","code 6 (Opcode)"],)x"
                              R"(["t","QI"],)"
                              R"(["r","\"KX-2400 emulated graphics controller, firmware 1.0\""])",
                              5s))
        << page.received();
}

TEST_F(View, ALaterPageGetsTheLogSoFar) {
    start();
    send_and_wait("C 1\nC 2\nC 3\n", "C 3");
    kxtest::HttpConnection page(port_, events_request());
    EXPECT_TRUE(page.wait_for(R"({"from":0,"lines":[["t","C 1"],["t","C 2"],["t","C 3"]]})", 10s))
        << page.received();
}

TEST_F(View, ASecondKxboardOnTheTakenPortFailsBeforeTouchingAnyImage) {
    start();
    // An empty file where the second one's image goes: a kxboard that went on would take
    // it for a leftover and replace it.
    const std::string second = kxtest::unique_image_path();
    std::ofstream(second).close();
    struct stat before {};
    ASSERT_EQ(::stat(second.c_str(), &before), 0);
    const auto r = kxtest::run_process(
        {bin("kxboard"), "--image", second, "--view", host(), "--", bin("kxreset")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kxboard: --view cannot listen on " + host() + ": Address already in use\n");
    EXPECT_EQ(r.out, "") << "the command ran";
    struct stat after {};
    ASSERT_EQ(::stat(second.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 0);
    ::unlink(second.c_str());
    EXPECT_EQ(get("/boards.json").status, 200) << "the first view stopped serving";
}

TEST(ViewOptions, AWrongAddressIsOneLineAndStatusTwo) {
    for (const char* where : {"", "x", "65536", "-1", "8024x", "[::1]", "::1:8024", ":8024",
                              "127.0.0.1:", "[::1]8024"}) {
        const std::string image = kxtest::unique_image_path();
        const auto r = kxtest::run_process({bin("kxboard"), "--image", image, "--view", where});
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << where << ": " << r.err;
        EXPECT_EQ(r.err.rfind("kxboard: --view", 0), 0u) << where << ": " << r.err;
        EXPECT_FALSE(exists(image)) << where;
    }
}

// The numeric host the system resolves name to, as it goes into a URL (the oracle: this
// test is linked against the shared C library, whose resolver a user's programs share).
std::string system_url_host(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, "0", &hints, &found) != 0) {
        return "(" + std::string(name) + " does not resolve)";
    }
    char numeric[NI_MAXHOST] = "";
    ::getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                  NI_NUMERICHOST);
    ::freeaddrinfo(found);
    const std::string host = numeric;
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A name (or a form of an address only the resolver reads) binds where the system
// resolves it; one that does not resolve is the resolver's reason, in one line.
TEST(ViewOptions, ANameBindsWhereTheSystemResolvesIt) {
    struct Case {
        const char* where;
        std::string host;  // in the URL; empty: it does not resolve
    };
    for (const Case& c : {
             Case{"localhost:0", system_url_host("localhost")},
             Case{"127.1:0", "127.0.0.1"},
             Case{"[fe80::1%no-such-kxif]:0", ""},
         }) {
        const std::string image = kxtest::unique_image_path();
        const auto r = kxtest::run_process(
            {bin("kxboard"), "--image", image, "--view", c.where, "--", "true"});
        if (c.host.empty()) {
            EXPECT_EQ(r.status, 2) << c.where;
            EXPECT_EQ(r.err.rfind("kxboard: --view: cannot resolve fe80::1%no-such-kxif: ", 0), 0u)
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find("kxboard-resolve"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.where << ": " << r.err;
            EXPECT_EQ(r.err.rfind("view: http://" + c.host + ":", 0), 0u)
                << c.where << ": " << r.err;
        }
        EXPECT_FALSE(exists(image)) << c.where;
    }
}

TEST_F(View, BeyondLoopbackOnlyWhenAskedAndWithAWarning) {
    start("0.0.0.0:0");
    EXPECT_NE(board_->err().find("kxboard: warning: --view on 0.0.0.0 can be reached from other "
                                 "machines; whoever has the URL can watch the board\n"),
              std::string::npos)
        << board_->err();
    EXPECT_EQ(get("/boards.json").status, 200);
    EXPECT_EQ(http_exchange(port_, http_request("GET", with_token("/"),
                                                "attacker.example:" + std::to_string(port_)))
                  .status,
              403);
}

TEST_F(View, EveryBoardHasItsOwnStream) {
    start("127.0.0.1:0", {"--board", "D000", "--board", "D400"});
    EXPECT_EQ(get("/boards.json").body, R"({"boards":[{"segment":"D000","width":640,"height":480},)"
                                        R"({"segment":"D400","width":640,"height":480}],)"
                                        R"("journal":500})");
    kxtest::HttpConnection second(port_, events_request(1));
    ASSERT_TRUE(second.wait_for("event: frame", 10s)) << second.received();
    // The second board's FIFO, reached through KX2401.
    const std::string file = image_ + ".cmd";
    std::ofstream(file) << "LI 5\n";
    kxtest::ProcOptions o;
    o.set_env = {"KXBUS=" + image_, "KX2401=0xD400"};
    EXPECT_EQ(kxtest::run_process({bin("kxsend"), file}, o).status, 0);
    ::unlink(file.c_str());
    EXPECT_TRUE(second.wait_for(R"(["t","LI 5"])", 5s)) << second.received();
    kxtest::HttpConnection first(port_, events_request(0));
    ASSERT_TRUE(first.wait_for("event: frame", 10s)) << first.received();
    EXPECT_NE(first.received().find("\"lut\":0"), std::string::npos) << first.received();
    EXPECT_EQ(first.received().find("LI 5"), std::string::npos) << "board D400's line on D000";
}

TEST_F(View, PagesBeyondTheLimitWaitForAClosedOneToGo) {
    start();
    std::vector<std::unique_ptr<kxtest::HttpConnection>> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(std::make_unique<kxtest::HttpConnection>(port_, events_request()));
        ASSERT_TRUE(pages.back()->wait_for("event: state", 10s)) << "page " << i;
    }
    const HttpAnswer ninth = http_exchange(port_, events_request());
    EXPECT_EQ(ninth.status, 503);
    pages.erase(pages.begin(), pages.begin() + 2);
    // A page that went away is noticed within about a second; retried up to a deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool admitted = false;
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        kxtest::HttpConnection again(port_, events_request());
        admitted = again.wait_for("event: state", 2s);
    }
    EXPECT_TRUE(admitted) << "closed pages kept their places";
}

TEST_F(View, APageThatNeverReadsKeepsNeitherTheBoardNorItsEndWaiting) {
    start();
    kxtest::HttpConnection stalled(port_, events_request());
    ASSERT_TRUE(stalled.connected());
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "M " + std::to_string(i % 300) + ",0\nT \"" + std::to_string(i) + "\"\n";
    }
    send(lines);
    // TearDown: SIGTERM ends kxboard with status 0 within its deadline.
}

TEST(ViewCommand, TheCommandKxboardRunsHasNoneOfTheViewsSockets) {
    const std::string image = kxtest::unique_image_path();
    const auto r = kxtest::run_process({bin("kxboard"), "--image", image, "--view", "127.0.0.1:0",
                                        "--", "/bin/sh", "-c", "ls -l /proc/$$/fd/"});
    EXPECT_EQ(r.status, 0) << r.err;
    int port = 0;
    std::string token;
    EXPECT_TRUE(view_line(r.err, port, token) && r.err.rfind("view: ", 0) == 0 &&
                r.err.find('\n') == r.err.size() - 1)
        << r.err;
    EXPECT_NE(r.out.find(" 1 -> "), std::string::npos) << r.out;  // it listed its files
    EXPECT_EQ(r.out.find("socket:"), std::string::npos) << r.out;
}

}  // namespace

// The history's paths: the same token, Host and method checks as every other path, and
// what they answer about commands the board carried out and commands it did not.
TEST_F(View, TheHistoryIsServedAsEveryPathIsAndAnswersForWhatItHolds) {
    start();
    send_and_wait("C 17\nM 0,0\nRR 4,4\nLI 2\n", "LI 2");
    const std::string port = std::to_string(port_);
    for (const char* path :
         {"/board/0/history.json?from=0&to=9", "/board/0/step.png?k=3", "/board/0/step.json?k=3",
          "/board/0/pixel.json?x=320&y=239&k=4", "/history.js", "/history.css"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(http_exchange(port_, http_request("GET", with_token(path), host())).status, 200);
        EXPECT_EQ(http_exchange(port_, http_request("GET", path, host())).status, 403);
        EXPECT_EQ(http_exchange(port_, http_request("POST", with_token(path), host())).status, 405);
        EXPECT_EQ(
            http_exchange(port_, http_request("GET", with_token(path), "attacker.example:" + port))
                .status,
            403);
    }
    const HttpAnswer lines = get("/board/0/history.json?from=0&to=9");
    EXPECT_NE(lines.body.find(R"("first":1,"last":4)"), std::string::npos) << lines.body;
    EXPECT_NE(lines.body.find(R"(["t",3,11,)"), std::string::npos) << lines.body;  // RR at 11
    EXPECT_NE(lines.body.find(R"("RR 4,4"])"), std::string::npos) << lines.body;
    // The pixel at the board's centre (line 239 from the top is line 240 from the bottom):
    // the box drew colour 17 there; through table 0 then.
    const HttpAnswer pixel = get("/board/0/pixel.json?x=320&y=239&k=4");
    EXPECT_NE(pixel.body.find(R"("changes":[["t",3,"RR 4,4",0,17,"#)"), std::string::npos)
        << pixel.body;
    const HttpAnswer step = get("/board/0/step.json?k=3");
    EXPECT_NE(step.body.find(R"("lut":0)"), std::string::npos) << step.body;
    EXPECT_NE(get("/board/0/step.json?k=4").body.find(R"("lut":2)"), std::string::npos);
    EXPECT_EQ(get("/board/0/step.png?k=3").header("content-type"), "image/png");
    struct Bad {
        const char* path;
        int status;
    };
    for (const Bad& b :
         {Bad{"/board/0/step.png?k=5", 404}, Bad{"/board/0/step.json?k=x", 400},
          Bad{"/board/0/history.json?from=5&to=1", 400},
          Bad{"/board/0/pixel.json?x=1&y=480&k=1", 400},
          Bad{"/board/0/pixel.json?x=640&y=1&k=1", 404}, Bad{"/board/1/step.png?k=1", 404}}) {
        const HttpAnswer a = get(b.path);
        EXPECT_EQ(a.status, b.status) << b.path;
        EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '\n'), 1) << b.path << ": " << a.body;
    }
}

// A pixel's history is worked out off the server's thread: while it is, questions beyond
// the limit are refused at once, a page's stream flows, and the places of questions whose
// clients went away are free again. The history is made long to work out (every area fill
// turns the whole picture over), so that all of this happens well before its answer.
TEST_F(View, StreamsFlowWhileAPixelsHistoryIsWorkedOutAndQuestionsAreBounded) {
    start();
    constexpr int kFills = 200;
    std::string fills = "LF 1\n";
    for (int i = 0; i < kFills; ++i) {
        fills += "A\n";
    }
    {
        // Many times longer to carry out under the sanitizers, beside other tests.
        kxtest::HttpConnection page(port_, events_request());
        ASSERT_TRUE(page.wait_for("event: state", 10s)) << page.received();
        send(fills + "C 7\n");
        ASSERT_TRUE(page.wait_for(R"(["t","C 7"])", 120s)) << page.received();
    }
    const std::string question = http_request(
        "GET", with_token("/board/0/pixel.json?x=320&y=239&k=" + std::to_string(kFills + 2)),
        host());
    kxtest::HttpConnection pixel(port_, question);
    // The limit: the one being worked out and 15 waiting; one more is refused.
    std::vector<std::unique_ptr<kxtest::HttpConnection>> waiting;
    for (int i = 1; i < 16; ++i) {
        waiting.push_back(std::make_unique<kxtest::HttpConnection>(port_, question));
    }
    const std::string step = http_request("GET", with_token("/board/0/step.json?k=1"), host());
    const HttpAnswer refused = http_exchange(port_, step);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body,
              "kxboard view: busy: 16 questions of the history wait already; ask again in a "
              "moment\n");
    EXPECT_EQ(refused.header("retry-after"), "1");

    EXPECT_EQ(get("/boards.json").status, 200);
    kxtest::HttpConnection page(port_, events_request());
    ASSERT_TRUE(page.wait_for("event: frame", 10s)) << page.received();
    EXPECT_FALSE(pixel.wait_for("HTTP/1.1 ", 10ms)) << "answered before the stream's first frame";

    // The waiting ones' clients go away: their places are free again.
    waiting.clear();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    HttpAnswer after;
    while (after.status != 200 && std::chrono::steady_clock::now() < deadline) {
        after = http_exchange(port_, step, 120s);
    }
    EXPECT_EQ(after.status, 200) << after.body;
    EXPECT_NE(after.body.find(R"("k":1,"state":"form ascii)"), std::string::npos) << after.body;

    // The pixel's answer, whole: every fill changed the pixel.
    ASSERT_TRUE(pixel.closed_by_server(120s)) << pixel.received();
    const std::string& answer = pixel.received();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find(R"("changes":[["t",2,"A",0,255,"#ffffff"],["t",3,"A",255,0,)"),
              std::string::npos)
        << answer.substr(0, 400);
    size_t changes = 0;
    for (size_t at = 0; (at = answer.find("[\"t\",", at)) != std::string::npos; ++at) {
        ++changes;
    }
    EXPECT_EQ(changes, size_t{kFills});
}
