// A program contains only the board-access modules whose routines it calls: each module
// is an object of its own in the static library, so the linker takes it only when asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "process.hpp"

namespace {

// The name ties an entry to the sets in Program, and the symbols are looked up among the names
// read from a binary. A module counts as one unit: a program must define all of its symbols or
// none of them.
struct Module {
    const char* name;
    std::vector<std::string> symbols;  // everything the module defines
};

// A symbol missing from this table is never checked, and a Program that names a module not listed
// here gets no complaint about that name, so spellings must agree in both places.
const std::vector<Module> kModules = {
    {"findqv", {"FindQv", "base", "hstadr", "hstadrl", "hstadrh", "hstdata", "hstctrl"}},
    {"kx_init", {"kx_init", "kx_chk", "kx_chkfail", "kx_addr"}},
    {"kx_err", {"kx_err"}},
    {"kx_buff", {"kx_buff"}},
    {"kx_byte", {"kx_byte"}},
    {"kx_cold", {"kx_cold"}},
    {"kx_warm", {"kx_warm"}},
    {"kx_gerr", {"kx_gerr"}},
    {"kx_get", {"kx_get"}},
    {"kx_str", {"kx_str"}},
    {"kx_empty", {"kx_empty"}},
};

struct Program {
    const char* name;
    std::set<std::string> modules;  // exactly these, no others
    friend void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
};

// The names a binary defines, without argument lists.
std::set<std::string> defined_names(const std::string& path) {
    // Undefined references are left out, since a name that is merely mentioned does not show that
    // its module was linked in.
    const auto r = kxtest::run_process({KX_NM, "--defined-only", "-C", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "ADDRESS TYPE NAME": the name may hold blanks once demangled.
        const auto first = line.find(' ');
        // The blank found is followed by the type letter, another blank and the name, hence the
        // offset of 3: in "0000000000001139 T kx_init(int)" the blank is at 16 and the name starts
        // at 19. Shorter lines are skipped because substr would throw on a start beyond the end.
        if (first == std::string::npos || first + 3 > line.size()) {
            continue;
        }
        std::string name = line.substr(first + 3);
        // Without a parenthesis find gives npos and the whole name is kept, so plain C names and
        // variables pass through unchanged.
        name = name.substr(0, name.find('('));
        names.insert(name);
    }
    return names;
}

class Modules : public ::testing::TestWithParam<Program> {};

TEST_P(Modules, AreExactlyThoseTheProgramCalls) {
    const Program& p = GetParam();
    const std::string path = kxtest::bin(p.name);
    if (::access(path.c_str(), X_OK) != 0) {
        GTEST_SKIP() << p.name << " is not built yet";
    }
    const auto names = defined_names(path);
    // With an empty set every check for an absent symbol would pass, so main serves as proof that
    // nm listed something.
    ASSERT_TRUE(names.count("main")) << "no symbols read from " << path;
    for (const Module& m : kModules) {
        const bool wanted = p.modules.count(m.name) != 0;
        for (const std::string& s : m.symbols) {
            // The comparison works in both directions: kxreset fails if kx_cold is missing, and
            // also if kx_warm is present.
            EXPECT_EQ(names.count(s) != 0, wanted)
                << p.name << (wanted ? " lacks " : " contains ") << s << " of module " << m.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Modules,
    ::testing::Values(Program{"kxreset", {"findqv", "kx_init", "kx_cold"}},
                      Program{"kxterm",
                              {"findqv", "kx_init", "kx_err", "kx_cold", "kx_warm", "kx_buff",
                               "kx_str", "kx_get", "kx_gerr", "kx_empty"}},
                      Program{"kxsend",
                              {"findqv", "kx_init", "kx_err", "kx_buff", "kx_gerr", "kx_empty"}},
                      Program{"picload", {"findqv", "kx_init", "kx_str", "kx_byte", "kx_get"}},
                      Program{"picsave", {"findqv", "kx_init", "kx_str", "kx_byte", "kx_get"}},
                      Program{"kxsample", {"findqv", "kx_init", "kx_str", "kx_byte"}},
                      Program{"kxchart", {"findqv", "kx_init", "kx_str", "kx_byte"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
