/*
 * Routes page events between windows: each window registers listeners by event name, and an emit
 * returns one Delivery per matching listener for the caller to send. Listeners sit in a map keyed
 * by a growing id, under one mutex. registerFacility exposes listen, unlisten, emit and emit_to as
 * plugin commands. Each takes the window from the caller's label rather than from the arguments,
 * so a page can add or remove only its own listeners.
 */
#include "mz/events.hpp"

#include "mz/commands.hpp"

namespace mz {

namespace {

// Each message carries the id of the listener it is for, not one for the sender.
Json message(std::uint64_t id, const std::string& event, const Json& payload, const std::string& source) {
  return Json{{"id", id}, {"event", event}, {"payload", payload}, {"source", source}};
}

// Event names keep to letters, digits and - / : _ so they can never be mistaken for script.
std::string eventName(const ArgReader& a) {
  std::string event = a.string("event");
  if (event.empty()) throw InvalidArgs(a.command(), "event", "must not be empty");
  for (char c : event) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) {
      throw InvalidArgs(a.command(), "event",
                        "may only hold letters, digits and the characters - / : _");
    }
  }
  return event;
}

}  // namespace

// Ids only grow, so none is reused while the router lives. A missing target means the listener
// hears only events aimed at its own window.
std::uint64_t EventRouter::listen(const std::string& window, const std::string& event,
                                  std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextId_++;
  listeners_.emplace(id, Listener{id, window, event, std::move(target)});
  return id;
}

// Removes a listener only when the id belongs to this window and event, so another window's
// listener cannot be dropped by guessing ids. A mismatch returns false.
bool EventRouter::unlisten(const std::string& window, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end() || it->second.window != window || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

// Broadcast: every listener for the event, in any window, gets one message whatever its target.
std::vector<Delivery> EventRouter::emit(const std::string& source, const std::string& event,
                                        const Json& payload) const {
  std::lock_guard lock(mutex_);
  std::vector<Delivery> out;
  for (const auto& [id, l] : listeners_) {
    if (l.event == event) out.push_back(Delivery{l.window, message(id, event, payload, source)});
  }
  return out;
}

// A listener with a target is reached when that target equals the emit's target or is 'Any'. One
// without a target is reached only when its own window is the target.
std::vector<Delivery> EventRouter::emitTo(const std::string& source, const std::string& target,
                                          const std::string& event, const Json& payload) const {
  std::lock_guard lock(mutex_);
  std::vector<Delivery> out;
  for (const auto& [id, l] : listeners_) {
    if (l.event != event) continue;
    // A listener with target "Any" hears events aimed at every window.
    const bool aimed = l.target ? (*l.target == "Any" || *l.target == target) : l.window == target;
    if (aimed) out.push_back(Delivery{l.window, message(id, event, payload, source)});
  }
  return out;
}

bool EventRouter::hasListener(const std::string& window, const std::string& event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, l] : listeners_) {
    if (l.window == window && l.event == event) return true;
  }
  return false;
}

void EventRouter::removeWindow(const std::string& window) {
  std::lock_guard lock(mutex_);
  // Erases every listener registered from that window, whatever its event.
  std::erase_if(listeners_, [&](const auto& kv) { return kv.second.window == window; });
}

void EventRouter::registerFacility(CommandRegistry& registry, Deliver deliver) {
  // The delivery callback is shared by both emit handlers through one pointer captured by copy.
  // this is captured raw, so the router must outlive the registry's handlers.
  auto send = std::make_shared<Deliver>(std::move(deliver));
  registry.addFacility("plugin:event|listen", syncHandler("plugin:event|listen", [this](const ArgReader& a,
                                                                                         const CallContext& ctx) {
                         const std::string event = eventName(a);
                         // Replies with the new listener's id, which unlisten needs.
                         return Outcome::success(listen(ctx.label, event, a.optString("target")));
                       }));
  registry.addFacility("plugin:event|unlisten", syncHandler("plugin:event|unlisten", [this](const ArgReader& a,
                                                                                             const CallContext& ctx) {
                         const std::string event = eventName(a);
                         // Answers success even when nothing matched.
                         unlisten(ctx.label, event, a.uint64("eventId"));
                         return Outcome::success(nullptr);
                       }));
  registry.addFacility("plugin:event|emit", syncHandler("plugin:event|emit", [this, send](const ArgReader& a,
                                                                                           const CallContext& ctx) {
                         const std::string event = eventName(a);
                         // A missing payload is sent as JSON null.
                         const Json* payload = a.optAny("payload");
                         for (const auto& d : emit(ctx.label, event, payload ? *payload : Json())) (*send)(d);
                         return Outcome::success(nullptr);
                       }));
  registry.addFacility("plugin:event|emit_to", syncHandler("plugin:event|emit_to", [this, send](
                                                                                        const ArgReader& a,
                                                                                        const CallContext& ctx) {
                         // target is not checked against eventName's character rule; it is only
                         // compared with labels and targets.
                         const std::string target = a.string("target");
                         const std::string event = eventName(a);
                         const Json* payload = a.optAny("payload");
                         for (const auto& d : emitTo(ctx.label, target, event, payload ? *payload : Json())) {
                           (*send)(d);
                         }
                         return Outcome::success(nullptr);
                       }));
}

}  // namespace mz
