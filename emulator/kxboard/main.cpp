// kxboard: the emulated KX-2400. It creates a machine image with one or more boards (and
// optionally plain RAM) and runs their firmware until stopped, or around one command.
#include "session.hpp"

int main(int argc, char** argv) {
    Session session(argc, argv);
    session.start();
    session.run();
    return session.finish();
}
