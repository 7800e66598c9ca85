// Attacks on the suite, end to end: each row is what a user, another user or bad luck does
// (the environment, a kxboard with options, a program with arguments and input, something
// done while it runs) and what must be seen (one line, an exit status, the terminal as it
// was, files left or gone). Rows run the built programs in a scratch folder of their own.
#include <gtest/gtest.h>
#include <signal.h>

#include "attack.hpp"

namespace {

using kxtest::Attack;
using kxtest::Step;
using namespace std::chrono_literals;

const std::string kLongLine = std::string(72, 'a') + "\r";

// kxterm, in a terminal, types lines at a board that takes nothing until it waits for room
// in the command FIFO; then `then` is done, and it must end with `line` and status -1.
Attack kxterm_waits_for_room(const char* name, Step then, const char* line) {
    then.fifo_full = true;
    return {
        .name = name,
        .board = {{"--stall-after", "0"}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>",
                        .key_mode = true,
                        .keys = kLongLine + kLongLine + kLongLine + kLongLine},
                   then},
        .line = line,
        .status = 255,
    };
}

// ---- bus and users: who may use an image, and a bus that goes away ----

const Attack kBus[] = {
    {
        .name = "NoImageIsNoBoard",
        .program = {"kxreset"},
        .line = "ERROR: no KX2401 found",
        .status = 255,
        .files = {{"{image}", false}},
    },
    {
        .name = "AnotherUserCannotOpenTheImage",
        .setup = "chmod 755 {dir}",
        .board = {{}},
        .program = {"kxreset"},
        .program_as_other = true,
        .line = "ERROR: no KX2401 found",
        .status = 255,
    },
    {
        .name = "NoImageSaysWhereAndHowToStartABoard",
        .program = {"kxreset"},
        .line = "kxreset: no machine image at {image} (named by KXBUS); run kxboard to start "
                "an emulated board",
        .status = 255,
    },
    // Another user's board at our path would receive all we send and answer for the board.
    {
        .name = "AnotherUsersImageIsNoBoard",
        .setup = "chmod 1777 {dir} && printf 'secret\\n' > secret.cmd",
        .board = {{"--capture", "{dir}/stolen.bin"}},
        .board_as_other = true,
        .program = {"kxsend", "secret.cmd"},
        .line = "kxsend: not using the machine image {image}: it belongs to another user "
                "(uid {uid})",
        .status = 255,
    },
    {
        .name = "AnImageOthersMayWriteIsNoBoard",
        .board = {{}},
        .program = {"sh", "-c", "chmod 666 {image} && exec {bin}/kxreset"},
        .line = "kxreset: not using the machine image {image}: others may write to it (mode 0666)",
        .status = 255,
    },
    {
        .name = "ALinkToAnImageIsNoBoard",
        .board = {{}},
        .program = {"sh", "-c",
                    "ln -s {image} link.img && KXBUS={dir}/link.img exec {bin}/kxreset"},
        .line = "kxreset: not using the machine image {dir}/link.img: it is a symbolic link",
        .status = 255,
    },
    // A board that goes away while a program waits for room in its command FIFO.
    {
        .name = "KxsendEndsWhenItsKxboardIsKilled",
        .setup = "head -c 4000 /dev/zero | tr '\\0' A > a.cmd",
        .board = {{"--stall-after", "0"}},
        .program = {"kxsend", "a.cmd"},
        .during = {Step{.fifo_full = true, .board_signal = SIGKILL}},
        .line = "kxsend: the board at 0xd0000000 went away (its kxboard ended)",
        .status = 255,
        .files = {{"{image}", true}},
    },
    {
        .name = "KxsendEndsWhenTheImageIsRemoved",
        .setup = "head -c 4000 /dev/zero | tr '\\0' A > a.cmd",
        .board = {{"--stall-after", "0"}},
        .program = {"kxsend", "a.cmd"},
        .during = {Step{.fifo_full = true, .shell = "rm {image}"}},
        // kxboard stops when its image is removed; the program waits for that.
        .line = "kxsend: the board at 0xd0000000 went away (its kxboard ended)",
        .status = 255,
    },
    // kxsend -e waits for the board to take its last bytes; a board that never does is
    // said once, and one that goes away ends that wait too.
    {
        .name = "KxsendEWaitsForItsLastBytesSayingSoUntilItsKxboardIsKilled",
        .setup = "printf 'xyz\\nC 1\\n' > a.cmd",
        .board = {{"--stall-after", "4"}},
        .program = {"kxsend", "-e", "a.cmd"},
        .during = {Step{.shows = "Error: Opcode"},
                   Step{.shows = "kxsend: still waiting for the board at 0xd0000000 to take "
                                 "everything sent; Ctrl-C gives up",
                        .board_signal = SIGKILL}},
        .line = "kxsend: the board at 0xd0000000 went away (its kxboard ended)",
        .status = 255,
    },
    kxterm_waits_for_room("KxtermEndsWhenItsKxboardStops", Step{.board_signal = SIGTERM},
                          "kxterm: the board at 0xd0000000 went away (its kxboard ended)"),
    {
        .name = "IdleKxtermEndsWhenItsKxboardIsKilled",
        .board = {{}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .board_signal = SIGKILL}},
        .line = "kxterm: the board at 0xd0000000 went away (its kxboard ended)",
        .status = 255,
    },
    // A shrunken image must not kill a program with SIGBUS.
    kxterm_waits_for_room("KxtermSurvivesItsImageTruncated", Step{.shell = "truncate -s 0 {image}"},
                          "kxterm: the board at 0xd0000000 went away (its image was truncated)"),
    // A copy names the kxboard of the image it was copied from, which still runs; but no
    // kxboard holds the copy, and no program may wait on it for ever.
    {
        .name = "ACopyOfALiveImageIsNoBoard",
        .board = {{}},
        .program = {"sh", "-c", "cp {image} copy.img && KXBUS={dir}/copy.img exec {bin}/kxreset"},
        .line = "kxreset: not using the machine image {dir}/copy.img: no kxboard runs on it (it "
                "was left behind or copied); start one with kxboard",
        .status = 255,
    },
    // A wait without end says so once, and goes on until Ctrl-C.
    {
        .name = "AResetThatNeverEndsSaysSoOnce",
        .board = {{"--stuck-reset", "cold"}},
        .program = {"kxreset"},
        .during = {Step{.shows = "kxreset: still waiting for the board at 0xd0000000 to finish "
                                 "its cold reset; Ctrl-C gives up",
                        .signal = SIGINT}},
        .status = 128 + SIGINT,
    },
    // A truncated image under a waiting program reads as an empty slot, never as the
    // answer it waits for.
    {
        .name = "AResetWaitedForOnATruncatedImageIsNoSuccess",
        .board = {{"--stuck-reset", "cold"}},
        .program = {"kxreset"},
        .during = {Step{.shows = "kxreset: still waiting for the board at 0xd0000000 to finish "
                                 "its cold reset; Ctrl-C gives up",
                        .shell = "truncate -s 0 {image}"}},
        .line = "kxreset: the board at 0xd0000000 went away (its image was truncated)",
        .status = 255,
    },
    {
        .name = "AResetWaitedForOnAShortenedImageIsNoSuccess",
        .board = {{"--stuck-reset", "cold"}},
        .program = {"kxreset"},
        .during = {Step{.shows = "kxreset: still waiting for the board at 0xd0000000 to finish "
                                 "its cold reset; Ctrl-C gives up",
                        .shell = "truncate -s 4096 {image}"}},
        .line = "kxreset: the board at 0xd0000000 went away (its image was truncated)",
        .status = 255,
    },
};

// ---- kxboard: its image, its files, its signals ----

const Attack kKxboard[] = {
    {
        .name = "PlantedLinkAtTheImageIsRefused",
        .setup = "ln -s {dir}/target {image}",
        .program = {"kxboard", "--image", "{image}", "--", "true"},
        .line = "kxboard: {image} is a symbolic link, which kxboard never follows; remove it, "
                "or give kxboard another --image",
        .status = 2,
        .files = {{"{image}", true}, {"{dir}/target", false}},
    },
    // What else is at the path, said, and left alone.
    {
        .name = "AFolderAtTheImageIsSaid",
        .setup = "mkdir {image}",
        .program = {"kxboard", "--image", "{image}", "--", "true"},
        .line = "kxboard: {image} is a directory, not a machine image; give kxboard another "
                "--image",
        .status = 2,
        .files = {{"{image}", true}},
    },
    {
        .name = "AFileThatIsNoImageIsSaid",
        .setup = "echo notes >{image}",
        .program = {"kxboard", "--image", "{image}", "--", "true"},
        .line = "kxboard: {image} is a file that is no machine image; remove it, or give kxboard "
                "another --image",
        .status = 2,
        .files = {{"{image}", true}},
    },
    {
        .name = "APipeAtTheImageIsSaid",
        .setup = "mkfifo {image}",
        .program = {"kxboard", "--image", "{image}", "--", "true"},
        .line = "kxboard: {image} is a device, pipe or socket, not a machine image; give kxboard "
                "another --image",
        .status = 2,
        .files = {{"{image}", true}},
    },
    // Output files: only a regular file (or nothing) is replaced by a rename; a link, a
    // device or standard output is written through, and a write that fails is a failure,
    // in kxboard's status (120 where the command succeeded) with one line.
    {
        .name = "ASnapshotThroughALinkKeepsTheLink",
        .setup = "ln -s /dev/full full",
        .program = {"sh", "-c",
                    "{bin}/kxboard --image {dir}/b.img --snapshot full -- true 2>/dev/null; "
                    "st=$?; test -L full && echo \"status $st, the link kept\""},
        .line = "status 120, the link kept",
        .status = 0,
    },
    {
        .name = "ASnapshotThroughALinkIsWrittenWhereItPoints",
        .setup = "echo old >t.png && ln -s t.png l.png",
        .program = {"sh", "-c",
                    "{bin}/kxboard --image {dir}/b.img --snapshot l.png -- true && test -L l.png "
                    "&& echo \"$(head -c 4 t.png | tail -c 3) where the link points\""},
        .line = "PNG where the link points",
        .status = 0,
    },
    {
        .name = "ASnapshotToStandardOutputWritesThePng",
        .setup = "ln -s /proc/self/fd/1 stdout",
        .program = {"sh", "-c",
                    "x=$({bin}/kxboard --image {dir}/b.img --snapshot stdout -- true | head -c 4 "
                    "| tail -c 3); test -L stdout && echo \"$x on standard output\""},
        .line = "PNG on standard output",
        .status = 0,
    },
    {
        .name = "ACaptureToAFullDeviceIsTheStatus",
        .setup = "echo 'C 1' >one.cmd",
        .program = {"kxboard", "--image", "{dir}/b.img", "--capture", "/dev/full", "--",
                    "{bin}/kxsend", "one.cmd"},
        .line = "kxboard: cannot write /dev/full: No space left on device",
        .status = 120,
    },
    {
        // more than a buffer's worth: a write fails while the board runs
        .name = "ALongCaptureToAFullDeviceIsTheStatus",
        .setup = "for i in $(seq 5000); do echo 'C 1'; done >many.cmd",
        .program = {"kxboard", "--image", "{dir}/b.img", "--capture", "/dev/full", "--",
                    "{bin}/kxsend", "many.cmd"},
        .line = "kxboard: cannot write /dev/full: No space left on device",
        .status = 120,
    },
    {
        .name = "ATraceFileToAFullDeviceIsTheStatus",
        .setup = "echo 'C 1' >one.cmd",
        .program = {"kxboard", "--image", "{dir}/b.img", "--trace-file", "/dev/full", "--",
                    "{bin}/kxsend", "one.cmd"},
        .line = "kxboard: cannot write the trace (No space left on device); tracing stops",
        .status = 120,
    },
    {
        .name = "AFailedCommandKeepsItsStatusBesideAFailedCapture",
        .program = {"kxboard", "--image", "{dir}/b.img", "--capture", "/dev/full", "--", "sh", "-c",
                    "echo C 1 >c.cmd && {bin}/kxsend c.cmd >/dev/null; exit 3"},
        .line = "kxboard: cannot write /dev/full: No space left on device",
        .status = 3,
    },
    {
        .name = "AStoppedBoardsFailedCaptureIsItsStatus",
        .board = {{"--capture", "/dev/full"}},
        .program = {"sh", "-c", "echo C 1 >c.cmd && exec {bin}/kxsend c.cmd"},
        .status = 0,
        .board_line = "kxboard: cannot write /dev/full: No space left on device",
        .board_status = 120,
    },
    {
        .name = "SigtermRemovesItsImage",
        .board = {{}},
        .during = {Step{.board_signal = SIGTERM}, Step{.board_ends = true}},
        .board_status = 0,
        .files = {{"{image}", false}},
    },
    // Its image gone, kxboard says so in one line and stops: no program can reach it.
    {
        .name = "TruncatedImageStopsTheBoardWithOneLine",
        .board = {{}},
        .during = {Step{.shell = "truncate -s 0 {image}"}, Step{.board_ends = true}},
        .board_line = "kxboard: the image {image} was truncated; the board stops",
        .board_status = 1,
        .files = {{"{image}", false}},
    },
    {
        .name = "RemovedImageStopsTheBoardWithOneLine",
        .board = {{}},
        .during = {Step{.shell = "rm {image}"}, Step{.board_ends = true}},
        .board_line = "kxboard: the image {image} was removed; the board stops",
        .board_status = 1,
    },
    {
        .name = "ReplacedImageStopsTheBoardAndStays",
        .board = {{}},
        .during = {Step{.shell = "echo other >{dir}/other && mv {dir}/other {image}"},
                   Step{.board_ends = true}},
        .board_line = "kxboard: the image {image} was replaced by another file; the board stops",
        .board_status = 1,
        .files = {{"{image}", true}},
    },
    // kxboard &; rm $KXBUS; kxboard &; kill %1: the second board keeps its image.
    {
        .name = "AStoppingBoardRemovesOnlyItsOwnImage",
        .board = {{}},
        .during =
            {
                Step{.shell = "rm {image} && ({bin}/kxboard --image {image} </dev/null >/dev/null "
                              "2>{dir}/second.err & echo $! >{dir}/second.pid) && "
                              "for i in $(seq 2000); do grep -q 'Ctrl-C stops it' "
                              "{dir}/second.err && exit 0; sleep 0.01; done; exit 1"},
                Step{.board_signal = SIGTERM},
                Step{.board_ends = true},
                Step{.shell = "test -f {image} && KXBUS={image} {bin}/kxreset >/dev/null 2>&1 && "
                              "kill $(cat {dir}/second.pid)"},
            },
    },
    // Pairs of kxboards started at the same moment on a fresh path: one runs, on the
    // image at the path (its command finds its own pid in it), the other is refused.
    {
        .name = "TwoBoardsStartedTogetherNeverBothRun",
        .program = {"sh", "-c",
                    "for i in $(seq 20); do for j in 1 2; do ({bin}/kxboard --image {dir}/r$i.img "
                    "-- sh -c 'sleep 0.3; [ \"$(od -An -tu4 -j28 -N4 \"$KXBUS\" | tr -d \" \")\" "
                    "= \"$PPID\" ]' 2>/dev/null; echo $? >{dir}/s-$i-$j) & done; done; wait; "
                    "echo \"running $(cat {dir}/s-* | grep -c '^0$'), refused $(cat {dir}/s-* | "
                    "grep -c '^2$')\""},
        .line = "running 20, refused 20",
        .status = 0,
    },
    {
        .name = "ARelativeImageReachesTheCommandAbsolute",
        .program = {"kxboard", "--image", "rel.img", "--", "sh", "-c",
                    "cd / && test -f \"$KXBUS\" && echo \"$KXBUS\""},
        .line = "{dir}/rel.img",
        .status = 0,
        .files = {{"{dir}/rel.img", false}},
    },
    // kxboard --trace 2>&1 | head: the trace ends, the board goes on and cleans up.
    {
        .name = "ATraceReaderGoingAwayEndsOnlyTheTrace",
        .setup = "for i in $(seq 40000); do echo 'C 1'; done >c.cmd",
        .program = {"sh", "-c",
                    "{ {bin}/kxboard --image {dir}/t.img --trace -- sh -c "
                    "'exec {bin}/kxsend {dir}/c.cmd >/dev/null 2>&1'; echo \"kxboard status $?\" "
                    ">{dir}/st; } 2>&1 | head -c 1 >/dev/null; cat {dir}/st"},
        .line = "kxboard status 0",
        .status = 0,
        .files = {{"{dir}/t.img", false}},
    },
    // A long backlog behind a W pause: a cold reset made once the board carries out the
    // backlog (its first fill shows in the trace) is answered at once, not once the 20000
    // fills are done (tens of seconds). The board takes the whole file while the pause
    // holds it, and a warm reset then ends the pause: nothing hangs on how fast kxsend
    // hands the file over on a loaded machine.
    {
        .name = "AResetBehindALongBacklogIsAnswered",
        .setup = "(printf 'RF\\nLF 1\\nW 30000\\n'; for i in $(seq 20000); do echo A; done) "
                 ">fills.cmd",
        .board = {{"--trace"}},
        .program = {"sh", "-c",
                    "{bin}/kxsend fills.cmd >/dev/null && echo sent && read go && "
                    "{bin}/kxreset && echo reset answered"},
        .during = {Step{.shows = "sent"}, Step{.fifo_drained = true, .warm_reset = true},
                   Step{.board_shows = "\nA\n", .keys = "go\n"}},
        .deadline = 8s,
        .line = "reset answered",
        .status = 0,
    },
    // Text reports (exp 1) end in ESC E, the terminal's next line; a code report behind a
    // text waits until the text has been read. So kxsend -e and kxterm show one report a
    // line, and the code by its name, not as a raw byte inside the text.
    {
        .name = "KxsendShowsOneReportALine",
        .setup = "printf 'exp 1\\nC 300\\nexp 0\\nLI 9\\n' >r.cmd",
        .board = {{}},
        .program = {"kxsend", "-e", "r.cmd"},
        .line = "Error: Range: C 300\x1b"
                "EError: Range",
        .status = 0,
    },
    {
        .name = "KxtermShowsACodeAfterATextByName",
        .board = {{}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .keys = "exp 1\r"},
                   Step{.keys = "c 300 exp 0 li 9\r"},
                   Step{.shows = "Error: Range: C 300\x1b"
                                 "E"},
                   Step{.shows = "Error: Range\n", .keys = "\x03"}},
        .status = 0,
    },
    // A kxsend -e killed while the board held reports for it (beyond the 255 bytes of the
    // error FIFO): the next kxsend -e shows its own report only. The commands the killed
    // one left in the command FIFO are still the board's to carry out, and their errors
    // go to whoever has reports on then: the next one starts once the board is done.
    {
        .name = "StaleReportsOfAKilledRunAreDropped",
        .setup = "for i in $(seq 10000); do echo XYZ; done >bad.cmd; echo XYZ >one.cmd",
        .board = {{}},
        .program = {"sh", "-c",
                    "{bin}/kxsend -e bad.cmd | head -c 100 >/dev/null; echo killed; read go; "
                    "{bin}/kxsend -e one.cmd | grep -c '^Error'"},
        .during = {Step{.shows = "killed"}, Step{.fifo_drained = true, .keys = "\n"}},
        .line = "1",
        .status = 0,
    },
};

// ---- programs: signals, terminals, files, keys and replies ----

// A signal sent to a program that has its terminal in key-at-a-time mode: it ends by the
// signal, the terminal as it was. In a sanitizer build the sanitizer's own handlers for
// faults give way, so that the program's handling is what is tested.
Attack ends_by(const char* name, std::vector<std::string> program, const char* shows, int sig,
               bool board = true) {
    Attack a{.name = name};
    a.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0"};
    if (board) {
        a.board = std::vector<std::string>{};
    }
    a.program = std::move(program);
    a.terminal = true;
    a.during = {Step{.shows = shows, .key_mode = true, .signal = sig}};
    a.status = 128 + sig;
    return a;
}

// Ctrl-Z, n keys and Ctrl-C, typed at once. Built by appending: g++ 12 at -O3 warns falsely
// (-Wrestrict) on a literal added to a temporary string here.
std::string ctrl_z_keys_ctrl_c(size_t n) {
    std::string keys(1, '\x1a');
    keys.append(n, 'q');
    keys.push_back('\x03');
    return keys;
}

const Attack kPrograms[] = {
    {
        .name = "KxtermCtrlCRestoresTheTerminal",
        .board = {{}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .keys = "\x03"}},
        .status = 0,
    },
    {
        .name = "KxtermCtrlCEndsTheWaitForRoomInTheFifo",
        .board = {{"--stall-after", "0"}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>",
                        .key_mode = true,
                        .keys = kLongLine + kLongLine + kLongLine + kLongLine},
                   Step{.fifo_full = true, .keys = "\x03"}},
        .status = 128 + SIGINT,
    },
    {
        .name = "KxtermCtrlCEndsAResetTheBoardNeverFinishes",
        .board = {{"--stuck-reset", "cold"}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .keys = "\x1bOR"},  // F3
                   Step{.shows = "<Cold reset>", .keys = "\x03"}},
        .status = 128 + SIGINT,
    },
    // Ctrl-Z where nothing can stop the program (its process group has no shell's job
    // control over it): it goes on in key-at-a-time mode, so Ctrl-C is still its key.
    // Ctrl-C is typed once Ctrl-Z was taken: while kxterm gives the terminal back for a
    // moment, a key could be flushed or be the terminal's signal.
    {
        .name = "KxtermCtrlZWithoutJobControlGoesOn",
        .board = {{}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .keys = "\x1a"},
                   Step{.key_mode = true, .keys_taken = true, .keys = "\x03"}},
        .status = 0,
    },
    // The same, with the keys after Ctrl-Z typed with it: more than kxterm reads at once,
    // so that the last of them, Ctrl-C, waits in the terminal while kxterm gives it back.
    {
        .name = "KxtermCtrlZWithoutJobControlKeepsTheKeysTypedAfterIt",
        .board = {{}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .keys = ctrl_z_keys_ctrl_c(300)}},
        .status = 0,
    },
    ends_by("KxtermSigpipe", {"kxterm"}, "kxterm>", SIGPIPE),
    ends_by("KxtermSigbus", {"kxterm"}, "kxterm>", SIGBUS),
    ends_by("KxtermSigabrt", {"kxterm"}, "kxterm>", SIGABRT),
    ends_by("KxtermSigalrm", {"kxterm"}, "kxterm>", SIGALRM),
    ends_by("KxtermSigusr1", {"kxterm"}, "kxterm>", SIGUSR1),
    ends_by("KxtermSigusr2", {"kxterm"}, "kxterm>", SIGUSR2),
    ends_by("KxsampleSigpipe", {"kxsample"}, "(F or B) ?", SIGPIPE, false),
    ends_by("KxsampleSigusr1", {"kxsample"}, "(F or B) ?", SIGUSR1, false),
    ends_by("KxchartSigbus", {"kxchart"}, "", SIGBUS),
    ends_by("KxchartSigalrm", {"kxchart"}, "", SIGALRM),
    {
        .name = "KxsampleFileSizeLimitIsAWriteError",
        .program = {"sh", "-c", "ulimit -f 0; exec {bin}/kxsample"},
        .input = "FHk.bin\n",
        .line = "kxstr: File too large",
        .status = 255,
        .files = {{"{dir}/k.bin", true}},
    },
    {
        .name = "KxsampleFileSizeLimitAtATerminal",
        .program = {"sh", "-c", "ulimit -f 0; exec {bin}/kxsample"},
        .terminal = true,
        .during = {Step{.shows = "(F or B) ?", .key_mode = true, .keys = "FA"},
                   Step{.shows = "Enter filename", .keys = "k.cmd\r"}},
        .line = "kxstr: File too large",
        .status = 255,
        .files = {{"{dir}/k.cmd", true}},
    },
    {
        .name = "KxsampleEscapeDoesNotSwallowTheAnswer",
        .program = {"kxsample"},
        .input = "\x1b"
                 "FHk.bin\n",
        .status = 0,
        .files = {{"{dir}/k.bin", true}},
    },
    {
        .name = "KxchartKeysWithoutACodeAreKeys",
        .board = {{}},
        .program = {"kxchart"},
        .terminal = true,
        // Cursor up, down, right, Home, F12, Page Up: six steps.
        .during = {Step{.key_mode = true, .keys = "\x1b[A\x1b[B\x1b[C\x1b[H\x1b[24~\x1b[5~"}},
        .status = 0,
    },
    {
        .name = "KxtermHexPrefixIsAnInputError",
        .board = {{}},
        .program = {"kxterm"},
        .input = "\x1b[20~0x41\n",  // F9, then the line
        .line = "       ^ Input error",
        .status = 0,
    },
    {
        .name = "PicloadDropsAReplyNobodyCollected",
        .setup = "printf 'qi\\n' > qi.cmd && printf '\\0\\0\\0\\0\\307\\0\\11\\0' > w.pic && "
                 "head -c 2000 /dev/zero >> w.pic",
        .board = {{}},
        .program = {"sh", "-c",
                    "{bin}/kxsend -e qi.cmd && {bin}/picload w.pic 700 8139; exec {bin}/kxreset"},
        .line = "picload: invalid window specification",
        .status = 0,  // the board is still whole: kxreset finds it and resets it
    },
    {
        .name = "PicloadReadsAPipe",
        .board = {{}},
        .program = {"sh", "-c",
                    "{bin}/picsave s.pic 0 0 9 9; cat s.pic | exec {bin}/picload /dev/stdin"},
        .line = "PICLOAD ver 01.30",
        .status = 1,
    },
    {
        .name = "PicsaveFileSizeLimitIsAWriteError",
        .board = {{}},
        .program = {"sh", "-c", "ulimit -f 1; exec {bin}/picsave big.pic"},
        .line = "picsave: can't write big.pic",
        .status = 255,
    },
    {
        .name = "KxsendUnreadableFileIsStatusOne",
        .board = {{}},
        .program = {"kxsend", "missing.cmd"},
        .line = "kxsend: cannot read missing.cmd",
        .status = 1,
    },
};

// ---- kxboard's view: what any local user can do to its port, most of it without the token ----

// A row of view_attack against a kxboard with --view on a port the system picks; kxboard
// then stops as usual (status 0).
Attack on_view(const char* name, std::vector<std::string> attack, const char* line) {
    std::vector<std::string> program = {"{view_attack}", "{port}", "{token}"};
    program.insert(program.end(), attack.begin(), attack.end());
    return {.name = name,
            .board = {{"--view", "0"}},
            .program = program,
            .line = line,
            .status = 0,
            .board_status = 0};
}

const Attack kView[] = {
    on_view("SlowClientsLeaveAnHonestPageItsAnswer", {"slow", "60"},
            "honest page 200; slow clients closed 60 of 60"),
    on_view("IdleConnectionsLeaveAnHonestPageItsAnswer", {"idle", "300"}, "honest page 200"),
    // Connections that came at once while kxboard could not take them (stopped): the page
    // among them is answered, not closed for the idle ones behind it.
    {
        .name = "AnHonestPageInABurstOfIdleConnectionsGetsItsAnswer",
        .board = {{"--view", "0"}},
        .program = {"{view_attack}", "{port}", "{token}", "burst"},
        .during = {Step{.shows = "ready", .board_signal = SIGSTOP}, Step{.keys = "\n"},
                   Step{.shows = "sent", .board_signal = SIGCONT}},
        .line = "honest page 200",
        .status = 0,
    },
    // Stopped while slow clients keep sending: kxboard ends at once and removes its image.
    {
        .name = "SlowClientsDoNotDelayTheStop",
        .board = {{"--view", "0"}},
        .program = {"{view_attack}", "{port}", "{token}", "slow-stop"},
        .during = {Step{.shows = "attacking", .board_signal = SIGTERM}, Step{.board_ends = true}},
        .deadline = 5s,
        .line = "closed by the server",
        .status = 0,
        .board_status = 0,
        .files = {{"{image}", false}},
    },
    on_view("AMillionHeadersAreRefused", {"headers"}, "answer 431"),
    on_view("ManyRangesGetTheWholePictureOnce", {"ranges"}, "answer 200 of the picture's size"),
    // Cookies ignore ports: one would reach every other server of this machine.
    on_view("TheTokenIsNeverACookie", {"cookie"}, "no cookie; a cookie alone 403"),
    on_view("TwoContentLengthsAreRefused", {"two-lengths"}, "answer 400"),
    on_view("ANulInHostIsRefused", {"nul-host"}, "answer 400"),
    on_view("PipelinedRequestsAreAnsweredInOrder", {"pipelined"}, "4 answers in order"),
};

class Hardening : public ::testing::TestWithParam<Attack> {};

TEST_P(Hardening, Holds) {
    kxtest::run_attack(GetParam());
}

std::string row_name(const ::testing::TestParamInfo<Attack>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bus, Hardening, ::testing::ValuesIn(kBus), row_name);
INSTANTIATE_TEST_SUITE_P(Kxboard, Hardening, ::testing::ValuesIn(kKxboard), row_name);
INSTANTIATE_TEST_SUITE_P(Programs, Hardening, ::testing::ValuesIn(kPrograms), row_name);
INSTANTIATE_TEST_SUITE_P(View, Hardening, ::testing::ValuesIn(kView), row_name);

}  // namespace
