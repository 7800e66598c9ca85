// Each program's man page describes every option that its --help names, so an option
// added to a program and not to its page is caught here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "process.hpp"

namespace {

// The options a help text names: words that begin with "-" or "--" and a letter, at the
// start of a line or after a blank, '[', '(', '|' or ','.
std::set<std::string> options_in_help(const std::string& help) {
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    const auto in_name = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    };
    std::set<std::string> found;
    for (size_t i = 0; i < help.size(); ++i) {
        const bool starts = i == 0 || std::strchr(" \t\n[(|,", help[i - 1]) != nullptr;
        if (!starts || help[i] != '-') {
            continue;
        }
        const size_t dashes = i + 1 < help.size() && help[i + 1] == '-' ? 2 : 1;
        if (i + dashes >= help.size() || !letter(help[i + dashes])) {
            continue;
        }
        size_t end = i + dashes;
        while (end < help.size() && in_name(help[end])) {
            ++end;
        }
        found.insert(help.substr(i, end - i));
        i = end;
    }
    return found;
}

// An mdoc macro name, such as Ar, Ns or Op.
bool macro(const std::string& word) {
    return (word.size() == 2 || word.size() == 3) &&
           std::isupper(static_cast<unsigned char>(word[0])) &&
           std::all_of(word.begin() + 1, word.end(),
                       [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

// The options a page describes: the arguments of its Fl macros (".Fl h | -help" gives
// -h and --help), up to the next macro of the line.
std::set<std::string> options_in_page(const std::string& page) {
    std::set<std::string> found;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '.') {
            continue;
        }
        std::istringstream words(line.substr(1));
        std::string word;
        bool in_fl = false;
        while (words >> word) {
            if (word == "Fl") {
                in_fl = true;
            } else if (macro(word)) {
                in_fl = false;
            } else if (in_fl && word != "|" && word != ",") {
                found.insert("-" + word);
            }
        }
    }
    return found;
}

TEST(OptionsIn, HelpAndPageAreReadAsTheySayThem) {
    EXPECT_EQ(options_in_help("usage: x [-e] <files>\n  -h, --help   this\n"
                              "  --board SEG  at SEG; KX-2400, 0-255, Ctrl-C, --late=5\n"),
              (std::set<std::string>{"-e", "-h", "--help", "--board", "--late"}));
    EXPECT_EQ(options_in_page(".Nm\n.Fl h | -help | -version\n.It Fl -image Ar path\n"
                              ".Op Fl a\nFl b in text\n.It Fl h , Fl -help\n"),
              (std::set<std::string>{"-h", "--help", "--version", "--image", "-a"}));
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, DescribesEveryOptionOfTheHelp) {
    const std::string program = GetParam();
    char folder[] = "/tmp/kx-man-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    kxtest::ProcOptions o;
    o.cwd = folder;
    o.unset_env = {"KX2401"};
    o.set_env = {"KXBUS=" + std::string(folder) + "/no-board.img"};
    const auto r = kxtest::run_process({kxtest::bin(program), "--help"}, o);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string page = kxtest::read_file(std::string(KX_MAN_DIR) + "/" + program + ".1");
    ASSERT_FALSE(page.empty()) << "no man page for " << program;
    const auto described = options_in_page(page);
    const auto named = options_in_help(r.out);
    EXPECT_FALSE(named.empty()) << r.out;
    for (const auto& option : named) {
        EXPECT_TRUE(described.count(option)) << program << ".1 does not describe " << option;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage,
                         ::testing::Values("kxterm", "kxsend", "kxreset", "picload", "picsave",
                                           "kxsample", "kxchart", "kxboard"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
