// Event routing between windows. The core keeps the listener table and decides who receives an
// event; the platform layer only delivers each Delivery into the page of its window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mz/bridge.hpp"

namespace mz {

struct Delivery {
  std::string window;  // label of the window whose page receives the message
  Json message;        // {id, event, payload, source}: handed to window.__MZ_IPC__.deliver
};

class EventRouter {
 public:
  // Adds a listener of `event` for the page in window `window`. `target` (a window label)
  // restricts it to events aimed at that window; without it the listener hears every emit and
  // every emit_to aimed at its own window. Answers the listener id (unique, from 1).
  std::uint64_t listen(const std::string& window, const std::string& event,
                       std::optional<std::string> target = std::nullopt);
  // Removes the listener `id` of `event`; true when it existed (only its own window may remove it).
  bool unlisten(const std::string& window, const std::string& event, std::uint64_t id);

  // Every listener of `event` in every window.
  std::vector<Delivery> emit(const std::string& source, const std::string& event, const Json& payload) const;
  // Only the listeners aimed at `target`: those in window `target` without a target of their
  // own, and those anywhere whose target is `target`.
  std::vector<Delivery> emitTo(const std::string& source, const std::string& target, const std::string& event,
                               const Json& payload) const;

  // True when window `window` has a listener of `event` (used for window:close-requested).
  bool hasListener(const std::string& window, const std::string& event) const;

  // Drops every listener of a window (its page navigated away or the window was destroyed).
  void removeWindow(const std::string& window);

  // Registers plugin:event|listen, unlisten, emit, emit_to. `deliver` is called for every
  // delivery on the calling thread.
  using Deliver = std::function<void(const Delivery&)>;
  void registerFacility(CommandRegistry& registry, Deliver deliver);

 private:
  struct Listener {
    std::uint64_t id;
    std::string window;
    std::string event;
    std::optional<std::string> target;
  };
  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace mz
