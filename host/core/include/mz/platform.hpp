// What the program's own commands need from the desktop platform. The GTK layer implements it;
// core tests use a recording fake.
#pragma once

#include <optional>
#include <string>

#include "mz/bridge.hpp"

namespace mz {

class Platform {
 public:
  virtual ~Platform() = default;

  // Starts the desktop opener with `target` (a folder or a URL) as its only argument, without a
  // shell and without waiting. Answers an error text, or nullopt when it started.
  virtual std::optional<std::string> launchOpener(const std::string& target) = 0;

  // In-app browser: focus the window with `label` if it exists (true), else false.
  virtual bool focusWindow(const std::string& label, std::string& error) = 0;
  // Creates the in-app browser window; answers through `reply` (null, or the error text).
  virtual void createBrowserWindow(const std::string& label, const std::string& url, const std::string& title,
                                   Reply reply) = 0;

  // Ends the event loop and starts the program again with the same command line.
  virtual void restart() = 0;

  // The protected credential store (one secret per entry name). The store may take its time (a
  // keyring asking to be unlocked): each call answers through `reply` later, from the event loop,
  // and never holds the loop up meanwhile.
  virtual void storeSecret(const std::string& entry, const std::string& secret, Reply reply) = 0;
  virtual void readSecret(const std::string& entry, Reply reply) = 0;  // value: string, or null when absent
  virtual void removeSecret(const std::string& entry, Reply reply) = 0;
};

}  // namespace mz
