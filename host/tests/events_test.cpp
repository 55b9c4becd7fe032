/*
 * Tests the event router, which fans an emitted event out to the listeners registered for it.
 * listen returns a numeric id, and emit reaches every listener of the event whatever window it
 * sits in or target it names. emitTo reaches only listeners in the target window, plus listeners
 * elsewhere whose own target is that window or "Any". Each delivery pairs the listening window
 * with a message holding the listener id, event, payload and source window. The last test drives
 * the same router through the plugin:event commands of a CommandRegistry, where a callback
 * receives the deliveries and bad arguments or a refused window yield exact error strings.
 */
#include "mz/events.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace mz {
namespace {

using test::call;

// Flattens deliveries to "window#id" strings, so one comparison checks both which window received
// each delivery and which listener it was for, in the order the router returned them.
std::vector<std::string> windowsOf(const std::vector<Delivery>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.window + "#" + std::to_string(d.message["id"].get<std::uint64_t>()));
  return out;
}

TEST(EventRouter, EmitReachesEveryListenerOfTheEvent) {
  EventRouter r;
  const auto a = r.listen("main", "mz-writing-lore-updated");
  const auto b = r.listen("writing-panel-character", "mz-writing-lore-updated");
  const auto c = r.listen("writing-panel-character", "mz-writing-lore-updated", "main");
  r.listen("main", "other");
  const Json payload{{"bookId", 3}, {"toolId", "character"}};
  const auto ds = r.emit("writing-panel-character", "mz-writing-lore-updated", payload);
  // Three listeners hear it: a, b, and c even though c names main as its target; the "other"
  // listener in main is not reached.
  ASSERT_EQ(ds.size(), 3u);
  // Deliveries come back in registration order, a then b then c, each tagged with its own
  // listener's window.
  EXPECT_EQ(windowsOf(ds), (std::vector<std::string>{"main#" + std::to_string(a),
                                                     "writing-panel-character#" + std::to_string(b),
                                                     "writing-panel-character#" + std::to_string(c)}));
  // The message carries the receiving listener's id, the event name, the payload unchanged and the
  // emitting window as source.
  EXPECT_EQ(ds[0].message, (Json{{"id", a}, {"event", "mz-writing-lore-updated"}, {"payload", payload},
                                 {"source", "writing-panel-character"}}));
  // An event nobody listens to yields an empty list rather than an error.
  EXPECT_TRUE(r.emit("main", "nobody-listens", nullptr).empty());
}

TEST(EventRouter, EmitToReachesOnlyTheTargetWindow) {
  EventRouter r;
  const auto inMain = r.listen("main", "mz-writing-panel-dock");
  r.listen("writing-panel-a", "mz-writing-panel-dock");
  const auto aimedAtMain = r.listen("writing-panel-a", "mz-writing-panel-dock", "main");
  const auto mainAimedElsewhere = r.listen("main", "mz-writing-panel-dock", "writing-panel-b");
  // From writing-panel-a to main: main's plain listener and writing-panel-a's listener aimed at
  // main hear it, while writing-panel-a's plain listener and main's listener aimed at
  // writing-panel-b do not.
  const auto ds = r.emitTo("writing-panel-a", "main", "mz-writing-panel-dock", Json{{"bookId", 1}});
  EXPECT_EQ(windowsOf(ds), (std::vector<std::string>{"main#" + std::to_string(inMain),
                                                     "writing-panel-a#" + std::to_string(aimedAtMain)}));
  // A listener aimed at writing-panel-b hears emits to that window even though it sits in main and
  // writing-panel-b has no listeners of its own.
  EXPECT_EQ(windowsOf(r.emitTo("main", "writing-panel-b", "mz-writing-panel-dock", nullptr)),
            std::vector<std::string>{"main#" + std::to_string(mainAimedElsewhere)});
  // A target with neither its own listeners nor any listener aimed at it yields nothing.
  EXPECT_TRUE(r.emitTo("main", "writing-panel-zzz", "mz-writing-panel-dock", nullptr).empty());
}

TEST(EventRouter, ListenerWithTargetAnyHearsEveryWindowsEvents) {
  EventRouter r;
  // Target "Any" makes this listener hear emitTo for every target window, including ones that have
  // no listeners at all.
  const auto any = r.listen("main", "mz-writing-panel-dock", "Any");
  for (const std::string target : {"main", "writing-panel-a", "writing-panel-zzz"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(windowsOf(r.emitTo("writing-panel-a", target, "mz-writing-panel-dock", nullptr)),
              std::vector<std::string>{"main#" + std::to_string(any)});
  }
  // A plain emit reaches the Any listener too, exactly once.
  EXPECT_EQ(r.emit("writing-panel-a", "mz-writing-panel-dock", nullptr).size(), 1u);
}

TEST(EventRouter, UnlistenAndWindowRemoval) {
  EventRouter r;
  const auto a = r.listen("main", "e");
  const auto b = r.listen("writing-panel-a", "e");
  EXPECT_FALSE(r.unlisten("writing-panel-a", "e", a));  // another window's listener
  EXPECT_FALSE(r.unlisten("main", "other", a));         // wrong event
  // The two refused unlisten calls above left a in place.
  EXPECT_TRUE(r.hasListener("main", "e"));
  EXPECT_TRUE(r.unlisten("main", "e", a));
  // A second unlisten of the same id finds nothing and returns false.
  EXPECT_FALSE(r.unlisten("main", "e", a));
  EXPECT_FALSE(r.hasListener("main", "e"));
  // b in writing-panel-a still hears main's emit, so removing a did not touch it.
  EXPECT_EQ(r.emit("main", "e", nullptr).size(), 1u);
  // removeWindow drops every listener registered by that window, here b, leaving none for "e".
  r.removeWindow("writing-panel-a");
  EXPECT_TRUE(r.emit("main", "e", nullptr).empty());
  // Ids are never reused.
  EXPECT_GT(r.listen("main", "e"), b);
}

TEST(EventRouter, Facility) {
  EventRouter router;
  CommandRegistry registry;
  std::vector<Delivery> delivered;
  // registerFacility adds the plugin:event commands to the registry; deliveries they produce go to
  // this callback, which records them for the checks below.
  router.registerFacility(registry, [&](const Delivery& d) { delivered.push_back(d); });

  // The last argument names the calling window; that window becomes the listener's window here and
  // the source of later emits.
  auto listen = call(registry, "plugin:event|listen", Json{{"event", "window:close-requested"}}, {"main", true});
  ASSERT_TRUE(listen->ok) << listen->error;
  // listen answers with the new listener id as an unsigned integer, the same id the message's "id"
  // field will carry.
  const auto id = listen->value.get<std::uint64_t>();
  auto panel = call(registry, "plugin:event|listen", Json{{"event", "window:close-requested"}},
                    {"writing-panel-x", true});
  ASSERT_TRUE(panel->ok);

  // emit_to from the panel to main reaches only main's listener, not the panel's own plain
  // listener.
  ASSERT_TRUE(call(registry, "plugin:event|emit_to",
                   Json{{"target", "main"}, {"event", "window:close-requested"}, {"payload", nullptr}},
                   {"writing-panel-x", true})
                  ->ok);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].window, "main");
  EXPECT_EQ(delivered[0].message, (Json{{"id", id}, {"event", "window:close-requested"}, {"payload", nullptr},
                                        {"source", "writing-panel-x"}}));

  delivered.clear();
  // A plain emit from main reaches both listeners, the one in main and the one in the panel.
  ASSERT_TRUE(call(registry, "plugin:event|emit", Json{{"event", "window:close-requested"}}, {"main", true})->ok);
  EXPECT_EQ(delivered.size(), 2u);

  // unlisten takes the event and the eventId returned by listen.
  ASSERT_TRUE(call(registry, "plugin:event|unlisten", Json{{"event", "window:close-requested"}, {"eventId", id}},
                   {"main", true})
                  ->ok);
  EXPECT_FALSE(router.hasListener("main", "window:close-requested"));

  // One rejected call: command, arguments and the exact error text expected.
  struct Bad {
    std::string cmd;
    Json args;
    std::string error;
  };
  // Covers a missing event, a space in the event name, an empty event, emit_to without a target,
  // and an eventId given as a string.
  const std::vector<Bad> bad = {
      {"plugin:event|listen", Json::object(), "invalid args `event` for command `plugin:event|listen`: missing required key"},
      {"plugin:event|listen", Json{{"event", "a b"}},
       "invalid args `event` for command `plugin:event|listen`: may only hold letters, digits and the characters - / : _"},
      {"plugin:event|emit", Json{{"event", ""}}, "invalid args `event` for command `plugin:event|emit`: must not be empty"},
      {"plugin:event|emit_to", Json{{"event", "e"}}, "invalid args `target` for command `plugin:event|emit_to`: missing required key"},
      {"plugin:event|unlisten", Json{{"event", "e"}, {"eventId", "1"}},
       "invalid args `eventId` for command `plugin:event|unlisten`: invalid type: string \"1\", expected a non-negative "
       "integer"},
  };
  for (const auto& b : bad) EXPECT_EQ(call(registry, b.cmd, b.args)->error, b.error);
  // In-app browser windows reach nothing.
  EXPECT_EQ(call(registry, "plugin:event|emit", Json{{"event", "e"}}, {"webview-1", true})->error,
            "Command plugin:event|emit not allowed by ACL");
}

}  // namespace
}  // namespace mz
