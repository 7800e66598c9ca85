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
};

// ---- kxboard: its image, its files, its signals ----

const Attack kKxboard[] = {
    {
        .name = "PlantedLinkAtTheImageIsRefused",
        .setup = "ln -s {dir}/target {image}",
        .program = {"kxboard", "--image", "{image}", "--", "true"},
        .line = "kxboard: a board is already running on {image} (or something else is there)",
        .status = 2,
        .files = {{"{image}", true}, {"{dir}/target", false}},
    },
    {
        .name = "SigtermRemovesItsImage",
        .board = {{}},
        .during = {Step{.board_signal = SIGTERM}, Step{.board_ends = true}},
        .board_status = 0,
        .files = {{"{image}", false}},
    },
};

// ---- programs: signals, terminals, files, keys and replies ----

const Attack kPrograms[] = {
    {
        .name = "KxtermCtrlCRestoresTheTerminal",
        .board = {{}},
        .program = {"kxterm"},
        .terminal = true,
        .during = {Step{.shows = "kxterm>", .key_mode = true, .keys = "\x03"}},
        .status = 0,
    },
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

}  // namespace
