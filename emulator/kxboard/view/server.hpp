// kxboard's view: a read-only web page of each board's display, state and journal,
// served on a port of this machine (loopback unless the user names another address).
// docs/view.md describes what it serves and how it keeps the board the user's alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emu/firmware.hpp"
#include "emu/history.hpp"
#include "emu/machine.hpp"

namespace view {

class Server {
  public:
    // Parses `[ADDR:]PORT` and binds it, before any image exists; null with one line in
    // error (a taken port among them). warning gets one line when the address reaches
    // beyond this machine.
    static std::unique_ptr<Server> bind(const std::string& where, std::string& error,
                                        std::string& warning);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves the machine's boards from now on; returns the URL to open, token included.
    std::string start(kxemu::Machine& machine, const std::vector<kxemu::KxFirmware*>& firmware,
                      const std::vector<kxemu::History*>& histories = {});
    // Ends every page's stream and the server; call while the machine still exists.
    void stop();

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace view
