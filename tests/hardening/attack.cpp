/*
 * Carries out one row of the table and checks what it left. run_attack skips a row that needs a
 * second user when there is none, and otherwise hands it to a Row, which owns the scratch folder
 * and both processes. Row::run goes through setup, kxboard, program and steps in that order, then
 * checks the program, the board and last the files. Texts are filled in just before use, because
 * the view's port and token are known only once kxboard has started. A wait that fails ends the
 * row early, while a check that fails is recorded and the row goes on.
 */
#include "attack.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/machine_image.h"
#include "process.hpp"
#include "scratch.hpp"

namespace kxtest {

namespace {

// Another user the tests can become: they run as root, and "nobody" is on every system.
std::optional<int> other_uid() {
    // Only root can take on another user's id, so without it there is no second user to offer.
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* pw = ::getpwnam("nobody");
    return pw != nullptr ? std::optional<int>(static_cast<int>(pw->pw_uid)) : std::nullopt;
}

// Holds a reference to the row, which must outlive it.
class Row {
  public:
    Row(const Attack& a, int uid) : a_(a), uid_(uid), image_(dir_.file("kxbus.img")) {}

    std::string fill(std::string s) const {
        const std::pair<std::string, std::string> names[] = {
            {"{dir}", dir_.path()},
            {"{image}", image_},
            {"{bin}", bin("")},
            {"{uid}", std::to_string(uid_)},
            {"{port}", view_port_},
            {"{token}", view_token_},
            {"{view_attack}", KX_VIEW_ATTACK},
        };
        for (const auto& [name, value] : names) {
            // The search goes on behind the inserted value, so a value that contains its own name
            // cannot loop for ever. With {dir} as /tmp/x, "{dir}/a" becomes "/tmp/x/a" and the
            // search resumes at 6.
            for (size_t at = 0; (at = s.find(name, at)) != std::string::npos; at += value.size()) {
                s.replace(at, name.size(), value);
            }
        }
        return s;
    }

    std::vector<std::string> fill(const std::vector<std::string>& v) const {
        std::vector<std::string> out;
        for (const auto& s : v) {
            out.push_back(fill(s));
        }
        // Only the program's name is looked up, not its arguments. This comes after filling, so
        // "{bin}/kxreset" already has its slash and stays as it is.
        if (!out.empty() && out[0].find('/') == std::string::npos &&
            std::filesystem::exists(bin(out[0]))) {
            out[0] = bin(out[0]);
        }
        return out;
    }

    // Runs as the user of the tests, whoever the row's program runs as. A failure is recorded but
    // does not stop the row.
    void shell(const std::string& command) const {
        ProcOptions o;
        o.cwd = dir_.path();
        const auto r = run_process({"sh", "-c", fill(command)}, o);
        EXPECT_EQ(r.status, 0) << "`" << fill(command) << "` failed: " << r.out << r.err;
    }

    void run() {
        if (!a_.setup.empty()) {
            shell(a_.setup);
        }
        // An empty list of options still starts a kxboard; only an absent one starts none.
        if (a_.board && !start_board()) {
            return;
        }
        if (!a_.program.empty()) {
            ProcOptions o;
            // A KX2401 set where the tests run must not reach the program; a row that wants one
            // gives it in env.
            o.unset_env = {"KX2401"};
            o.set_env = {"KXBUS=" + image_};
            for (const auto& kv : a_.env) {
                o.set_env.push_back(fill(kv));
            }
            o.cwd = dir_.path();
            o.input = a_.input;
            o.terminal = a_.terminal;
            o.uid = a_.program_as_other ? uid_ : -1;
            program_ = std::make_unique<Process>(fill(a_.program), o);
            ASSERT_TRUE(program_->started());
            // Without input given here, standard input stays open so that a later step can still
            // write keys to it or close it.
            if (!a_.terminal && !a_.input.empty()) {
                program_->close_input();
            }
        }
        for (const Step& s : a_.during) {
            if (!step(s)) {
                return;
            }
        }
        if (program_) {
            const int status = program_->wait_exit(a_.deadline);
            ASSERT_GE(status, 0) << "the program did not end within the deadline\n" << seen();
            // A program ended by a signal counts as 128 plus its number: SIGINT, 2, gives 130.
            if (a_.status) {
                EXPECT_EQ(status, *a_.status) << seen();
            }
            if (a_.terminal) {
                EXPECT_TRUE(same_settings(program_->settings(), program_->initial_settings()))
                    << "the terminal was left changed";
            }
        }
        if (!a_.line.empty()) {
            EXPECT_TRUE(has_line(program_->out(), a_.line) || has_line(program_->err(), a_.line))
                << "wanted the line: " << fill(a_.line) << "\n"
                << seen();
        }
        if (board_) {
            // A step may have ended the board already. The status checked is then that of its
            // earlier end, such as the 1 expected after its image was removed.
            board_->signal(SIGTERM);
            const int status = board_->wait_exit(a_.deadline);
            EXPECT_GE(status, 0) << "kxboard did not end after SIGTERM\n" << board_->err();
            if (a_.board_status) {
                EXPECT_EQ(status, *a_.board_status) << board_->err();
            }
            if (!a_.board_line.empty()) {
                EXPECT_TRUE(has_line(board_->err(), a_.board_line))
                    << "wanted kxboard's line: " << fill(a_.board_line) << "\n"
                    << board_->err();
            }
        }
        // Checked after both processes were waited for, so that what kxboard removes as it ends is
        // gone by now.
        for (const auto& f : a_.files) {
            // symlink_status looks at the link itself, so a link to a missing target counts as
            // present.
            EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(fill(f.path))),
                      f.exists)
                << fill(f.path) << (f.exists ? " is gone" : " is left");
        }
    }

  private:
    // Returns a bool and uses EXPECT, since GoogleTest's ASSERT macros work only in functions
    // returning void; run() stops on false.
    bool start_board() {
        std::vector<std::string> argv = {"kxboard", "--image", "{image}"};
        argv.insert(argv.end(), a_.board->begin(), a_.board->end());
        ProcOptions o;
        o.cwd = dir_.path();
        o.uid = a_.board_as_other ? uid_ : -1;
        board_ = std::make_unique<Process>(fill(argv), o);
        const bool ready = board_->wait_err("Ctrl-C stops it", a_.deadline);
        EXPECT_TRUE(ready) << "kxboard did not start: " << board_->err();
        // With --view, its line "view: http://127.0.0.1:PORT/?token=TOKEN" came first.
        const std::string& err = board_->err();
        const std::string head = "view: http://127.0.0.1:", mark = "/?token=";
        // The port is what lies between head and mark, and the token the 32 characters after mark.
        // Both stay empty without --view, and {port} and {token} are then filled with nothing.
        if (const size_t at = err.find(head); ready && at != std::string::npos) {
            const size_t slash = err.find(mark, at);
            view_port_ = err.substr(at + head.size(), slash - at - head.size());
            view_token_ = err.substr(slash + mark.size(), 32);
        }
        return ready;
    }

    // Waits come first and the first to fail returns false, which ends the row. Steps that watch
    // or act on the program need one in the row, and likewise for the board.
    bool step(const Step& s) {
        if (!s.shows.empty()) {
            const std::string text = fill(s.shows);
            const bool seen_it = program_->wait_events(
                [&] {
                    // All output so far is searched, so text shown before this step began counts
                    // too.
                    return program_->out().find(text) != std::string::npos ||
                           program_->err().find(text) != std::string::npos;
                },
                a_.deadline);
            EXPECT_TRUE(seen_it) << "the program did not show: " << text << "\n" << seen();
            if (!seen_it) {
                return false;
            }
        }
        if (s.key_mode && !program_->wait_key_mode(a_.deadline)) {
            ADD_FAILURE() << "the terminal was not put into key-at-a-time mode\n" << seen();
            return false;
        }
        if (s.keys_taken && !program_->wait_keys_taken(a_.deadline)) {
            ADD_FAILURE() << "the program did not take the keys typed\n" << seen();
            return false;
        }
        // The positions are single bytes and equal ones mean empty, so at most 255 bytes can wait.
        if (s.fifo_full &&
            !program_->wait_until([&] { return fifo_waiting() == 255; }, a_.deadline)) {
            ADD_FAILURE() << "the command FIFO did not fill\n" << seen();
            return false;
        }
        // A FIFO nothing was sent to looks drained as well, so a row first waits for a sign that
        // the sending is over.
        if (s.fifo_drained &&
            !program_->wait_until([&] { return fifo_waiting() == 0; }, a_.deadline)) {
            ADD_FAILURE() << "the command FIFO did not drain\n" << seen();
            return false;
        }
        if (!s.board_shows.empty()) {
            const bool seen_it = board_->wait_err(fill(s.board_shows), a_.deadline);
            EXPECT_TRUE(seen_it) << "kxboard did not show: " << fill(s.board_shows) << "\n"
                                 << board_->err();
            if (!seen_it) {
                return false;
            }
        }
        if (s.board_ends && board_->wait_exit(a_.deadline) < 0) {
            ADD_FAILURE() << "kxboard did not end\n" << board_->err();
            return false;
        }
        if (s.warm_reset) {  // raised, and then cleared by the board, as kx_warm waits for
            const bool raised = poke(kximage::comm::kWarmReset, 1);
            // peek gives -1 when the image cannot be read, so a vanished image is not taken for a
            // cleared flag.
            if (!raised || !program_->wait_until(
                               [&] { return peek(kximage::comm::kWarmReset) == 0; }, a_.deadline)) {
                ADD_FAILURE() << "the warm reset was not " << (raised ? "cleared" : "raised")
                              << "\n"
                              << seen();
                return false;
            }
        }
        if (!s.shell.empty()) {
            shell(s.shell);
        }
        if (!s.keys.empty()) {
            program_->type(s.keys, a_.deadline);
        }
        if (s.close_input) {
            program_->close_input();
        }
        if (s.signal != 0) {
            program_->signal(s.signal);
        }
        if (s.board_signal != 0) {
            board_->signal(s.board_signal);
        }
        return true;
    }

    // Bytes waiting in the first board's command FIFO, read from the image as it is now.
    int fifo_waiting() const {
        // Opened afresh on each call, so a replaced or truncated image is seen as it is now.
        const int fd = ::open(image_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        kximage::Header h{};
        uint8_t ptr[2] = {0, 0};
        const bool read =
            ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.device_count > 0 &&
            ::pread(fd, ptr, 2, h.devices[0].mem_offset + kximage::comm::kCmdWrite) == 2;
        ::close(fd);
        // The write position comes first, the read position after it, and the cast makes the
        // difference wrap: write 3 and read 250 give 9. The -1 for a failed read matches neither
        // full nor empty.
        return read ? static_cast<uint8_t>(ptr[0] - ptr[1]) : -1;
    }

    // Reads or writes a byte of the first board's communication area in the image, as a
    // program on the bus would; false when there is no such board.
    bool access(uint32_t offset, uint8_t* byte, bool write) const {
        const int fd = ::open(image_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        kximage::Header h{};
        bool done =
            ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.device_count > 0;
        if (done) {
            const off_t at = h.devices[0].mem_offset + offset;
            // Reading beyond the end of a shortened image gives 0 bytes, which counts as failure.
            done = (write ? ::pwrite(fd, byte, 1, at) : ::pread(fd, byte, 1, at)) == 1;
        }
        ::close(fd);
        return done;
    }
    int peek(uint32_t offset) const {
        uint8_t b = 0;
        return access(offset, &b, false) ? b : -1;
    }
    bool poke(uint32_t offset, uint8_t value) const { return access(offset, &value, true); }

    // The newline put in front lets the first line match, and the one behind demands a finished
    // line: "b" is not found in "ab\n".
    bool has_line(const std::string& text, const std::string& line) const {
        const std::string want = fill(line);
        return ("\n" + text).find("\n" + want + "\n") != std::string::npos;
    }

    std::string seen() const {
        std::string s;
        if (program_) {
            s += "program's output:\n" + program_->out() + "\nits errors:\n" + program_->err();
        }
        if (board_) {
            s += "\nkxboard's errors:\n" + board_->err();
        }
        return s;
    }

    const Attack& a_;
    int uid_;
    // Declared before image_, which is built from it, and before the processes, which are
    // therefore destroyed while the folder still exists.
    ScratchDir dir_;
    std::string image_;
    std::unique_ptr<Process> board_;
    std::unique_ptr<Process> program_;
    std::string view_port_, view_token_;  // of kxboard's --view, once it started
};

}  // namespace

void run_attack(const Attack& attack) {
    const bool needs_other = attack.board_as_other || attack.program_as_other;
    const auto uid = other_uid();
    // Skipping returns from here, before a Row has made a folder or started anything.
    if (needs_other && !uid) {
        GTEST_SKIP() << "needs a second user id: the tests must run as root to become one";
    }
    Row row(attack, uid.value_or(-1));
    row.run();
}

}  // namespace kxtest
