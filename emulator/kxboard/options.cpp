/*
 * Turns the command line into one Options value, or ends the process with a single line on
 * standard error. parse_options walks the arguments from left to right, looks each name up in the
 * kOptions table and calls that row's function, which checks the value and stores it. Rules that
 * join several options are mostly tested after the loop, when every option has been seen, so there
 * the order on the command line does not matter. Bad input goes through fail(), which never
 * returns, so the parsers hand back only values that passed their checks.
 */
#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kx_version.h"
#include "platform/machine_image.h"

namespace {

// This is a printf format, not plain text: the two %u in the --resolution lines are filled by the
// "help" row, columns first and then lines. A literal percent sign added here has to be written as
// %%.
const char kUsage[] =
    "usage: kxboard [options] [-- COMMAND [ARGS...]]\n"
    "\n"
    "Runs an emulated KX-2400 graphics controller in a machine image that the suite's\n"
    "programs map as their PC's upper memory area. Without COMMAND it runs until Ctrl-C or\n"
    "SIGTERM and then removes the image. With COMMAND it starts the board, runs COMMAND with\n"
    "KXBUS naming the image, lets the board take what COMMAND left in the command FIFO,\n"
    "stops, and exits with COMMAND's exit status. A capture, trace file or snapshot that\n"
    "could not be written whole makes it 120 where it would be 0.\n"
    "\n"
    "Options (a value may follow as the next argument or after '=': --board=D000):\n"
    "  --image PATH        the machine image (default: $KXBUS, else /dev/shm/kxbus-UID.img)\n"
    "  --physical PATH     serve the boards in PATH laid out as a PC's first megabyte of\n"
    "                      physical memory instead, which the programs reach as\n"
    "                      KXBUS=mem:PATH with KX2401 set (plain memory answers neither the\n"
    "                      scan's probe nor the image tools' row access; docs/card.md)\n"
    "  --board SEG         install a board at segment SEG, in hex (default: one at D000);\n"
    "                      may be given more than once; the programs' scan finds boards at\n"
    "                      C000 to EFC0 in 1 KB steps, elsewhere they need KX2401\n"
    "  --resolution WxH    frame buffer of every board, W 1-%u columns, H 1-%u lines\n"
    "                      (default 640x480)\n"
    "  --window WxH        the default window the board reports to the image tools, at\n"
    "                      most the frame buffer (default: the whole frame buffer)\n"
    "  --ram SEG[:SIZE]    install plain RAM at segment SEG, SIZE bytes (default 1024, at\n"
    "                      most 65536); it reads back what is written, and the board scan\n"
    "                      passes over it; may be given more than once\n"
    "  --capture FILE      write every byte the board takes from the command FIFO to FILE,\n"
    "                      in order; FILE is complete when kxboard has stopped\n"
    "  --snapshot FILE     write the first board's high-resolution picture (its frame\n"
    "                      buffer through the current lookup table) to FILE as a PNG when\n"
    "                      kxboard stops, after the board has carried out everything it\n"
    "                      was sent, and on each SIGUSR1 while it runs\n"
    "  --trace             print every command the boards carry out, decoded, one line\n"
    "                      each, on standard error (docs/board.md lists the commands)\n"
    "  --trace-file FILE   the same into FILE\n"
    "  --trace-time        begin each trace line with its time, in seconds since kxboard\n"
    "                      started (to the microsecond)\n"
    "  --history           keep what the boards carry out (commands, refusals, reports,\n"
    "                      replies, resets), for the view's command list, stepping and\n"
    "                      pixel history (on with --view); docs/view.md\n"
    "  --history-limit MB  at most MB megabytes of history a board (default 256); the\n"
    "                      oldest goes first\n"
    "  --replay FILE       carry out FILE (a --capture, or any command file) on a board of\n"
    "                      its own, with no program: then --snapshot writes the picture and\n"
    "                      kxboard ends, or --view serves it until Ctrl-C; the resets that\n"
    "                      --capture wrote into FILE.resets come where they came\n"
    "  --until N           with --replay: stop after command N (from 1)\n"
    "  --view [ADDR:]PORT  serve a live, read-only web page of the boards' pictures, state\n"
    "                      and trace on PORT (0: any free one) at ADDR (default 127.0.0.1);\n"
    "                      kxboard prints the page's address, which carries a token\n"
    "Picture tests (they need COMMAND; docs/testing.md shows the workflow):\n"
    "  --expect REF.png    once COMMAND has ended and the board has carried out everything,\n"
    "                      compare the first board's picture (as --snapshot writes it) with\n"
    "                      REF.png; a difference is one line and exit status 121. A missing\n"
    "                      REF.png is written from the picture, and said so; with CI set in\n"
    "                      the environment a missing REF.png fails instead (status 122)\n"
    "  --diff FILE.png     when the pictures differ, write the reference, the board's\n"
    "                      picture and the differing pixels (magenta; masked areas hatched)\n"
    "                      side by side\n"
    "  --mask X,Y,W,H      leave out W by H pixels at column X, line Y from the top; may be\n"
    "                      given more than once\n"
    "  --tolerance N       channels that differ by at most N (0-255) count as equal\n"
    "  --update            write the picture to REF.png, after a run that did not fail\n"
    "  --keep-failure DIR  when the run fails, write the picture, the diff, the trace, the\n"
    "                      capture, the boards' state (JSON) and their reports into DIR\n"
    "  --timeout SECONDS   stop COMMAND (SIGTERM, SIGKILL 2 s later) when it runs longer;\n"
    "                      exit status 124\n"
    "  --refused-fails     a command the board refused fails the run (status 123), and the\n"
    "                      first is named\n"
    "Faults, to see the programs' failure paths:\n"
    "  --stuck-reset KIND  the board never clears the cold or warm reset flag (KIND cold\n"
    "                      or warm) once a program has raised it\n"
    "  --bad-status N      status byte 0x30D holds N (0-255; a value above 1 fails the check)\n"
    "  --stall-after N     the board stops taking command bytes after N of them\n"
    "  --late MS           reports and replies reach their FIFO MS milliseconds late\n"
    "\n"
    "  -h, --help          this text\n"
    "  --version           the suite's version\n";

// Reads the whole of text as an unsigned number of at most max. A false return can still have
// changed out, so callers use it only after true.
bool parse_number(const std::string& text, int radix, unsigned long long max,
                  unsigned long long& out) {
    // strtoull would read an empty string as 0 and leave end on the terminator, which looks like
    // success below.
    if (text.empty()) {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so a leftover value would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, radix);
    // The end test refuses trailing characters, as in "12k". The sign tests are needed because
    // strtoull accepts "-1" and wraps it to a huge unsigned value instead of failing.
    return errno == 0 && *end == '\0' && out <= max && text[0] != '-' && text[0] != '+';
}

// Segments are hex with or without a prefix: "D000" and "0xD000" both give 0xD000. A bare "0x"
// leaves nothing to parse and is refused.
uint16_t parse_segment(const std::string& text) {
    std::string t = text;
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) {
        t = t.substr(2);
    }
    unsigned long long v = 0;
    // The limit of 0xFFFF is what makes the narrowing to uint16_t below lossless.
    if (!parse_number(t, 16, 0xFFFF, v)) {
        fail("not a segment (1 to 4 hex digits): " + text);
    }
    return static_cast<uint16_t>(v);
}

// Splits at the first lower-case x, so "640x480" gives 640 and 480, while "640" or "640x" is
// refused. Zero is refused too, which leaves a window of 0 by 0 in Options to mean that --window
// was not given.
void parse_size(const std::string& v, uint16_t& width, uint16_t& height) {
    const auto x = v.find('x');
    unsigned long long w = 0, h = 0;
    // The search result is tested first because substr(x + 1) would wrap round to the start of the
    // text if there were no x. The limit 0x7FFF (32767) fits both outputs.
    if (x == std::string::npos || !parse_number(v.substr(0, x), 10, 0x7FFF, w) ||
        !parse_number(v.substr(x + 1), 10, 0x7FFF, h) || w == 0 || h == 0) {
        fail("not a size WxH: " + v);
    }
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
}

// The segment is hex but the size is decimal: "C800:4096" gives segment 0xC800 with 4096 bytes.
// Without a colon the size keeps RamConfig's own default.
kxemu::RamConfig parse_ram(const std::string& v) {
    const auto colon = v.find(':');
    kxemu::RamConfig r;
    // When there is no colon, colon is npos and substr takes the whole text.
    r.segment = parse_segment(v.substr(0, colon));
    if (colon != std::string::npos) {
        unsigned long long n = 0;
        // 65536 itself is allowed, one more than 16 bits can hold, which is why the size is cast
        // to 32 bits.
        if (!parse_number(v.substr(colon + 1), 10, 0x10000, n) || n == 0) {
            fail("not a RAM size (1 to 65536 bytes): " + v.substr(colon + 1));
        }
        r.size = static_cast<uint32_t>(n);
    }
    return r;
}

// Decimal number from 0 to max; why is the complete message printed for a bad one. Zero passes, so
// an option that counts from 1 tests for it after the call.
unsigned long long parse_count(const std::string& v, unsigned long long max, const char* why) {
    unsigned long long n = 0;
    if (!parse_number(v, 10, max, n)) {
        fail(why);
    }
    return n;
}

// An output file's name: an empty one names no file at all.
std::string file_name(const char* option, const std::string& v) {
    // In Options an empty name means the option was not given, so "--capture=" would otherwise be
    // accepted and then do nothing.
    if (v.empty()) {
        fail(std::string("--") + option + " needs a file name, not an empty one");
    }
    return v;
}

// One option: its name without the leading "--", whether a value follows, and what it
// does to the options. A new option is one more row.
struct Option {
    const char* name;
    bool takes_value;
    // A plain function pointer, so the lambdas in the table capture nothing and leave their
    // results in the Options they are passed. For an option without a value the string is empty.
    void (*apply)(Options& o, const std::string& value);
};

// Rows are found by name, so their order carries no meaning. A row runs as soon as its option is
// read: it can check its own value, and options already seen, but a rule that depends on later
// options belongs at the end of parse_options.
const Option kOptions[] = {
    {"help", false,
     [](Options&, const std::string&) {
         // Exits while parsing is still under way, so options after --help are not looked at,
         // while a bad one before it has already ended the run with status 2.
         std::printf(kUsage, kximage::kMaxPixelWindow, kximage::kMaxFbLines);
         std::exit(0);
     }},
    {"version", false,
     [](Options&, const std::string&) {
         std::puts("kxboard " KX_VERSION);
         std::exit(0);
     }},
    {"image", true,
     [](Options& o, const std::string& v) {
         // Together with the test in the "physical" row this refuses the pair in either order. A
         // repeated --image is accepted and the last one holds.
         if (o.physical) {
             fail("--image and --physical both name the board's memory; give one");
         }
         o.image = v;
         o.image_given = true;
     }},
    {"physical", true,
     [](Options& o, const std::string& v) {
         if (o.image_given || o.physical) {
             fail("--image and --physical both name the board's memory; give one");
         }
         // The path shares the image field with --image; only the physical flag tells the two
         // apart.
         o.image = v;
         o.image_given = true;
         o.physical = true;
     }},
    {"board", true, [](Options& o, const std::string& v) { o.boards.push_back(parse_segment(v)); }},
    {"resolution", true,
     [](Options& o, const std::string& v) { parse_size(v, o.width, o.height); }},
    {"window", true,
     [](Options& o, const std::string& v) { parse_size(v, o.window_width, o.window_height); }},
    {"ram", true, [](Options& o, const std::string& v) { o.rams.push_back(parse_ram(v)); }},
    {"capture", true,
     [](Options& o, const std::string& v) { o.capture = file_name("capture", v); }},
    {"snapshot", true,
     [](Options& o, const std::string& v) { o.snapshot = file_name("snapshot", v); }},
    {"trace", false, [](Options& o, const std::string&) { o.firmware.trace = true; }},
    {"trace-time", false, [](Options& o, const std::string&) { o.firmware.trace_time = true; }},
    {"history", false, [](Options& o, const std::string&) { o.firmware.history = true; }},
    {"history-limit", true,
     [](Options& o, const std::string& v) {
         // The shift turns megabytes into bytes: 256 becomes 268435456. The largest value, 1048576
         // MB, becomes 2 to the power 40, which needs a 64-bit size_t.
         o.firmware.history_limit = static_cast<size_t>(
             parse_count(v, 1 << 20, "--history-limit takes 1 to 1048576 MB") << 20);
         if (o.firmware.history_limit == 0) {
             fail("--history-limit takes 1 to 1048576 MB");
         }
     }},
    {"replay", true,
     [](Options& o, const std::string& v) {
         o.replay = file_name("replay", v);
         // A replay turns the history on by itself, so --history need not be given with it.
         o.firmware.history = true;
         o.firmware.pauses = false;
     }},
    {"until", true,
     [](Options& o, const std::string& v) {
         o.firmware.stop_after = parse_count(v, 1ULL << 62, "--until takes a command's number");
         // Zero is the value stop_after has when --until was not given, and parse_options relies
         // on that to notice --until without --replay.
         if (o.firmware.stop_after == 0) {
             fail("--until takes a command's number, from 1");
         }
     }},
    {"trace-file", true,
     [](Options& o, const std::string& v) { o.firmware.trace_file = file_name("trace-file", v); }},
    {"view", true,
     [](Options& o, const std::string& v) {
         // Kept as text and not checked here. Because view is an optional, even an empty value
         // counts as given. The page needs the journal and the history, so both are switched on
         // with it.
         o.view = v;
         o.firmware.journal = true;
         o.firmware.history = true;
     }},
    {"expect", true, [](Options& o, const std::string& v) { o.check.expect = v; }},
    {"diff", true, [](Options& o, const std::string& v) { o.check.diff = v; }},
    {"mask", true,
     [](Options& o, const std::string& v) { o.check.how.masks.push_back(parse_mask(v)); }},
    {"tolerance", true,
     [](Options& o, const std::string& v) {
         o.check.how.tolerance =
             static_cast<int>(parse_count(v, 255, "--tolerance takes 0 to 255"));
     }},
    {"update", false, [](Options& o, const std::string&) { o.check.update = true; }},
    {"keep-failure", true,
     [](Options& o, const std::string& v) {
         if (v.empty()) {
             fail("--keep-failure needs a folder");
         }
         o.check.keep_failure = v;
         // Set here so that the reports are already being recorded when a run fails; they could
         // not be collected afterwards.
         o.firmware.journal = true;  // the reports the board sent
     }},
    {"timeout", true,
     [](Options& o, const std::string& v) {
         char* end = nullptr;
         errno = 0;
         const double s = std::strtod(v.c_str(), &end);
         // The range is written as a negated "inside" test so that "nan", which strtod accepts, is
         // refused: every comparison with it is false. The lower bound matters as well, since a
         // timeout of 0 ms stands for none.
         if (v.empty() || *end != '\0' || errno != 0 || !(s >= 0.001 && s <= 1e6)) {
             fail("--timeout takes seconds, 0.001 to 1000000: " + v);
         }
         // Fractions of a millisecond are cut off: 2.5 gives 2500 ms and 1.2345 gives 1234 ms.
         o.check.timeout = std::chrono::milliseconds(static_cast<long long>(s * 1000));
     }},
    {"refused-fails", false, [](Options& o, const std::string&) { o.check.refused_fails = true; }},
    {"stuck-reset", true,
     [](Options& o, const std::string& v) {
         // Each kind sets its own flag, so giving the option twice, once with cold and once with
         // warm, makes both stick.
         if (v == "cold") {
             o.faults.cold_stuck = true;
         } else if (v == "warm") {
             o.faults.warm_stuck = true;
         } else {
             fail("--stuck-reset takes cold or warm, not " + v);
         }
     }},
    {"bad-status", true,
     [](Options& o, const std::string& v) {
         o.faults.bad_status = static_cast<int>(parse_count(v, 255, "--bad-status takes 0 to 255"));
     }},
    {"stall-after", true,
     [](Options& o, const std::string& v) {
         // The limit of 2 to the power 62 keeps the cast to a signed long long from turning
         // negative.
         o.faults.stall_after = static_cast<long long>(
             parse_count(v, 1ULL << 62, "--stall-after takes a count of bytes"));
     }},
    {"late", true,
     [](Options& o, const std::string& v) {
         o.faults.late = std::chrono::milliseconds(
             parse_count(v, 60000, "--late takes 0 to 60000 milliseconds"));
     }},
};

// Exact match on the name without its dashes; nullptr when no row has it, which the caller reports
// as an unknown option.
const Option* find_option(std::string_view name) {
    for (const Option& opt : kOptions) {
        if (name == opt.name) {
            return &opt;
        }
    }
    return nullptr;
}

}  // namespace

// Callers carry on after the call as if their check had held, for example by using a pointer just
// found to be null, so this must never return. The checks in picture_check.cpp end through it too.
void fail(const std::string& line) {
    std::fprintf(stderr, "kxboard: %s\n", line.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    // Set before the loop so that --image or --physical simply replaces it.
    o.image = kximage::image_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            // Everything after "--" belongs to the command, even words that look like options:
            // "--trace -- prog --help" gives the command prog with the argument --help.
            o.command.assign(argv + i + 1, argv + argc);
            if (o.command.empty()) {
                fail("no command after --");
            }
            break;
        }
        // "--name value", "--name=value", or -h. Names are matched in full only, so that
        // a later option never changes what an abbreviation meant.
        const bool is_long = a.rfind("--", 0) == 0;
        // Splits at the first '=', so a value may contain more of them. "--board=D000" gives the
        // name "--board" and the value "D000". Arguments without the two dashes are not split.
        const auto eq = is_long ? a.find('=') : std::string::npos;
        const std::string name = eq == std::string::npos ? a : a.substr(0, eq);
        const Option* opt = is_long     ? find_option(std::string_view(name).substr(2))
                            : a == "-h" ? find_option("help")
                                        : nullptr;
        // Stray words end up here too, since anything that is neither a long option nor -h leaves
        // opt null.
        if (opt == nullptr) {
            fail("unknown option " + a + " (see kxboard --help)");
        }
        std::string value;
        if (eq != std::string::npos) {
            if (!opt->takes_value) {
                fail(name + " takes no value (see kxboard --help)");
            }
            value = a.substr(eq + 1);
        } else if (opt->takes_value) {
            if (i + 1 >= argc) {
                fail(a + " needs a value (see kxboard --help)");
            }
            // The next argument is taken whatever it looks like, even when it starts with dashes
            // or is "--". The increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        opt->apply(o, value);
    }
    // The default is added after the loop, so a --board on the command line replaces the board at
    // D000 instead of adding to it.
    if (o.boards.empty()) {
        o.boards.push_back(0xD000);
    }
    // The image tools work in the window the board reports: it must lie in the frame buffer.
    if (o.window_width > o.width || o.window_height > o.height) {
        fail("--window " + std::to_string(o.window_width) + "x" + std::to_string(o.window_height) +
             " is larger than the frame buffer (" + std::to_string(o.width) + "x" +
             std::to_string(o.height) + ")");
    }
    check_options(o.check, !o.command.empty());
    if (!o.replay.empty()) {
        if (!o.command.empty()) {
            fail("--replay runs no command");
        }
        // A replay has no program to wait for, so without a picture to write or a page to serve it
        // would have no result.
        if (!o.view && o.snapshot.empty()) {
            fail("--replay needs --snapshot FILE or --view PORT");
        }
    } else if (o.firmware.stop_after != 0) {
        fail("--until needs --replay");
    }
    return o;
}
