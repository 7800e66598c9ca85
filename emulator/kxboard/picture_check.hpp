// kxboard as a picture test: the options that compare the board's picture with a reference
// once the command has ended, fail the run on a refused command or a command that takes
// too long, and keep what there is to look at when it fails; and their exit statuses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "emu/picture.hpp"

struct CheckOptions {
    std::string expect;                    // --expect REF.png; empty for none
    std::string diff;                      // --diff FILE.png
    kxemu::Comparison how;                 // --mask, --tolerance
    bool update = false;                   // --update
    std::string keep_failure;              // --keep-failure DIR
    std::chrono::milliseconds timeout{0};  // --timeout; 0 for none
    bool refused_fails = false;            // --refused-fails
    bool any() const {
        return !expect.empty() || !keep_failure.empty() || timeout.count() > 0 || refused_fails;
    }
};

// kxboard's own exit statuses for a run that failed as a test; the command's own failure
// comes first (its status), a timeout before that.
inline constexpr int kStatusDiffers = 121;      // the picture is not the reference's
inline constexpr int kStatusNoReference = 122;  // no reference, and CI is set
inline constexpr int kStatusRefused = 123;      // the board refused a command
inline constexpr int kStatusTimedOut = 124;     // the command did not end in time

// Checks the options' combinations; one line and status 2 for one that cannot work.
void check_options(const CheckOptions& o, bool with_command);

// A mask X,Y,W,H (W and H at least 1); one line and status 2 for anything else.
kxemu::Rect parse_mask(const std::string& text);

// The reference picture, read before the board starts, so a broken one ends kxboard at
// once (status 2) and a missing one is known.
class Reference {
  public:
    explicit Reference(const CheckOptions& o) : options_(o) {}
    // Reads it (not with --update); a file that is there but not a picture of at most
    // max_width by max_height, or another size, ends kxboard with one line and status 2.
    void read(int max_width, int max_height);
    bool missing() const { return missing_; }
    // The picture; its size is the file's even when it was not decoded (another size).
    const kxemu::Picture& picture() const { return picture_; }

  private:
    const CheckOptions& options_;
    bool missing_ = false;
    kxemu::Picture picture_;
};

// The first command a board refused: its number among the commands that board took (from
// 1, carried out or refused: its line in the trace), the offset of its first byte in the
// stream the board took (as in the capture), and the trace's line for it.
struct Refusal {
    uint16_t segment = 0;
    uint64_t number = 0;
    uint64_t offset = 0;
    std::string text;
};

// How the run went, for the verdict.
struct RunOutcome {
    std::string command;  // its name
    int status = 0;       // its exit status
    bool timed_out = false;
    std::optional<Refusal> refused;
    bool pictured = true;  // false: the image was truncated, the picture is gone
};

struct Verdict {
    int status = 0;                      // kxboard's exit status
    bool failed = false;                 // the run failed as a test (its files are kept)
    std::optional<kxemu::Picture> diff;  // when the pictures differ and are of one size
};

// The run's verdict, each failure said in one line on standard error in the order of its
// status's precedence; writes a new reference (a missing one, or --update after a run
// that did not fail) and the --diff picture. A reference or diff that cannot be written
// is status 2.
Verdict judge(const CheckOptions& o, const Reference& reference, const kxemu::Picture& actual,
              const RunOutcome& run);
