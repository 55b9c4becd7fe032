/*
 * Decides which window may call which command and routes allowed calls to their handlers.
 * windowKind sorts a window by its label. permissionGranted checks a command against the set for
 * that kind, and the panel set is built once from main's facilities minus the ones panels may not
 * use. dispatch checks the caller's origin, the command's group, the permission and the handler in
 * that order, and lets the page hear one answer. decodeBridgeCall turns a page message into a
 * command name and arguments, putting long strings sent separately back in place.
 */
#include "mz/bridge.hpp"

#include <exception>
#include <memory>
#include <set>

namespace mz {

namespace {

// What "main" may call: the framework facilities of the permission set.
const std::set<std::string, std::less<>>& mainFacilities() {
  // Built once, on first use, by an immediately called lambda. Every entry has the form plugin:,
  // group, bar, name, as in "plugin:sql|load".
  static const std::set<std::string, std::less<>> kGranted = [] {
    std::set<std::string, std::less<>> s;
    auto add = [&s](std::string_view group, std::initializer_list<std::string_view> names) {
      for (auto n : names) s.insert("plugin:" + std::string(group) + "|" + std::string(n));
    };
    add("app", {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
                "supports_multiple_windows"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("window", {// read-only queries
                   "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                   "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                   "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                   "is_always_on_top", "title", "theme", "current_monitor", "primary_monitor",
                   "monitor_from_point", "available_monitors", "cursor_position", "activity_name",
                   "scene_identifier",
                   // actions
                   "internal_toggle_maximize", "create", "close", "destroy", "minimize", "toggle_maximize", "show",
                   "set_focus", "set_fullscreen", "start_dragging", "start_resize_dragging"});
    add("webview", {"create_webview_window", "get_all_webviews", "webview_position", "webview_size",
                    "webview_show", "internal_toggle_devtools"});
    add("dialog", {"message", "open", "save"});
    add("sql", {"load", "select", "select_pieces", "execute", "close"});
    add("updater", {"check", "download", "install", "download_and_install"});
    add("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                 "is_absolute"});
    add("image", {"new", "from_bytes", "from_path", "rgba", "size"});
    add("resources", {"close"});
    add("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                 "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                 "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"});
    add("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                 "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
    return s;
  }();
  return kGranted;
}

// What a panel window uses: its own title bar and window, events to and from the writing page,
// the local chapter store (the same database as "main"), the sign-in dialog and the update check
// that every window runs (check, then download_and_install; the separate halves are main's). It
// makes no windows and shows no file dialogs.
const std::set<std::string, std::less<>>& panelFacilities() {
  static const std::set<std::string, std::less<>> kGranted = [] {
    // Derived from main's set rather than listed, so a facility added for main reaches panels too
    // unless it is named here or lies in an excluded group. For example, "plugin:updater|check"
    // stays, while "plugin:dialog|open" goes with its whole group.
    static constexpr std::string_view kNotForPanels[] = {
        "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:window|create",
        "plugin:webview|create_webview_window", "plugin:webview|internal_toggle_devtools",
        "plugin:updater|download", "plugin:updater|install"};
    static constexpr std::string_view kGroupsNotForPanels[] = {"plugin:dialog|", "plugin:path|", "plugin:image|",
                                                               "plugin:resources|", "plugin:menu|", "plugin:tray|"};
    std::set<std::string, std::less<>> s;
    for (const auto& name : mainFacilities()) {
      bool keep = true;
      for (auto n : kNotForPanels) keep = keep && name != n;
      for (auto g : kGroupsNotForPanels) keep = keep && !std::string_view(name).starts_with(g);
      if (keep) s.insert(name);
    }
    return s;
  }();
  return kGranted;
}

// The program's own commands a panel window uses ("main" uses them all).
const std::set<std::string, std::less<>>& panelCommands() {
  static const std::set<std::string, std::less<>> k = {"restart_app", "credential_store", "credential_read",
                                                       "credential_remove"};
  return k;
}

// The facility groups the host knows; a "plugin:" name outside them is an unknown command rather
// than a refused one.
bool knownFacilityGroup(std::string_view name) {
  static constexpr std::string_view kGroups[] = {"app",   "event",     "window", "webview", "dialog", "sql",
                                                 "updater", "path", "image",  "resources", "menu",  "tray"};
  // The name starts with "plugin:", which holds no bar, so the bar is at index 7 or later. The
  // group is the text between: "plugin:sql|load" gives "sql".
  const auto bar = name.find('|');
  if (!name.starts_with("plugin:") || bar == std::string_view::npos) return false;
  const auto group = name.substr(7, bar - 7);
  for (auto g : kGroups) {
    if (g == group) return true;
  }
  return false;
}

std::string notFound(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string notAllowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

}  // namespace

// The kind comes from the label alone: "main" exactly, or the prefixes "writing-panel-" and
// "webview-". Any other label is Other, and Other may call nothing.
WindowKind windowKind(std::string_view label) {
  if (label == "main") return WindowKind::Main;
  if (label.starts_with("writing-panel-")) return WindowKind::Panel;
  if (label.starts_with("webview-")) return WindowKind::Browser;
  return WindowKind::Other;
}

// Main may call all of the program's own commands, but facilities only as listed. A panel gets the
// reduced lists, and browser and other windows get nothing.
bool permissionGranted(std::string_view label, std::string_view command) {
  const bool facility = command.starts_with("plugin:");
  const std::set<std::string, std::less<>>* granted = nullptr;
  switch (windowKind(label)) {
    case WindowKind::Main:
      if (!facility) return true;
      granted = &mainFacilities();
      break;
    case WindowKind::Panel:
      granted = facility ? &panelFacilities() : &panelCommands();
      break;
    case WindowKind::Browser:
    case WindowKind::Other:
      return false;
  }
  return granted->find(command) != granted->end();
}

// A panel may act only on its own window, while main may act on any.
bool mayControlWindow(std::string_view caller, std::string_view target) {
  switch (windowKind(caller)) {
    case WindowKind::Main:
      return true;
    case WindowKind::Panel:
      return caller == target;
    case WindowKind::Browser:
    case WindowKind::Other:
      return false;
  }
  return false;
}

void CommandRegistry::addFacility(const std::string& name, Handler handler) {
  facilities_[name] = std::move(handler);
}

void CommandRegistry::addCommand(const std::string& name, Handler handler) { commands_[name] = std::move(handler); }

bool CommandRegistry::has(const std::string& name) const {
  return facilities_.contains(name) || commands_.contains(name);
}

void CommandRegistry::dispatch(const std::string& name, const Json& args, const CallContext& ctx,
                               Reply reply) const {
  // Outside pages, and in-app browser windows whatever they show, reach nothing.
  if (!ctx.ownOrigin || windowKind(ctx.label) == WindowKind::Browser) {
    reply(Outcome::failure(notAllowed(name)));
    return;
  }

  const Handler* handler = nullptr;
  // For a facility name, an unknown group is reported as not found before permission is checked. A
  // missing handler in a known group is reported as not found only after permission passes. For
  // the program's own commands, existence is checked first, so an unregistered name reads as not
  // found to every caller.
  if (name.starts_with("plugin:")) {
    if (!knownFacilityGroup(name)) {
      reply(Outcome::failure(notFound(name)));
      return;
    }
    if (!permissionGranted(ctx.label, name)) {
      reply(Outcome::failure(notAllowed(name)));
      return;
    }
    auto it = facilities_.find(name);
    if (it != facilities_.end()) handler = &it->second;
  } else {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
      reply(Outcome::failure(notFound(name)));
      return;
    }
    if (!permissionGranted(ctx.label, name)) {
      reply(Outcome::failure(notAllowed(name)));
      return;
    }
    handler = &it->second;
  }
  if (handler == nullptr) {
    reply(Outcome::failure(notFound(name)));
    return;
  }

  // The page's promise settles once: a second answer, or an exception after an answer, is dropped.
  auto answered = std::make_shared<bool>(false);
  Reply once = [answered, reply = std::move(reply)](Outcome o) {
    if (*answered) return;
    *answered = true;
    reply(std::move(o));
  };
  try {
    (*handler)(args, ctx, once);
  } catch (const std::exception& e) {
    once(Outcome::failure(e.what()));
  } catch (...) {
    once(Outcome::failure("Command " + name + " failed"));
  }
}

}  // namespace mz

namespace mz {

namespace {

// Puts the long strings back in place of their marks ("\0N") and takes the extra U+0000 off a
// page string that began with one. False for a mark that is not a number of an unused place.
bool restoreLongStrings(Json& root, std::vector<std::string>& longStrings) {
  // The walk uses an explicit stack instead of recursing and touches only strings that start with
  // U+0000. "\0\0abc" loses one NUL and becomes "\0abc". A NUL followed by digits, such as NUL
  // then "2", takes longStrings[2].
  std::vector<bool> used(longStrings.size(), false);
  std::size_t usedCount = 0;
  std::vector<Json*> stack{&root};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->is_object() || v->is_array()) {
      for (auto& inner : *v) stack.push_back(&inner);
      continue;
    }
    if (!v->is_string()) continue;
    auto& s = v->get_ref<std::string&>();
    if (s.empty() || s[0] != '\0') continue;
    if (s.size() >= 2 && s[1] == '\0') {
      s.erase(0, 1);
      continue;
    }
    // At most nine digits pass, so stoul cannot overflow. An index out of range or used twice
    // fails the whole message. So does any long string left unused, which the final count catches.
    if (s.size() < 2 || s.size() > 10 || s.find_first_not_of("0123456789", 1) != std::string::npos) return false;
    const std::size_t index = std::stoul(s.substr(1));
    if (index >= longStrings.size() || used[index]) return false;
    used[index] = true;
    ++usedCount;
    s = std::move(longStrings[index]);
  }
  return usedCount == longStrings.size();
}

}  // namespace

std::optional<BridgeCall> decodeBridgeCall(std::string_view text, std::vector<std::string>& longStrings) {
  // Parsed without exceptions: invalid JSON yields a discarded value, which is not an object, so
  // it gives nullopt like any other malformed message. Missing args become an empty object.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !restoreLongStrings(message, longStrings)) return std::nullopt;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  BridgeCall call;
  call.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = message.find("args");
  call.args = args == message.end() ? Json::object() : std::move(*args);
  return call;
}

}  // namespace mz
