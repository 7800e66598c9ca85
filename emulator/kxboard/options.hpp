// kxboard's command line: what it installs, where, with which faults, and the command it
// runs. Every option is one row of a table in options.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_firmware.hpp"
#include "emu/board.hpp"
#include "emu/machine.hpp"
#include "picture_check.hpp"

struct Options {
    std::string image;  // as given; main makes it absolute
    // --physical: the image is a stand-in for physical memory, which the programs reach as
    // KXBUS=mem:PATH.
    bool physical = false;
    bool image_given = false;  // --image or --physical
    std::vector<uint16_t> boards;
    uint16_t width = 640, height = 480;
    uint16_t window_width = 0, window_height = 0;
    std::vector<kxemu::RamConfig> rams;
    std::string capture;
    std::optional<std::string> view;  // --view [ADDR:]PORT
    std::string snapshot;             // PNG file of the first board's picture; empty for none
    FirmwareOptions firmware;
    kxemu::Faults faults;
    CheckOptions check;                // --expect and the other picture-test options
    std::vector<std::string> command;  // after --; empty for none
    std::string replay;                // --replay FILE
};

// Parses the command line. --help and --version print and exit 0; a bad option or value
// prints one line and exits 2.
Options parse_options(int argc, char** argv);

// One line on standard error and exit status 2.
[[noreturn]] void fail(const std::string& line);
