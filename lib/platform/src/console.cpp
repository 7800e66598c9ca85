// DOS console input on a Linux terminal, pipe or file: the key test that does not
// wait, the read without echo with DOS key codes, and one word as "%s" reads it.
//
// Keys arrive as bytes; escape sequences of the common terminals (xterm and its
// relatives, the VT220 family, the Linux console, tmux and screen) become the extended
// keys the programs know (F1..F10, cursor left), delivered as 0 and then the scan code.
// A lone Escape and any sequence not known here are consumed whole and ignored, unless
// the program asks for every key (con_every_key).
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kEscWaitMs = 50;  // how long the rest of an escape sequence may take
constexpr int kKeyWaitMs = 2;   // how long a key test with nothing buffered may wait
constexpr int kTimeout = -2;

// Terminal state. `saved` is what we found; it is put back on every way out.
struct termios saved;
bool have_saved = false;
// Whether the terminal is in key-at-a-time mode; read and written by signal handlers too,
// hence an enum of sig_atomic_t's type.
enum RawState : sig_atomic_t {
    kCooked,   // as we found it (or never changed)
    kRaw,      // key-at-a-time, to be restored
    kStopped,  // restored while the program is stopped; raw again when it continues
};
volatile RawState raw_on = kCooked;
// Set when the program continues after a stop, until con_resumed reports it.
volatile sig_atomic_t resumed = 0;
volatile sig_atomic_t continues = 0;  // how often the program was continued
bool break_as_key = false;
bool every_key = false;

// Bytes read from standard input but not yet used.
unsigned char inbuf[256];
int in_pos = 0;
int in_len = 0;
bool in_eof = false;

// A scan code waiting to be returned after the 0 of an extended key.
int pending_scan = -1;
// A decoded key waiting for con_getch (con_kbhit decodes ahead), or kNoKey.
constexpr int kNoKey = -1000;
int ready_key = kNoKey;

// when: TCSAFLUSH on the way out (keys typed and never read are not left to the shell),
// TCSANOW where the program goes on reading (what was typed ahead stays to be read) and
// at a stop (where it may go on at once, or whoever reads the terminal next gets them).
void set_cooked(int when) {
    if (raw_on == kRaw && have_saved) {
        ::tcsetattr(0, when, &saved);
        raw_on = kCooked;
    }
}

void restore_terminal() {
    set_cooked(TCSAFLUSH);
}

void apply_raw();

void on_fatal_signal(int sig) {
    restore_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Signals whose default action ends the program; each gets on_fatal_signal when the
// program left it at the default. The real-time signals are added in install_handlers.
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,    SIGSEGV, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// Signals that stop the program; on_stop, armed again each time the program continues.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void on_stop(int);

void arm_stop_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    for (const int sig : kStopSignals) {
        ::sigaction(sig, &sa, nullptr);
    }
}

void on_continue(int);

void on_stop(int sig) {
    const int saved_errno = errno;
    const sig_atomic_t before = continues;
    const bool was_raw = raw_on == kRaw;
    set_cooked(TCSANOW);  // keys typed after the stop key are not lost
    if (was_raw) {
        raw_on = kStopped;
    }
    // The default action stops the program once the signal is let through, here, and
    // on_continue arms this handler again for the next stop. A process group without a
    // parent outside it in its session (an orphan) is not stopped: the signal is dropped,
    // and the program goes on as before.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    if (continues == before) {  // not stopped
        arm_stop_handlers();
        if (raw_on == kStopped) {
            raw_on = kCooked;
            apply_raw();
        }
    }
    errno = saved_errno;
}

void on_continue(int) {
    arm_stop_handlers();
    continues = continues + 1;
    resumed = 1;
    if (raw_on == kStopped) {
        raw_on = kCooked;
        apply_raw();
    }
}

void catch_if_default(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler;
    ::sigaction(sig, &sa, nullptr);
}

void install_handlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    std::atexit(restore_terminal);
    for (const int sig : kEndingSignals) {
        catch_if_default(sig, on_fatal_signal);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        catch_if_default(sig, on_fatal_signal);
    }
    // A write past the file-size limit then fails (EFBIG) and is reported as a write
    // error, instead of ending the program with the terminal left raw.
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        ::signal(SIGXFSZ, SIG_IGN);
    }
    arm_stop_handlers();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_continue;
    ::sigaction(SIGCONT, &sa, nullptr);
}

void apply_raw() {
    if (!have_saved) {
        return;
    }
    struct termios t = saved;
    // ICANON: each key at once, not a line after Return. ECHO, ECHONL: the program
    // echoes what it takes, and nothing else shows. IEXTEN: Ctrl-V and the like reach
    // the program instead of quoting the next key.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    // ISIG: Ctrl-C (and Ctrl-Z, Ctrl-Backslash) are keys when the program asks for them,
    // otherwise the terminal's signals as the user knows them.
    if (break_as_key) {
        t.c_lflag &= static_cast<tcflag_t>(~ISIG);
    } else {
        t.c_lflag |= ISIG;
    }
    // IXON: Ctrl-S and Ctrl-Q are keys, not a frozen screen. ICRNL, INLCR, IGNCR: Return
    // arrives as the CR that DOS gives for it, untranslated.
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    // VMIN 1, VTIME 0: a read waits for one byte, with no timer; polls do the waiting.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Output processing (OPOST) stays as found, so a line feed still starts a new line.
    // Marked before the change, so that a signal arriving as the terminal turns raw
    // still finds something to restore.
    raw_on = kRaw;
    int set = 0;
    do {
        // Interrupted when a background program is stopped by SIGTTOU: once it is
        // continued in the foreground, the change is made again.
        set = ::tcsetattr(0, TCSANOW, &t);
    } while (set != 0 && errno == EINTR);
    if (set != 0) {
        raw_on = kCooked;
    }
}

// Puts a terminal into key-at-a-time mode, once; a pipe or file is left alone.
void enter_raw() {
    if (raw_on == kRaw) {
        return;
    }
    if (!have_saved) {
        if (!::isatty(0) || ::tcgetattr(0, &saved) != 0) {
            return;
        }
        have_saved = true;
        install_handlers();
    }
    apply_raw();
}

// Waits up to timeout_ms (-1: forever) for input; false on timeout.
bool fill(int timeout_ms) {
    if (in_pos < in_len) {
        return true;
    }
    if (in_eof) {
        return true;
    }
    pollfd p{0, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return false;
        }
        break;
    }
    for (;;) {
        const ssize_t got = ::read(0, inbuf, sizeof inbuf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            in_eof = true;
        } else {
            in_pos = 0;
            in_len = static_cast<int>(got);
        }
        return true;
    }
}

// The next input byte, CON_EOF at the end, or kTimeout.
int next_byte(int timeout_ms) {
    if (!fill(timeout_ms)) {
        return kTimeout;
    }
    if (in_pos < in_len) {
        return inbuf[in_pos++];
    }
    return CON_EOF;
}

constexpr int kLeft = CON_SCAN_LEFT;

int function_key(int n) {
    return n >= 1 && n <= 10 ? CON_SCAN_F1 + n - 1 : 0;
}

constexpr int kLoneEscape = -1;

// The rest of an escape sequence after ESC. Returns a scan code; 0 when the sequence is
// not one we know (it is consumed either way); kLoneEscape for an Escape key by itself.
int decode_escape() {
    const int intro = next_byte(kEscWaitMs);
    if (intro < 0) {
        return kLoneEscape;
    }
    if (intro == 'O') {  // SS3: xterm's F1-F4, application cursor keys
        int c = next_byte(kEscWaitMs);
        bool modified = false;
        while (c >= '0' && c <= '9') {  // modifier digits (some terminals): another key
            modified = true;
            c = next_byte(kEscWaitMs);
        }
        if (modified) {
            return 0;
        }
        if (c >= 'P' && c <= 'S') {
            return function_key(c - 'P' + 1);
        }
        return c == 'D' ? kLeft : 0;
    }
    if (intro == 0x1B) {
        --in_pos;  // Escape, Escape: the first was alone, the second starts anew
        return kLoneEscape;
    }
    if (intro != '[') {
        // On a terminal, Alt with a key. From a pipe or a file, where bytes carry no
        // timing, only a sequence is one key: the Escape is alone, the byte the next key.
        if (every_key && !have_saved) {
            --in_pos;
            return kLoneEscape;
        }
        return 0;
    }
    // CSI: parameters, intermediates, one final byte.
    int c = next_byte(kEscWaitMs);
    if (c == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        c = next_byte(kEscWaitMs);
        return c >= 'A' && c <= 'E' ? function_key(c - 'A' + 1) : 0;
    }
    char params[16];
    int np = 0;
    bool overflow = false;
    while (c >= 0x20 && c <= 0x3F) {
        if (np < static_cast<int>(sizeof params) - 1) {
            params[np++] = static_cast<char>(c);
        } else {
            overflow = true;
        }
        c = next_byte(kEscWaitMs);
    }
    params[np] = '\0';
    if (c < 0x40 || c > 0x7E || overflow) {
        return 0;
    }
    if (np == 0) {
        if (c == 'D') {
            return kLeft;
        }
        if (c >= 'P' && c <= 'S') {
            return function_key(c - 'P' + 1);
        }
        return 0;
    }
    if (c == '~') {  // VT220 family, rxvt, tmux and screen: ESC [ n ~
        static const struct {
            const char* code;
            int key;
        } vt[] = {{"11", 1}, {"12", 2}, {"13", 3}, {"14", 4}, {"15", 5},
                  {"17", 6}, {"18", 7}, {"19", 8}, {"20", 9}, {"21", 10}};
        for (const auto& k : vt) {
            if (std::strcmp(params, k.code) == 0) {
                return function_key(k.key);
            }
        }
    }
    return 0;
}

// The terminal's suspend key (Ctrl-Z), where the terminal's own signals are off only
// because Ctrl-C is taken as a key, and the user's settings have one.
bool suspend_key(int b) {
    return have_saved && break_as_key && raw_on == kRaw && (saved.c_lflag & ISIG) != 0 &&
           saved.c_cc[VSUSP] != _POSIX_VDISABLE && b == saved.c_cc[VSUSP];
}

// One key: a character code, or CON_EXTENDED | scan code; CON_EOF at the
// end of input; kTimeout when nothing came within timeout_ms.
int decode_key(int timeout_ms) {
    for (;;) {
        const int b = next_byte(timeout_ms);
        if (b < 0) {
            return b;
        }
        if (b == 0) {
            return CON_EXTENDED | 0x03;  // a NUL byte (Ctrl-@) comes as DOS gives it: 0, 3
        }
        if (b == 0x1B) {
            const int scan = decode_escape();
            if (scan > 0) {
                return CON_EXTENDED | scan;
            }
            if (every_key) {
                // Escape as DOS gives it; a key DOS would give a scan code we do not
                // know comes as an extended key with scan code 0.
                return scan == kLoneEscape ? 0x1B : CON_EXTENDED;
            }
            continue;  // ignored whole; look for the next key
        }
        if (b == 0x7F || b == 0x08 || (have_saved && b == saved.c_cc[VERASE] && b != 0)) {
            return 8;
        }
        if (b == '\n') {
            return 13;  // a line end from a pipe or file is Return too
        }
        if (suspend_key(b)) {
            // While Ctrl-C is a key the terminal sends no signals; the suspend key still
            // suspends, as the terminal would: the whole job, as the shell started it.
            ::kill(0, SIGTSTP);
            continue;
        }
        return b;
    }
}

}  // namespace

int con_kbhit(void) {
    enter_raw();
    if (pending_scan >= 0 || ready_key != kNoKey) {
        return 1;
    }
    // Nothing buffered: give the processor away until a key comes, for at most
    // kKeyWaitMs. A caller that polls between key tests (kxterm's reports) then polls
    // every 2 ms: late enough to cost little while idle, too soon for anyone to see.
    const int key = decode_key(in_pos < in_len || in_eof ? 0 : kKeyWaitMs);
    if (key == kTimeout) {
        return 0;
    }
    ready_key = key;
    return 1;
}

int con_getch(void) {
    enter_raw();
    if (pending_scan >= 0) {
        const int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    int key = ready_key;
    ready_key = kNoKey;
    if (key == kNoKey) {
        key = decode_key(-1);
    }
    if (key == CON_EOF) {
        ready_key = CON_EOF;  // the end stays the end
        return CON_EOF;
    }
    if (key & CON_EXTENDED) {
        pending_scan = key & 0xFF;
        return 0;
    }
    return key;
}

int con_getword(char* buf, int size) {
    // The word is typed with echo and line editing, as the terminal does them; a word
    // typed before this read (typed ahead, pasted) is kept.
    const bool was_raw = raw_on == kRaw;
    set_cooked(TCSANOW);
    auto space = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    int c = ready_key >= 0 && ready_key < CON_EXTENDED ? ready_key : next_byte(-1);
    ready_key = kNoKey;
    while (c >= 0 && space(c)) {
        c = next_byte(-1);
    }
    int n = 0;
    bool too_long = false;
    while (c >= 0 && !space(c)) {
        if (n < size - 1) {
            buf[n++] = static_cast<char>(c);
        } else {
            too_long = true;
        }
        c = next_byte(-1);
    }
    if (was_raw) {
        apply_raw();
    }
    if (size > 0) {
        buf[too_long ? 0 : n] = '\0';
    }
    if (too_long) {
        return CON_TOOLONG;
    }
    if (n == 0) {
        return CON_EOF;
    }
    return n;
}

int con_resumed(void) {
    if (resumed == 0) {
        return 0;
    }
    resumed = 0;
    return 1;
}

void con_restore(void) {
    restore_terminal();
}

void con_every_key(int on) {
    every_key = on != 0;
}

void con_input_reset(void) {
    in_pos = 0;
    in_len = 0;
    in_eof = false;
    pending_scan = -1;
    ready_key = kNoKey;
}

void con_break(int as_key) {
    break_as_key = as_key != 0;
    if (raw_on == kRaw) {
        apply_raw();
    }
}
