/*
 * Decides whether a run passed as a picture test and which exit status it gets. check_options
 * refuses combinations that cannot work, Reference::read loads the expected picture or notes that
 * it is missing, and judge weighs the command's result, a refusal and the two pictures. read has
 * to come before judge, which takes both the missing flag and the picture from the Reference. Bad
 * options and unreadable references end the program through fail(), while judge prints its
 * findings and returns a Verdict.
 */
#include "picture_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "emu/png.hpp"
#include "options.hpp"

namespace {

// Digits only, so signs and blanks are refused. At most nine of them, because atoi has no defined
// result on overflow and 999999999 still fits an int.
bool parse_int(const std::string& text, int max, int& out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = std::atoi(text.c_str());
    return out <= max;
}

bool write_png(const std::string& path, const kxemu::Picture& p, std::string& error) {
    return kxemu::write_png_file(path, kxemu::png_rgb(p.rgb.data(), p.width, p.height), error);
}

std::string size_text(const kxemu::Picture& p) {
    return std::to_string(p.width) + "x" + std::to_string(p.height);
}

// Only an empty value counts as unset: CI=false is still taken as CI.
bool ci() {
    const char* v = std::getenv("CI");
    return v != nullptr && *v != '\0';
}

}  // namespace

kxemu::Rect parse_mask(const std::string& text) {
    std::vector<int> v;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        int n = 0;
        if (!parse_int(text.substr(from, comma - from), 0x7FFF, n)) {
            break;
        }
        v.push_back(n);
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    // The commas are counted because the loop stops quietly at a bad field: "1,2,3,4," and
    // "1,2,3,4,x" both leave four good numbers behind.
    if (v.size() != 4 || v[2] == 0 || v[3] == 0 || std::count(text.begin(), text.end(), ',') != 3) {
        fail("not a mask X,Y,W,H (W and H at least 1): " + text);
    }
    return {v[0], v[1], v[2], v[3]};
}

void check_options(const CheckOptions& o, bool with_command) {
    if (o.expect.empty()) {
        // Settings are recognised by differing from their defaults, so --tolerance 0 without
        // --expect passes.
        if (!o.diff.empty() || !o.how.masks.empty() || o.how.tolerance != 0 || o.update) {
            fail("--diff, --mask, --tolerance and --update need --expect");
        }
    }
    if (o.any() && !with_command) {
        fail("--expect, --keep-failure, --timeout and --refused-fails need -- COMMAND");
    }
}

void Reference::read(int max_width, int max_height) {
    // With --update the old file is not even opened, so a damaged reference can be replaced.
    if (options_.expect.empty() || options_.update) {
        return;
    }
    struct stat st {};
    // Only a file that does not exist counts as missing. Other stat errors go on to read_file, so
    // that they are not mistaken for a reference still to be made.
    if (::stat(options_.expect.c_str(), &st) != 0 && errno == ENOENT) {
        missing_ = true;
        return;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!kxemu::read_file(options_.expect, bytes, error)) {
        fail(error);
    }
    // Larger than the board's picture: its size is enough to say it differs.
    if (kxemu::decode_png(bytes, max_width, max_height, picture_, error) == kxemu::PngRead::Bad) {
        fail("cannot read " + options_.expect + ": " + error);
    }
}

// The first failure found sets the status, and later ones only fill in a status that is still 0. A
// command that exits with 3 and leaves a differing picture gives 3, yet the difference is still
// reported and the diff written.
Verdict judge(const CheckOptions& o, const Reference& reference, const kxemu::Picture& actual,
              const RunOutcome& run) {
    Verdict v;
    v.status = run.status;
    auto say = [](const std::string& line) { std::fprintf(stderr, "kxboard: %s\n", line.c_str()); };
    if (run.timed_out) {
        v.status = kStatusTimedOut;  // the timeout was said when it came
    } else if (run.status != 0) {
        say(run.command + " failed (exit status " + std::to_string(run.status) + ")");
    }
    if (run.refused && o.refused_fails) {
        const Refusal& r = *run.refused;
        char board[16] = "";
        if (r.segment != 0) {
            std::snprintf(board, sizeof board, " at %04X", r.segment);
        }
        say(std::string("the board") + board + " refused command " + std::to_string(r.number) +
            " at offset " + std::to_string(r.offset) + ": " + r.text);
        v.status = v.status != 0 ? v.status : kStatusRefused;
    }
    // Fixed before the pictures are looked at: it keeps the picture of a failed run from being
    // written as the new reference.
    const bool ran_well = v.status == 0;
    v.failed = !ran_well;
    if (o.expect.empty()) {
        return v;
    }
    // Must come before any use of actual, which holds no usable picture in this case.
    if (!run.pictured) {
        say("no picture to compare with " + o.expect + ": the image was truncated");
        v.status = v.status != 0 ? v.status : 2;
        v.failed = true;
        return v;
    }
    std::string error;
    if (o.update || reference.missing()) {
        if (reference.missing() && !o.update && ci()) {
            say("no reference " + o.expect +
                " (CI is set, so a missing reference fails; run without CI to make it)");
            v.status = ran_well ? kStatusNoReference : v.status;
            v.failed = true;
        } else if (!ran_well) {
            say("the reference " + o.expect + " was not written: the run failed");
        } else if (!write_png(o.expect, actual, error)) {
            say(error);
            v.status = 2;
            v.failed = true;
        } else if (o.update) {
            say("wrote the board's picture to " + o.expect + " (--update)");
        } else {
            say("no reference " + o.expect +
                " yet: wrote the board's picture there; look at it "
                "before you commit it");
        }
        return v;
    }
    const kxemu::Picture& ref = reference.picture();
    std::string differs;
    // Pictures of different sizes are not compared pixel by pixel, so v.diff stays empty and no
    // --diff file is written.
    if (ref.width != actual.width || ref.height != actual.height) {
        differs =
            "the reference is " + size_text(ref) + ", the board's picture " + size_text(actual);
    } else {
        const kxemu::Difference d = kxemu::compare(ref, actual, o.how);
        if (d.pixels > 0) {
            differs = std::to_string(d.pixels) +
                      (d.pixels == 1 ? " pixel differs" : " pixels differ") + " in " +
                      std::to_string(d.box.width) + "x" + std::to_string(d.box.height) + " at " +
                      std::to_string(d.box.x) + "," + std::to_string(d.box.y) +
                      ", largest colour distance " + std::to_string(d.distance);
            // Made even without --diff, because the verdict hands it to the caller; only the
            // writing below depends on the option.
            v.diff = kxemu::diff_picture(ref, actual, o.how);
        }
    }
    if (differs.empty()) {
        return v;
    }
    std::string line = "the picture differs from " + o.expect + ": " + differs;
    if (v.diff && !o.diff.empty()) {
        if (write_png(o.diff, *v.diff, error)) {
            line += "; diff in " + o.diff;
        } else {
            say(error);
            // A 2 set here stays, since the line that sets kStatusDiffers below replaces only 0.
            v.status = v.status != 0 ? v.status : 2;
        }
    }
    say(line);
    v.status = v.status != 0 ? v.status : kStatusDiffers;
    v.failed = true;
    return v;
}
