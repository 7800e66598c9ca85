// The options every program of the suite knows, looked at first, before the board is
// touched or any file is opened: a first argument "--help" or "-h" prints the program's
// help on standard output, "--version" its name and the suite's version; either ends
// the program with status 0. Any other first argument, and every argument after the
// first, keeps its meaning.
#pragma once

void cli_options(int argc, char** argv, const char* name, const char* help);
