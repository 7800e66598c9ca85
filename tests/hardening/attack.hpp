// One row of the table of attacks: what is done, and what must be seen. Rows are written
// with designated initializers, so their fields come in the order declared here.
//
// Texts may name {dir} (the row's own scratch folder, also the working directory; root's,
// mode 0700: a row that lets another user in says so in its setup, e.g. chmod 1777 {dir}),
// {image} (the machine image path, {dir}/kxbus.img, given to the program in KXBUS),
// {bin} (the folder of the built programs), {uid} (the other user's id), and for a kxboard
// with --view, {port} and {token} (of the address it printed) and {view_attack} (the
// attacker of the view, view_attack.cpp).
// A program named without a slash is one of ours when {bin} holds it, else found in PATH.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kxtest {

using namespace std::chrono_literals;

// Something done while the row runs: first a wait (with a deadline) for what it names,
// then each action it gives, in the order declared.
struct Step {
    std::string shows{};        // waits until the program shows this (stdout, stderr, terminal)
    bool key_mode = false;      // waits until the program has set key-at-a-time mode
    bool keys_taken = false;    // waits until it has read all keys typed and waits for more
    std::string board_shows{};  // waits until kxboard's standard error shows this
    bool board_ends = false;    // waits until kxboard has ended
    // Waits until the first board's command FIFO is full: the program waits for room.
    bool fifo_full = false;
    // Waits until the first board's command FIFO is empty: the board has carried out all
    // it was sent.
    bool fifo_drained = false;
    bool warm_reset = false;   // raises the first board's warm-reset flag, as kxterm's F4 does
    std::string shell{};       // runs `sh -c` in the folder, as root; it must succeed
    std::string keys{};        // types (with a terminal) or writes to standard input
    bool close_input = false;  // the program's standard input ends
    int signal = 0;            // sent to the program
    int board_signal = 0;      // sent to kxboard
};

struct FileState {
    std::string path{};
    bool exists{};
};

struct Attack {
    const char* name;

    // ---- what is done ----
    std::string setup{};  // `sh -c` in the folder before anything starts; it must succeed
    // kxboard's options (after `--image {image}`); none: no kxboard is started. It runs in
    // the background, and the row goes on once it is ready.
    std::optional<std::vector<std::string>> board{};
    bool board_as_other = false;         // kxboard runs as another user
    std::vector<std::string> env{};      // NAME=VALUE for the program, beside KXBUS={image}
    std::vector<std::string> program{};  // none: the row is only its steps
    std::string input{};                 // its standard input, which then ends
    bool terminal = false;               // it runs in a pseudo-terminal of its own
    bool program_as_other = false;       // it runs as another user
    std::vector<Step> during{};
    std::chrono::milliseconds deadline = 20s;  // for each wait

    // ---- what must be seen ----
    std::string line{};           // a whole line of the program's output (any stream)
    std::optional<int> status{};  // the program's exit status (−1 is 255)
    // With a terminal, the terminal's settings are always checked: as they were before.
    std::string board_line{};           // a whole line of kxboard's standard error
    std::optional<int> board_status{};  // once the program ended, kxboard gets SIGTERM
    std::vector<FileState> files{};     // at the end

    friend void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }
};

// Runs the row and reports through GoogleTest what was not seen.
void run_attack(const Attack& attack);

}  // namespace kxtest
