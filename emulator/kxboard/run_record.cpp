/*
 * Keeps a run's notes as it goes and settles at the end which files stay. open ties an observer to
 * each board and, given a folder, starts the trace, capture and resets under hidden temporary
 * names. The boards' threads then add to the trace through line and note the first refusal through
 * notice, both under mutex_. finish comes after the boards are gone: keep gives the files a
 * failure needs their final names, and discard removes what is left.
 */
#include "run_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

namespace {

// A file of the run's own in the folder: a fresh name, never an existing file or link.
std::FILE* temp_file(const std::string& dir, const char* stem, std::string& path,
                     std::string& error) {
    // The temporary file lies in the folder itself, so that keep can rename it within one file
    // system. mkostemp writes the fresh name over the X's in path.
    path = dir + "/." + stem + ".XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (f == nullptr) {
        error = "cannot write in " + dir + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        // An empty path tells discard that there is no file of ours to unlink.
        path.clear();
    }
    return f;
}

// write may take only part of the bytes, so the loop goes on with the rest. A signal's
// interruption is tried again; a result of 0 counts as failure, else the loop might never end.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A file in the folder, replaced: a link planted under its name is replaced, not followed.
bool write_in(const std::string& dir, const char* name, std::string_view bytes) {
    const std::string path = dir + "/" + name;
    ::unlink(path.c_str());
    // O_EXCL makes open fail if the name has come back since the unlink, rather than write into a
    // file that someone else made.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && write_all(fd, bytes);
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "kxboard: cannot write %s: %s\n", path.c_str(), std::strerror(e));
    }
    return ok;
}

std::string file_bytes(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

}  // namespace

RunRecord::~RunRecord() {
    discard();
}

// Call before events: it hands out pointers into boards_, which this resize may move. When it
// fails halfway, say on the capture after the trace was made, the destructor removes what exists.
bool RunRecord::open(std::string& error) {
    boards_.resize(segments_.size());
    for (size_t i = 0; i < boards_.size(); ++i) {
        boards_[i].record = this;
        boards_[i].segment = segments_.size() > 1 ? segments_[i] : 0;
    }
    // Without a folder the observers still work, so a refusal is noted, while trace_ stays null
    // and line writes nothing.
    if (dir_.empty()) {
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_, ec)) {
        error = "cannot make the folder " + dir_ + ": " +
                (ec ? ec.message() : std::string("a file of that name is in the way"));
        return false;
    }
    trace_ = temp_file(dir_, "trace", trace_path_, error);
    if (trace_ == nullptr) {
        return false;
    }
    capture_ = temp_file(dir_, "capture", capture_path_, error);
    resets_ = capture_ == nullptr ? nullptr : temp_file(dir_, "resets", resets_path_, error);
    return resets_ != nullptr;
}

void RunRecord::BoardEvents::notice(const kxemu::FirmwareEvent& e) {
    using Kind = kxemu::FirmwareEvent::Kind;
    if (e.kind != Kind::Command && e.kind != Kind::Refused) {
        return;
    }
    // Counted before the refusal is noted, so the number includes the refused command: two carried
    // out and then one refused gives 3.
    ++commands;
    if (e.kind == Kind::Refused) {
        // Boards on several threads may refuse at once; the lock lets just the first to get here
        // set refused_.
        std::lock_guard lock(record->mutex_);
        if (!record->refused_) {
            record->refused_ = Refusal{segment, commands, e.offset, kxemu::refusal_line(e)};
        }
    }
}

// With several boards each line starts with its board's segment, so "abc" from a board at C000
// becomes "C000: abc". After one failed write later lines are dropped, and trace_failed_ makes
// keep report the trace as incomplete.
void RunRecord::line(size_t board, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (trace_ != nullptr && !trace_failed_) {
        int n = 0;
        if (segments_.size() > 1) {
            n = std::fprintf(trace_, "%04X: ", segments_[board]);
        }
        if (n < 0 ||
            std::fprintf(trace_, "%.*s\n", static_cast<int>(text.size()), text.data()) < 0) {
            trace_failed_ = true;
        }
    }
}

std::optional<Refusal> RunRecord::first_refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void RunRecord::finish() {
    if (failed_) {
        keep(*failed_);
        failed_.reset();
    }
    discard();
}

bool RunRecord::keep(const Files& files) {
    if (dir_.empty()) {
        return true;
    }
    bool ok = true;
    // The names of an earlier failure that this one has no file for go, so that the
    // folder holds this failure's files only.
    auto put = [&](const char* name, std::string_view bytes, bool have) {
        // write_in stands before ok, so that one failed file does not keep the later ones from
        // being written.
        if (have) {
            ok = write_in(dir_, name, bytes) && ok;
        } else {
            ::unlink((dir_ + "/" + name).c_str());
        }
    };
    auto text = [](const std::vector<uint8_t>& v) {
        return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
    };
    put("picture.png", text(files.picture_png), !files.picture_png.empty());
    put("diff.png", text(files.diff_png), !files.diff_png.empty());
    put("state.json", files.state_json, true);
    put("reports.txt", files.reports, true);
    {
        // The lock must end with this block: discard, called below, takes the same mutex, which is
        // not recursive.
        std::lock_guard lock(mutex_);
        if (trace_ != nullptr) {
            // fclose writes out what is still buffered, so its failure means lost lines; it comes
            // first in the condition so that it runs whatever ok is.
            ok = std::fclose(trace_) == 0 && !trace_failed_ && ok;
            trace_ = nullptr;
            ok = ::rename(trace_path_.c_str(), (dir_ + "/trace.txt").c_str()) == 0 && ok;
            trace_path_.clear();
        }
    }
    // The capture and its resets, which --replay reads beside it.
    if (!files.user_capture.empty()) {
        // The bytes are read whole before write_in unlinks the name, so --capture may even name
        // this very file in the folder.
        put("capture.cmd", file_bytes(files.user_capture), true);
        put("capture.cmd.resets", file_bytes(files.user_capture + ".resets"), true);
    } else {
        // The loop holds pointers to the members, because each must be nulled and each path
        // cleared for discard to leave the renamed files alone.
        for (auto [file, path, name] :
             {std::tuple{&capture_, &capture_path_, "/capture.cmd"},
              std::tuple{&resets_, &resets_path_, "/capture.cmd.resets"}}) {
            if (*file != nullptr) {
                ok = std::fclose(*file) == 0 && ok;
                *file = nullptr;
                ok = ::rename(path->c_str(), (dir_ + name).c_str()) == 0 && ok;
                path->clear();
            }
        }
    }
    if (!ok) {
        std::fprintf(stderr, "kxboard: the failure's files in %s are not complete\n", dir_.c_str());
    } else {
        std::fprintf(stderr, "kxboard: the failure's files are in %s\n", dir_.c_str());
    }
    discard();
    return ok;
}

// Can be called again at no cost: closed files are null and removed or renamed ones have an empty
// path. finish, keep and the destructor all rely on this.
void RunRecord::discard() {
    std::lock_guard lock(mutex_);
    for (auto [file, path] :
         {std::pair{&trace_, &trace_path_}, std::pair{&capture_, &capture_path_},
          std::pair{&resets_, &resets_path_}}) {
        if (*file != nullptr) {
            std::fclose(*file);
            *file = nullptr;
        }
        if (!path->empty()) {
            ::unlink(path->c_str());
            path->clear();
        }
    }
}
