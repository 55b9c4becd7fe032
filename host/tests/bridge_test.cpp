/*
 * Checks the guards on calls coming from the interface: which window labels each command is
 * granted to (permissionGranted), which windows a window may act on (mayControlWindow), and how
 * CommandRegistry dispatches. It also covers how ArgReader words its argument errors and how
 * decodeBridgeCall rebuilds a call whose long strings arrive beside the JSON text. The permission
 * tests test the function directly against grantedCommands and kRefused, and RegistryTest
 * registers recording handlers. Those handlers let the matrix tell a refusal before the handler
 * from a handler that ran. Call results come back through test::call as an optional Outcome.
 */
#include "mz/bridge.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "mz/commands.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

using test::call;

// Every facility the permission set grants, group by group.
const std::vector<std::string>& grantedCommands() {
  // Built once by an immediately invoked lambda and kept in a function-local static, so every test
  // shares the same list without rebuilding it.
  static const std::vector<std::string> kAll = [] {
    std::vector<std::string> out;
    auto add = [&](const std::string& group, std::initializer_list<const char*> names) {
      // Each name becomes "plugin:<group>|<name>", the form the permission functions are queried
      // with.
      for (auto n : names) out.push_back("plugin:" + group + "|" + n);
    };
    add("app", {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
                "supports_multiple_windows"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                   "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                   "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
                   "title", "theme", "current_monitor", "primary_monitor", "monitor_from_point",
                   "available_monitors", "cursor_position", "activity_name", "scene_identifier",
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
    add("menu", {"new", "append", "items", "popup", "set_text"});
    add("tray", {"new", "set_icon", "set_tooltip"});
    return out;
  }();
  return kAll;
}

// What the interface must never be able to do.
const std::vector<std::string> kRefused = {
    "plugin:window|set_size",       "plugin:window|set_position",      "plugin:window|set_decorations",
    "plugin:window|set_title",      "plugin:window|set_always_on_top", "plugin:window|maximize",
    "plugin:window|unmaximize",     "plugin:window|set_min_size",      "plugin:fs|read_file",
    "plugin:fs|write_file",         "plugin:shell|open",               "plugin:shell|execute",
    "plugin:http|fetch",            "plugin:sql|drop",                 "plugin:event|",
    "plugin:",                      "plugin:sql|load ",                "plugin:SQL|load",
    "plugin:window|set_size|extra",
};

// Of main's grant, what panel windows do not get: they make no windows, show no dialogs, and
// update through the one call the update flow makes (no separate download and install).
bool notForPanels(const std::string& cmd) {
  // Any command in these groups is withheld from panels, along with the few single commands listed
  // below. Everything else in the main grant is expected for panels.
  for (const char* prefix : {"plugin:dialog|", "plugin:path|", "plugin:image|", "plugin:resources|", "plugin:menu|",
                             "plugin:tray|"}) {
    if (cmd.starts_with(prefix)) return true;
  }
  return cmd == "plugin:window|create" || cmd == "plugin:webview|create_webview_window" ||
         cmd == "plugin:webview|internal_toggle_devtools" || cmd == "plugin:app|register_listener" ||
         cmd == "plugin:app|remove_listener" || cmd == "plugin:updater|download" || cmd == "plugin:updater|install";
}

TEST(PermissionSet, MainHasTheWholeGrant) {
  // main must hold every granted command and none of the refused ones.
  for (const auto& cmd : grantedCommands()) EXPECT_TRUE(permissionGranted("main", cmd)) << cmd;
  for (const auto& cmd : kRefused) EXPECT_FALSE(permissionGranted("main", cmd)) << cmd;
}

TEST(PermissionSet, PanelWindowsHaveWhatTheyUse) {
  // The bare "writing-panel-" label is included to show that the panel grant follows the label
  // prefix, with nothing required after the dash.
  for (const std::string label : {"writing-panel-character", "writing-panel-12-outline", "writing-panel-"}) {
    for (const auto& cmd : grantedCommands()) EXPECT_EQ(permissionGranted(label, cmd), !notForPanels(cmd)) << label << " " << cmd;
    for (const auto& cmd : kRefused) EXPECT_FALSE(permissionGranted(label, cmd)) << label << " " << cmd;
  }
  // What a panel window does use, spelled out.
  for (const char* cmd : {"plugin:sql|select", "plugin:sql|execute", "plugin:event|emit", "plugin:event|listen",
                          "plugin:window|destroy", "plugin:window|start_dragging", "plugin:updater|check",
                          "plugin:updater|download_and_install", "plugin:app|version"}) {
    EXPECT_TRUE(permissionGranted("writing-panel-1-character", cmd)) << cmd;
  }
}

TEST(PermissionSet, OtherLabelsHaveNoGrant) {
  // Labels without the trailing dash, with a leading prefix, with different case, or with text
  // appended after "main" all get nothing. So "main" is matched whole and the panel prefix must
  // start the label.
  for (const std::string label :
       {"webview-123", "webview-", "Main", "main2", "mainx", "", "writing-panel", "x-writing-panel-a", "settings"}) {
    for (const auto& cmd : grantedCommands()) EXPECT_FALSE(permissionGranted(label, cmd)) << label << " " << cmd;
  }
}

TEST(PermissionSet, TheProgramsOwnCommandsByWindow) {
  const std::vector<std::string> all = {"get_default_backup_dir", "open_backup_dir", "write_chapter_backup",
                                        "prune_chapter_backups",  "write_export_file", "open_external_url",
                                        "open_in_app_browser",    "toggle_devtools",   "restart_app",
                                        "credential_store",       "credential_read",   "credential_remove"};
  // Of the program's own commands, panels may use only these four. main gets all twelve, and other
  // labels get none.
  const std::set<std::string> panel = {"restart_app", "credential_store", "credential_read", "credential_remove"};
  for (const auto& cmd : all) {
    EXPECT_TRUE(permissionGranted("main", cmd)) << cmd;
    EXPECT_EQ(permissionGranted("writing-panel-7-outline", cmd), panel.contains(cmd)) << cmd;
    for (const char* label : {"webview-1", "settings", "", "Main"}) EXPECT_FALSE(permissionGranted(label, cmd)) << label << " " << cmd;
  }
}

TEST(PermissionSet, WhichWindowsAWindowMayActOn) {
  struct Case {
    const char* caller;
    const char* target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "writing-panel-1-character", true},
      {"main", "webview-5", true},
      {"writing-panel-1-character", "writing-panel-1-character", true},
      {"writing-panel-1-character", "main", false},
      {"writing-panel-1-character", "writing-panel-2-outline", false},
      {"writing-panel-1-character", "webview-5", false},
      {"webview-5", "webview-5", false},
      {"settings", "settings", false},
  };
  // main may act on any window, a panel only on itself, and any other label on nothing, not even
  // on itself.
  for (const auto& c : cases) EXPECT_EQ(mayControlWindow(c.caller, c.target), c.allowed) << c.caller << " -> " << c.target;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each handler logs "<name>@<label>" and echoes the args back as success. The matrix can then
    // check both that a handler ran and which window it ran for.
    auto record = [this](std::string name) {
      return [this, name](const Json& args, const CallContext& ctx, Reply reply) {
        ran.push_back(name + "@" + ctx.label);
        reply(Outcome::success(args));
      };
    };
    registry.addFacility("plugin:sql|select", record("select"));
    registry.addFacility("plugin:window|set_size", record("set_size"));  // registered, but never granted
    registry.addCommand("write_chapter_backup", record("backup"));
    registry.addCommand("credential_read", record("credential"));
  }
  CommandRegistry registry;
  std::vector<std::string> ran;
};

TEST_F(RegistryTest, Matrix) {
  struct Row {
    // The context pairs the window label with whether the call came from the program's own pages.
    // A false second field is refused even for main.
    CallContext ctx;
    std::string command;
    std::string expectedError;  // empty: the handler runs
  };
  // The rows fix the order of checks. An unregistered command reports "not found" even when the
  // label lacks the grant (main asking for "plugin:nothing|here"). A registered one reports "not
  // allowed by ACL" when the grant is missing. The empty command name is just an unknown command,
  // so its message has two spaces.
  const std::vector<Row> rows = {
      {{"main", true}, "plugin:sql|select", ""},
      {{"writing-panel-character", true}, "plugin:sql|select", ""},
      {{"webview-42", true}, "plugin:sql|select", "Command plugin:sql|select not allowed by ACL"},
      {{"other", true}, "plugin:sql|select", "Command plugin:sql|select not allowed by ACL"},
      {{"main", false}, "plugin:sql|select", "Command plugin:sql|select not allowed by ACL"},
      // Refused by the permission set even though a handler exists.
      {{"main", true}, "plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      {{"writing-panel-x", true}, "plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      // Granted but nobody provides it.
      {{"main", true}, "plugin:path|join", "Command plugin:path|join not found"},
      {{"main", true}, "plugin:nothing|here", "Command plugin:nothing|here not found"},
      {{"main", true}, "plugin:window", "Command plugin:window not found"},
      // The program's own commands: from own pages, in the windows whose grant names them; never
      // from outside pages or browser windows.
      {{"main", true}, "write_chapter_backup", ""},
      {{"writing-panel-a", true}, "write_chapter_backup", "Command write_chapter_backup not allowed by ACL"},
      {{"writing-panel-a", true}, "credential_read", ""},
      {{"settings", true}, "write_chapter_backup", "Command write_chapter_backup not allowed by ACL"},
      {{"settings", true}, "credential_read", "Command credential_read not allowed by ACL"},
      {{"settings", true}, "plugin:sql|select", "Command plugin:sql|select not allowed by ACL"},
      {{"main", false}, "write_chapter_backup", "Command write_chapter_backup not allowed by ACL"},
      {{"webview-42", true}, "write_chapter_backup", "Command write_chapter_backup not allowed by ACL"},
      {{"webview-42", false}, "write_chapter_backup", "Command write_chapter_backup not allowed by ACL"},
      {{"main", true}, "no_such_command", "Command no_such_command not found"},
      {{"main", true}, "", "Command  not found"},
  };
  for (const auto& row : rows) {
    // ran is cleared per row so the size and emptiness checks see only this row's handler calls.
    ran.clear();
    SCOPED_TRACE(row.ctx.label + " " + row.command + (row.ctx.ownOrigin ? " own" : " outside"));
    // Every row sends {"k":1}, so a success must return exactly those args, proving the recording
    // handler produced the answer.
    auto out = call(registry, row.command, Json{{"k", 1}}, row.ctx);
    ASSERT_TRUE(out.has_value());
    if (row.expectedError.empty()) {
      EXPECT_TRUE(out->ok) << out->error;
      EXPECT_EQ(out->value, (Json{{"k", 1}}));
      EXPECT_EQ(ran.size(), 1u);
    } else {
      EXPECT_FALSE(out->ok);
      EXPECT_EQ(out->error, row.expectedError);
      EXPECT_TRUE(ran.empty()) << "the handler ran";
    }
  }
}

TEST_F(RegistryTest, HandlerExceptionsAndDoubleAnswersAreContained) {
  // A thrown exception becomes a failed outcome carrying its message ("boom"). A second reply is
  // dropped and the first value (1) stands. A throw after a reply leaves the reply in force.
  registry.addCommand("throws", [](const Json&, const CallContext&, Reply) { throw std::runtime_error("boom"); });
  registry.addCommand("twice", [](const Json&, const CallContext&, Reply reply) {
    reply(Outcome::success(1));
    reply(Outcome::success(2));
  });
  registry.addCommand("answers_then_throws", [](const Json&, const CallContext&, Reply reply) {
    reply(Outcome::success(1));
    throw std::runtime_error("late");
  });
  auto thrown = call(registry, "throws", Json::object());
  ASSERT_TRUE(thrown);
  EXPECT_FALSE(thrown->ok);
  EXPECT_EQ(thrown->error, "boom");
  auto twice = call(registry, "twice", Json::object());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->value, 1);
  auto late = call(registry, "answers_then_throws", Json::object());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->ok);
}

TEST(ArgReader, ErrorsNameArgumentCommandAndReason) {
  struct Case {
    Json args;
    std::function<void(const ArgReader&)> read;
    std::string expected;
  };
  // Messages follow "invalid args `<key>` for command `cmd`: <reason>". Quoted strings are cut to
  // 36 characters and end in "..." with no closing quote. Nested and array failures name the field
  // or element index. Args that are not an object are reported under the key `args`. 2^64-1 is
  // refused as out of range for int64, and -1 as negative for uint64.
  const std::vector<Case> cases = {
      {Json::object(), [](const ArgReader& a) { (void)a.string("path"); },
       "invalid args `path` for command `cmd`: missing required key"},
      {Json{{"path", 5}}, [](const ArgReader& a) { (void)a.string("path"); },
       "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
      {Json{{"n", "5"}}, [](const ArgReader& a) { (void)a.int64("n"); },
       "invalid args `n` for command `cmd`: invalid type: string \"5\", expected a 64-bit integer"},
      {Json{{"n", std::string(1 << 20, 'x')}}, [](const ArgReader& a) { (void)a.int64("n"); },
       "invalid args `n` for command `cmd`: invalid type: string \"" + std::string(36, 'x') +
           "..., expected a 64-bit integer"},
      {Json{{"n", 1.5}}, [](const ArgReader& a) { (void)a.int64("n"); },
       "invalid args `n` for command `cmd`: invalid type: floating point `1.5`, expected a 64-bit integer"},
      {Json{{"n", 18446744073709551615ull}}, [](const ArgReader& a) { (void)a.int64("n"); },
       "invalid args `n` for command `cmd`: integer `18446744073709551615` out of range for a 64-bit integer"},
      {Json{{"n", -1}}, [](const ArgReader& a) { (void)a.uint64("n"); },
       "invalid args `n` for command `cmd`: invalid value: integer `-1`, expected a non-negative integer"},
      {Json{{"n", nullptr}}, [](const ArgReader& a) { (void)a.int64("n"); },
       "invalid args `n` for command `cmd`: invalid type: null, expected a 64-bit integer"},
      {Json{{"o", Json::array()}}, [](const ArgReader& a) { (void)a.object("o"); },
       "invalid args `o` for command `cmd`: invalid type: a sequence, expected an object"},
      {Json{{"payload", Json::object()}}, [](const ArgReader& a) { (void)a.object("payload").string("chapterTitle"); },
       "invalid args `payload` for command `cmd`: field `chapterTitle`: missing required key"},
      {Json{{"b", Json::array({1, 256})}}, [](const ArgReader& a) { (void)a.bytes("b"); },
       "invalid args `b` for command `cmd`: element 1: integer `256` is not a byte (0 to 255)"},
      {Json{{"b", Json::array({-1})}}, [](const ArgReader& a) { (void)a.bytes("b"); },
       "invalid args `b` for command `cmd`: element 0: integer `-1` is not a byte (0 to 255)"},
      {Json{{"b", Json::array({"7"})}}, [](const ArgReader& a) { (void)a.bytes("b"); },
       "invalid args `b` for command `cmd`: element 0: string \"7\" is not a byte (0 to 255)"},
      {Json{{"b", "AAEC"}}, [](const ArgReader& a) { (void)a.bytes("b"); },
       "invalid args `b` for command `cmd`: invalid type: string \"AAEC\", expected a sequence of bytes"},
      {Json{{"t", 1}}, [](const ArgReader& a) { (void)a.optString("t"); },
       "invalid args `t` for command `cmd`: invalid type: integer `1`, expected a string"},
      {Json::array({1}), [](const ArgReader&) {},
       "invalid args `args` for command `cmd`: invalid type: a sequence, expected an object"},
      {Json("text"), [](const ArgReader&) {},
       "invalid args `args` for command `cmd`: invalid type: string \"text\", expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    try {
      ArgReader reader(c.args, "cmd");
      c.read(reader);
      // Reaching this line means the read accepted bad input. Any exception other than InvalidArgs
      // escapes the try and fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgs& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

TEST(ArgReader, OptionalFieldsAndNullArgs) {
  // Null args behave like an empty object for optional reads. A key present with a null value also
  // gives nullopt from optString, and any returns the null as is.
  ArgReader empty(nullptr, "cmd");
  EXPECT_EQ(empty.optString("volumeId"), std::nullopt);
  const Json args{{"s", nullptr}, {"b", Json::array({0, 127, 255})}, {"any", nullptr}};
  ArgReader a(args, "cmd");
  EXPECT_EQ(a.optString("s"), std::nullopt);
  EXPECT_EQ(a.bytes("b"), (std::vector<std::uint8_t>{0, 127, 255}));
  EXPECT_TRUE(a.any("any").is_null());
}

TEST(BridgeCall, LongStringsGoBackInPlace) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> longStrings;
    std::string cmd;
    Json args;
  };
  // Both long strings are larger than the page would inline. b mixes non-ASCII text with a quote,
  // a backslash and a newline, so the check also shows long strings are inserted as raw text and
  // not decoded as JSON.
  const std::string a(5000, 'a');
  const std::string b = "夜色\"如墨\\\n" + std::string(4096, 'b');
  // A string made of U+0000 followed by a decimal index stands for longStrings[index], anywhere a
  // string value appears, the command name included. A page string that really starts with U+0000
  // arrives with it doubled, and decoding removes one. Object keys are never replaced.
  const std::vector<Case> cases = {
      {"no long strings", R"({"cmd":"plugin:sql|select","args":{"db":"sqlite:x","values":[1,"a",null]}})", {},
       "plugin:sql|select", Json{{"db", "sqlite:x"}, {"values", Json::array({1, "a", nullptr})}}},
      {"missing args", R"({"cmd":"c"})", {}, "c", Json::object()},
      {"in arrays and nested objects, in any order", R"({"cmd":"c","args":{"values":["\u00001",{"x":"\u00000"}]}})",
       {a, b}, "c", Json{{"values", Json::array({b, Json{{"x", a}}})}}},
      {"the command name itself", R"({"cmd":"\u00000","args":{}})", {"plugin:event|emit"}, "plugin:event|emit",
       Json::object()},
      {"a page string that starts with U+0000 loses the extra one",
       R"({"cmd":"c","args":{"a":"\u0000\u0000","b":"\u0000\u00001","c":"x\u0000"}})", {}, "c",
       Json{{"a", "\0"s}, {"b", "\0"s "1"}, {"c", "x\0"s}}},
      {"object keys are never marks", R"({"cmd":"c","args":{"\u00000":1}})", {}, "c", Json{{"\0"s "0", 1}}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked for both the command and the fully rebuilt args, so a mark left in
    // place or put in the wrong spot fails the comparison.
    auto call = decodeBridgeCall(c.text, c.longStrings);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(BridgeCall, RefusesWhatThePageHalfNeverSends) {
  // Refused: empty or non-JSON text, a non-object top level, a missing or non-string cmd, and a
  // mark whose index is past the list. Also refused are a long string used twice or never used, a
  // bare U+0000, non-digits after the mark, and an index too large to parse.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"not json", {}},
      {R"(["cmd","c"])", {}},
      {R"({"args":{}})", {}},
      {R"({"cmd":5,"args":{}})", {}},
      {R"({"cmd":"c","args":{"v":"\u00002"}})", {"x", "y"}},          // no such place
      {R"({"cmd":"c","args":{"v":["\u00000","\u00000"]}})", {"x"}},  // used twice
      {R"({"cmd":"c","args":{"v":"\u00000"}})", {"x", "y"}},          // one left unused
      {R"({"cmd":"c","args":{}})", {"x"}},
      {R"({"cmd":"c","args":{"v":"\u0000"}})", {}},
      {R"({"cmd":"c","args":{"v":"\u0000x"}})", {"x"}},
      {R"({"cmd":"c","args":{"v":"\u00000x"}})", {"x"}},
      {R"({"cmd":"c","args":{"v":"\u000099999999999"}})", {"x"}},
  };
  for (auto [text, longStrings] : cases) {
    SCOPED_TRACE(text);
    // Each case must come back empty, with no partly decoded call.
    EXPECT_FALSE(decodeBridgeCall(text, longStrings).has_value());
  }
}

}  // namespace
}  // namespace mz
