// Waiting for the board: for room in the command FIFO, for a reset to finish, for the
// FIFO to drain, for row access. A wait spins briefly (the board usually answers within
// microseconds), then sleeps until the board says something changed, and looks all the
// while whether the board went away (then the program ends as farmem.h says). On a bus
// whose board cannot wake anyone it polls in short sleeps instead.
//
// A wait has no time limit. One that lasts more than about two seconds says so once on
// standard error, with what it waits for: "kxreset: still waiting for the board at
// 0xd0000000 to finish its cold reset; Ctrl-C gives up".
#pragma once

#include <cstdint>

// What a wait waits for: nonzero once it has come. It reads the board through the bus.
typedef int (*bus_done)(uintptr_t arg);

// Returns once done(arg) is nonzero. what completes "still waiting for the board at
// ADDRESS ...", for instance "to finish its cold reset".
void bus_wait(bus_done done, uintptr_t arg, const char* what);
