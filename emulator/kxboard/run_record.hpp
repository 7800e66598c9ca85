// What a picture-test run records as it goes: from the boards' events, the first command a
// board refused; with --keep-failure, the whole trace and capture in the failure's folder,
// kept with the rest of the failure's files when the run fails and removed when it does
// not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/firmware_events.hpp"
#include "picture_check.hpp"

class RunRecord {
  public:
    // dir: the --keep-failure folder, empty for none. segments: the boards', in order.
    RunRecord(std::string dir, std::vector<uint16_t> segments)
        : dir_(std::move(dir)), segments_(std::move(segments)) {}
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Makes the folder (and its parents) and the files the run writes as it goes; false
    // with one line in error if it cannot.
    bool open(std::string& error);
    // The capture file and its resets that kxboard writes into the folder, when it writes
    // none of its own.
    std::FILE* capture() const { return capture_; }
    std::FILE* resets() const { return resets_; }

    // One line of a board's trace, for the kept trace; called from the boards' threads.
    void line(size_t board, std::string_view text);
    // What a board's firmware tells about its work: commands are counted, the first
    // refusal noted.
    kxemu::FirmwareObserver* events(size_t board) { return &boards_[board]; }
    std::optional<Refusal> first_refused() const;

    // The run failed: these files are kept, with the trace and the capture with its
    // resets (the files of --capture, if it was given; flushed by the caller), once the
    // boards are gone.
    struct Files {
        std::vector<uint8_t> picture_png, diff_png;
        std::string state_json, reports;
        std::string user_capture;  // --capture's path, or empty
    };
    void failed(Files files) { failed_ = std::move(files); }
    // Once the boards are gone: after a failure, everything into the folder, and where it
    // is said; else what was written as the run went is removed.
    void finish();

  private:
    struct BoardEvents : kxemu::FirmwareObserver {
        void notice(const kxemu::FirmwareEvent& e) override;
        RunRecord* record = nullptr;
        uint16_t segment = 0;   // 0 with one board: no need to say which
        uint64_t commands = 0;  // carried out or refused; the board's thread's
    };
    bool keep(const Files& files);
    std::vector<BoardEvents> boards_;
    void discard();
    std::optional<Files> failed_;
    std::string dir_;
    std::vector<uint16_t> segments_;
    std::string trace_path_, capture_path_, resets_path_;
    std::FILE* trace_ = nullptr;
    std::FILE* capture_ = nullptr;
    std::FILE* resets_ = nullptr;
    mutable std::mutex mutex_;
    std::optional<Refusal> refused_;  // under mutex_
    bool trace_failed_ = false;
};
