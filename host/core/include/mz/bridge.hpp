// The command bridge: named commands that take one JSON argument object and answer with a JSON
// value or an error string. The platform layer decodes a page's message, builds the CallContext
// and hands it to the registry; the registry applies the permission set before any handler runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mz {

using Json = nlohmann::json;

// What a command answers: a JSON value, or an error string that reaches the page as a rejection.
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;

  static Outcome success(Json v = nullptr) { return Outcome{true, std::move(v), {}}; }
  static Outcome failure(std::string e) { return Outcome{false, nullptr, std::move(e)}; }
};

// Who is calling: the window label and whether the page belongs to the program's own origin.
struct CallContext {
  std::string label;
  bool ownOrigin = false;
};

// Handlers answer through Reply exactly once; most answer before returning, the platform layer's
// dialogs and background tasks answer later from the event loop.
using Reply = std::function<void(Outcome)>;
using Handler = std::function<void(const Json& args, const CallContext& ctx, Reply reply)>;

// True when the permission set grants `command` ("plugin:group|name") to a window with `label`.
bool permissionGranted(std::string_view label, std::string_view command);

class CommandRegistry {
 public:
  // A framework facility, addressed "plugin:group|name"; subject to the permission set.
  void addFacility(const std::string& name, Handler handler);
  // One of the program's own commands (plain name); accepted from the program's own pages only.
  void addCommand(const std::string& name, Handler handler);

  bool has(const std::string& name) const;

  // Checks origin and permissions, then runs the handler. Bridge-level refusals answer with
  // "Command X not found" / "Command X not allowed by ACL".
  void dispatch(const std::string& name, const Json& args, const CallContext& ctx, Reply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> facilities_;
  std::map<std::string, Handler, std::less<>> commands_;
};

}  // namespace mz
