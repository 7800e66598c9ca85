// The command kxboard runs around its board. kxboard has threads running when it starts
// the command, and the child runs in kxboard's memory until its exec (vfork), so
// everything the child needs (its arguments, its environment with KXBUS, the places to
// look for the program) is built before, and the child makes only async-signal-safe
// calls and writes nothing of kxboard's but the shell's argument slot.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

class Command {
  public:
    // argv as given after --; image, the machine image's path (mem:PATH for a stand-in
    // for physical memory), becomes KXBUS.
    Command(const std::vector<std::string>& argv, const std::string& image);

    // Starts it with the signal mask mask and every signal's default action. Returns its
    // pid, or -1 with error set to one line ("cannot run NAME: why").
    pid_t start(const sigset_t& mask, std::string& error);

  private:
    std::vector<std::string> args_, env_, paths_;
    std::vector<char*> argv_, envp_, shell_argv_;
};
