// The console layer as programs meet it: key codes from what each terminal family sends,
// input from a pipe, and the terminal left as it was found on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "process.hpp"

using kxtest::Process;

namespace {

// What the helper prints for a sequence of key codes: one a line, an extended key as 0
// and then its scan code.
std::string codes(std::initializer_list<int> keys) {
    std::string s;
    for (const int k : keys) {
        s += std::to_string(k) + "\n";
    }
    return s;
}

constexpr int F1 = 0x3B, LEFT = 0x4B;

std::string function_keys_and_left() {
    std::string s;
    for (int k = 0; k < 10; ++k) {
        s += codes({0, F1 + k});
    }
    return s + codes({0, LEFT});
}

struct Terminal {
    const char* name;
    std::vector<std::string> f1_to_f10;
    std::string left;
    friend void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }
};

class Keys : public ::testing::TestWithParam<Terminal> {};

// Starts the helper in a terminal of its own and waits until it reads keys.
std::unique_ptr<Process> keycodes(const std::vector<std::string>& args = {"--break"},
                                  kxtest::ProcOptions options = {}) {
    options.terminal = true;
    std::vector<std::string> argv = {KEYCODES};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<Process>(argv, options);
    EXPECT_TRUE(p->wait_for("ready\n"));
    EXPECT_TRUE(p->wait_key_mode());
    return p;
}

// Types keys, then Ctrl-D, and returns what the helper printed for them.
std::string typed(Process& p, const std::string& keys) {
    const size_t from = p.mark();
    p.type(keys + "\x04");
    EXPECT_TRUE(p.wait_for("end\n", from)) << p.since(from);
    EXPECT_EQ(p.wait_exit(), 0);
    return p.since(from);
}

TEST_P(Keys, FunctionKeysAndCursorLeftBecomeExtendedKeys) {
    const Terminal& t = GetParam();
    std::string keys;
    for (const auto& f : t.f1_to_f10) {
        keys += f;
    }
    auto p = keycodes();
    EXPECT_EQ(typed(*p, keys + t.left), function_keys_and_left() + "end\n");
}

const std::vector<std::string> kXtermF6toF10 = {"\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~",
                                                "\x1b[21~"};

std::vector<std::string> with_f6_to_f10(std::vector<std::string> f1_to_f5) {
    f1_to_f5.insert(f1_to_f5.end(), kXtermF6toF10.begin(), kXtermF6toF10.end());
    return f1_to_f5;
}

INSTANTIATE_TEST_SUITE_P(
    Families, Keys,
    ::testing::Values(
        Terminal{"xterm", with_f6_to_f10({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"}),
                 "\x1b[D"},
        Terminal{"xterm_application_cursor",
                 with_f6_to_f10({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"}), "\x1bOD"},
        Terminal{"vt220",
                 with_f6_to_f10({"\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~"}),
                 "\x1b[D"},
        Terminal{"linux_console",
                 with_f6_to_f10({"\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D", "\x1b[[E"}), "\x1b[D"},
        Terminal{"tmux_and_screen",
                 with_f6_to_f10({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"}), "\x1bOD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Console, EraseKeysReturnAndPrintableKeys) {
    auto p = keycodes();
    EXPECT_EQ(typed(*p, std::string("a~ \x7f\x08\r\x03\x09", 8)),
              codes({'a', '~', ' ', 8, 8, 13, 3, 9}) + "end\n");
}

TEST(Console, TheTerminalsOwnEraseCharacterIsBackspace) {
    kxtest::ProcOptions o;
    o.adjust = [](termios& t) { t.c_cc[VERASE] = 0x15; };  // an erase key that sends Ctrl-U
    auto p = keycodes({"--break"}, o);
    EXPECT_EQ(typed(*p, "\x15"), codes({8}) + "end\n");
}

// Sequences the programs do not know, a lone Escape and modified keys are consumed whole;
// the key after them comes through unchanged.
TEST(Console, UnknownSequencesAndALoneEscapeAreIgnored) {
    auto p = keycodes();
    const std::string keys =
        "\x1b[23~"    // F11
        "\x1b[1;5D"   // Ctrl-Left
        "\x1b[1;2P"   // Shift-F1
        "\x1bO5D"     // Ctrl-Left, SS3 form
        "\x1b[A"      // cursor up
        "\x1bOA"      // cursor up, application mode
        "\x1b[200~"   // start of a bracketed paste
        "\x1b\x1b[D"  // a lone Escape, then cursor left
        "x";
    EXPECT_EQ(typed(*p, keys), codes({0, LEFT, 'x'}) + "end\n");
}

// Asked for every key, each key press is one key: Escape as 27, a key the console has no
// code for as one extended key with scan code 0, the keys it knows as always.
TEST(Console, EveryKeyPressIsOneKeyWhenAskedFor) {
    auto p = keycodes({"--every"});
    const std::string keys =
        "\x1b[23~"   // F11
        "\x1b[A"     // cursor up
        "\x1b[1;5D"  // Ctrl-Left
        "\x1b[3~"    // Delete
        "\x1bOP"     // F1
        "x";
    EXPECT_EQ(typed(*p, keys), codes({0, 0, 0, 0, 0, 0, 0, 0, 0, F1, 'x'}) + "end\n");
    // A lone Escape is known only once the terminal has stayed quiet after it.
    auto q = keycodes({"--every"});
    q->type("\x1b");
    EXPECT_TRUE(q->wait_for("27\n"));
    EXPECT_EQ(typed(*q, "\x1b\x1b[Dq"), codes({27, 0, LEFT, 'q'}) + "end\n");
}

// On a terminal Alt with a key is one key press; from a pipe, with no timing to tell,
// Escape and the byte after it are two keys, so an answer after an Escape is not lost.
TEST(Console, EveryKeyAltKeyOnATerminalEscapeThenAKeyFromAPipe) {
    auto p = keycodes({"--every"});
    EXPECT_EQ(typed(*p,
                    "\x1b"
                    "fg"),
              codes({0, 0, 'g'}) + "end\n");
    kxtest::ProcOptions o;
    o.input =
        "\x1b"
        "F\x1b[A\x1b";
    const auto r = kxtest::run_process({KEYCODES, "--every"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ready\n" + codes({27, 'F', 0, 0, 27}) + "EOF\n");
}

TEST(Console, ANulByteIsAnIgnorableExtendedKeyNotAHalfKey) {
    auto p = keycodes();
    EXPECT_EQ(typed(*p, std::string("\0y", 2)), codes({0, 3, 'y'}) + "end\n");
}

// A word typed before the program reads it (typed ahead, or pasted) is the word read,
// and keys after it are keys again.
TEST(Console, AWordTypedAheadOfItsReadIsKept) {
    auto p = keycodes();
    const size_t from = p->mark();
    p->type("\x17");
    ASSERT_TRUE(p->wait_for("word?\n", from));
    p->type("name\r");
    ASSERT_TRUE(p->wait_for("word name (4)\n", from, std::chrono::seconds(5))) << p->since(from);
    EXPECT_EQ(typed(*p, "a"), "97\nend\n");
}

TEST(Console, KeysFromAPipeAreBytesAndItsEndIsTheEnd) {
    kxtest::ProcOptions o;
    o.input = std::string("ab\n\x7f\x1bOP\x1b", 8);
    const auto r = kxtest::run_process({KEYCODES}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ready\n" + codes({'a', 'b', 13, 8, 0, F1}) + "EOF\n");
}

TEST(Console, RestoredAfterANormalEnd) {
    auto p = keycodes();
    p->type("\x04");
    EXPECT_EQ(p->wait_exit(), 0);
    EXPECT_TRUE(kxtest::same_settings(p->settings(), p->initial_settings()));
}

TEST(Console, CtrlCEndsTheProgramWhenItIsNoKeyAndTheTerminalIsRestored) {
    auto p = keycodes({});
    EXPECT_TRUE(p->settings().c_lflag & ISIG);
    p->type("\x03");
    EXPECT_EQ(p->wait_exit(), 128 + SIGINT);
    EXPECT_TRUE(kxtest::same_settings(p->settings(), p->initial_settings()));
}

// A program that ends on an event of its own puts the terminal back first, without the
// exit handlers that a normal end runs.
TEST(Console, RestoredOnRequestBeforeAnImmediateEnd) {
    auto p = keycodes();
    EXPECT_FALSE(kxtest::same_settings(p->settings(), p->initial_settings()));
    p->type("\x12");
    EXPECT_TRUE(p->wait_for("restored\n"));
    EXPECT_EQ(p->wait_exit(), 3);
    EXPECT_TRUE(kxtest::same_settings(p->settings(), p->initial_settings()));
}

class EndingSignal : public ::testing::TestWithParam<int> {};

// In a sanitizer build the sanitizer's own handlers for faults give way, so that the
// console's handling is what is tested (the variable means nothing to other builds).
const char kSanitizerLeavesFaults[] = "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0";

TEST_P(EndingSignal, RestoresTheTerminal) {
    kxtest::ProcOptions o;
    o.set_env = {kSanitizerLeavesFaults};
    auto p = keycodes({"--break"}, o);
    ::kill(p->pid(), GetParam());
    EXPECT_EQ(p->wait_exit(), 128 + GetParam());
    EXPECT_TRUE(kxtest::same_settings(p->settings(), p->initial_settings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGBUS, SIGSEGV,
                                           SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN),
                         [](const auto& info) {
                             const char* name = sigabbrev_np(info.param);
                             return std::string(name != nullptr ? name : "RTMIN");
                         });

// --- stops --------------------------------------------------------------------------

// Ctrl-Z where nothing can stop the program (its process group has no shell's job control
// over it): the terminal is given back and taken again at once, and the keys typed after
// the Ctrl-Z are still read. More keys than one read takes come with it, so that some wait
// in the terminal while it is given back.
TEST(Console, KeysTypedWithACtrlZThatCannotStopItAreKept) {
    auto p = keycodes();
    const std::string keys(600, 'z');
    std::string expected;
    for (size_t i = 0; i < keys.size(); ++i) {
        expected += codes({'z'});
    }
    EXPECT_EQ(typed(*p, "\x1a" + keys), expected + "end\n");
    EXPECT_TRUE(kxtest::same_settings(p->settings(), p->initial_settings()));
}

// The helper run as a foreground job of its own; returns the job's process id.
pid_t start_job(Process& p) {
    EXPECT_TRUE(p.wait_for("ready\n"));
    EXPECT_TRUE(p.wait_key_mode());
    const std::string& s = p.out();
    const size_t at = s.find("job ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(s.c_str() + at + 4));
}

bool restored(const Process& p) {
    return kxtest::same_settings(p.settings(), p.initial_settings());
}

// Every stop gives the user's terminal back, the second and later ones too, and each
// continue takes key-at-a-time mode again.
TEST(Console, EveryStopRestoresTheTerminalAndContinuingTakesItAgain) {
    kxtest::ProcOptions o;
    o.terminal = true;
    Process p({FOREGROUND, KEYCODES, "--break"}, o);
    const pid_t job = start_job(p);
    ASSERT_GT(job, 0) << p.out();
    for (const int stop : {SIGTSTP, SIGTSTP, SIGTTIN, SIGTSTP}) {
        const size_t from = p.mark();
        ::kill(job, stop);
        ASSERT_TRUE(p.wait_for("stopped\n", from)) << sigabbrev_np(stop);
        EXPECT_TRUE(restored(p)) << sigabbrev_np(stop);
        ::kill(job, SIGCONT);
        EXPECT_TRUE(p.wait_key_mode()) << sigabbrev_np(stop);
    }
    EXPECT_EQ(typed(p, "k"), codes({'k'}) + "end\n");
    EXPECT_TRUE(restored(p));
}

}  // namespace
