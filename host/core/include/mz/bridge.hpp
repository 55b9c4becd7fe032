// The command bridge: named commands that take one JSON argument object and answer with a JSON
// value or an error string. The platform layer decodes a page's message, builds the CallContext
// and hands it to the registry; the registry applies the permission set before any handler runs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A page's call as the bridge carries it: the JSON text {cmd, args} and, beside it, the long
// strings of the arguments, unescaped. In the text such a string stands as "\u0000N", N its
// place in `longStrings`; a string of the page that itself starts with U+0000 arrives with one
// more U+0000 in front. Answers nullopt for anything else: text that is not such an object, a
// command name that is not a string, a place that does not exist or is used twice, a long
// string left unused. The long strings are moved into the arguments.
struct BridgeCall {
  std::string cmd;
  Json args;
};
std::optional<BridgeCall> decodeBridgeCall(std::string_view text, std::vector<std::string>& longStrings);

// Handlers answer through Reply exactly once; most answer before returning, the platform layer's
// dialogs and background tasks answer later from the event loop.
using Reply = std::function<void(Outcome)>;
using Handler = std::function<void(const Json& args, const CallContext& ctx, Reply reply)>;

// Windows by label: "main", panel windows ("writing-panel-…"), in-app browser windows
// ("webview-…") and any other label.
enum class WindowKind { Main, Panel, Browser, Other };
WindowKind windowKind(std::string_view label);

// True when the permission set grants `command` to a window with `label`: a framework facility
// ("plugin:group|name") or one of the program's own commands. Each kind of window gets exactly
// what the interface uses there; in-app browser windows and other labels get nothing.
bool permissionGranted(std::string_view label, std::string_view command);

// Whether a page in window `caller` may act on window `target` (close, focus, resize, ...): "main"
// on every window, a panel window on itself only.
bool mayControlWindow(std::string_view caller, std::string_view target);

class CommandRegistry {
 public:
  // A framework facility, addressed "plugin:group|name"; subject to the permission set.
  void addFacility(const std::string& name, Handler handler);
  // One of the program's own commands (plain name); accepted from the program's own pages only,
  // in the windows whose grant names it.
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
