/*
 * Exercises the SQL facility through its `plugin:sql|` commands (load, select, execute,
 * select_pieces, close), each sent by `test::call` with a window label in the CallContext. Every
 * test gets a fresh temporary folder as XDG_CONFIG_HOME, so databases land under
 * `<tmp>/com.mozhan.writing` and vanish with the fixture. The tests check several rules. Database
 * names and statements cannot reach files outside that folder. Parameters are bound. Values and
 * errors map to JSON as shown. A statement list that fails is undone. Texts sent in pieces are
 * rebuilt per window and slot. Only allowed windows may query. A row already answered survives
 * SIGKILL.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mz/commands.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::ScopedEnv;
using test::TempDir;

class SqlTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the folder exists before XDG_CONFIG_HOME points at it.
  // They are destroyed in reverse: the registry goes first, then the variable is restored, then
  // the folder is removed.
  SqlTest() : xdg_("XDG_CONFIG_HOME", tmp.path().string()) { registerSqlFacility(registry); }

  // The default context is the "main" window. A missing answer fails the expectation and becomes
  // the failure "no answer", so callers can still read `ok` and `error` afterwards.
  Outcome run(const std::string& cmd, Json args, const CallContext& ctx = {"main", true}) {
    auto out = call(registry, "plugin:sql|" + cmd, args, ctx);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Outcome::failure("no answer"));
  }
  // Expects success and prints the command with its error otherwise. It returns the outcome's
  // value either way, so a failed step shows up again in the comparison that follows.
  Json ok(const std::string& cmd, Json args) {
    Outcome o = run(cmd, std::move(args));
    EXPECT_TRUE(o.ok) << cmd << ": " << o.error;
    return o.value;
  }
  // The folder that every accepted database name resolves into.
  fs::path folder() const { return tmp.path() / "com.mozhan.writing"; }

  TempDir tmp;
  ScopedEnv xdg_;
  CommandRegistry registry;
};

TEST_F(SqlTest, LoadOpensTheFileInTheConfigurationFolder) {
  // Load answers with the address it was given, not with a filesystem path.
  EXPECT_EQ(ok("load", Json{{"db", "sqlite:mz-writing.db"}}), "sqlite:mz-writing.db");
  EXPECT_TRUE(fs::is_regular_file(folder() / "mz-writing.db"));
  // Loading again reuses the connection.
  EXPECT_EQ(ok("load", Json{{"db", "sqlite:mz-writing.db"}}), "sqlite:mz-writing.db");
  // Synchronous 2 is SQLite's FULL level. Together with WAL mode it is what the SIGKILL test below
  // relies on.
  EXPECT_EQ(ok("select", Json{{"db", "sqlite:mz-writing.db"}, {"query", "PRAGMA journal_mode"}}),
            Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(ok("select", Json{{"db", "sqlite:mz-writing.db"}, {"query", "PRAGMA synchronous"}}),
            Json::parse(R"([{"synchronous":2}])"));
  // A relative subfolder inside the configuration folder is accepted and created on demand.
  EXPECT_EQ(ok("load", Json{{"db", "sqlite:sub/other.db"}}), "sqlite:sub/other.db");
  EXPECT_TRUE(fs::is_regular_file(folder() / "sub" / "other.db"));
}

TEST_F(SqlTest, NoOtherFileCanBeReachedFromAStatement) {
  const std::string db = "sqlite:mz-writing.db";
  ok("load", Json{{"db", db}});
  ok("execute", Json{{"db", db}, {"query", "CREATE TABLE t (v TEXT)"}});
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO t VALUES ('kept')"}});
  const fs::path outside = tmp.path() / "outside.db";
  const fs::path other = folder() / "other.db";
  // other.db is loaded too, so the ATTACH refusals cannot be explained by the target being unknown
  // to the facility.
  ok("load", Json{{"db", "sqlite:other.db"}});  // even a file the facility itself opened
  struct Case {
    std::string query;
    bool select;
  };
  // The cases cover ATTACH in several spellings and by URI, DETACH of main, VACUUM INTO, and
  // ATTACH placed after other statements in both commands. Each must fail with an error from the
  // database.
  const std::vector<Case> cases = {
      {"ATTACH DATABASE '" + outside.string() + "' AS x", false},
      {"ATTACH '" + other.string() + "' AS x", false},
      {"attach database ':memory:' as m", false},
      {"ATTACH 'file:" + outside.string() + "?mode=rwc' AS x", false},
      {"DETACH DATABASE main", false},
      {"VACUUM INTO '" + outside.string() + "'", false},
      {"VACUUM main INTO '" + (tmp.path() / "copy.db").string() + "'", false},
      // Earlier statements of the same query are undone with it.
      {"INSERT INTO t VALUES ('lost'); ATTACH '" + outside.string() + "' AS x; INSERT INTO x.t VALUES (1)", false},
      {"SELECT * FROM pragma_database_list; ATTACH '" + outside.string() + "' AS x", true},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.select ? "select" : "execute", Json{{"db", db}, {"query", c.query}});
    EXPECT_FALSE(o.ok) << c.query;
    EXPECT_TRUE(o.error.starts_with("error returned from database: ")) << o.error;
  }
  // Afterwards no file exists outside, the table holds only 'kept' (so 'lost' was rolled back with
  // its failing list), and main is the only database, so no attach survived and DETACH main had no
  // effect.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(tmp.path() / "copy.db"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT v FROM t"}}), Json::parse(R"([{"v":"kept"}])"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT name FROM pragma_database_list ORDER BY seq"}}),
            Json::parse(R"([{"name":"main"}])"));
}

TEST_F(SqlTest, HomeConfigWhenXdgIsUnset) {
  // HOME/.config becomes the base when XDG_CONFIG_HOME is unset. A fresh registry is built after
  // the variables change.
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", (tmp.path() / "home").string());
  CommandRegistry r;
  registerSqlFacility(r);
  auto out = call(r, "plugin:sql|load", Json{{"db", "sqlite:a.db"}});
  ASSERT_TRUE(out->ok) << out->error;
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "home" / ".config" / "com.mozhan.writing" / "a.db"));
}

TEST_F(SqlTest, NamesThatEscapeTheFolderAreRefused) {
  // The names tried are: parent traversal, an absolute path, traversal through a subfolder, an
  // empty name, folder-only names, a wrong scheme, no scheme, "..", and an embedded NUL. The
  // length 10 keeps the byte after the NUL ("sqlite:a" is 8 bytes, then the NUL, then 'b'), which
  // a plain literal would drop.
  for (const std::string& db : std::vector<std::string>{"sqlite:../escape.db", "sqlite:/tmp/escape.db", "sqlite:a/../../escape.db",
                               "sqlite:", "sqlite:./", "sqlite:sub/", "mysql:escape.db", "escape.db",
                               "sqlite:..", std::string("sqlite:a\0b", 10)}) {
    Outcome o = run("load", Json{{"db", db}});
    EXPECT_FALSE(o.ok) << db;
    EXPECT_TRUE(o.error.starts_with("invalid database address")) << o.error;
  }
  // An empty tree shows that no refused name created anything, not even the configuration folder.
  EXPECT_EQ(test::listTree(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(run("load", Json::object()).error, "invalid args `db` for command `plugin:sql|load`: missing required key");
}

TEST_F(SqlTest, ParametersAreBoundNeverSpliced) {
  const Json db = "sqlite:t.db";
  ok("load", Json{{"db", db}});
  ok("execute", Json{{"db", db}, {"query", "CREATE TABLE chapters (id INTEGER PRIMARY KEY, title TEXT, v)"}});
  // Spliced into the SQL text, this value would close the literal and drop the table.
  const std::string hostile = "x'); DROP TABLE chapters; --";
  // The second value "$1" must be stored as literal text, so placeholders inside values are never
  // expanded.
  Json r = ok("execute", Json{{"db", db},
                              {"query", "INSERT INTO chapters (title, v) VALUES ($1, $2)"},
                              {"values", Json::array({hostile, "$1"})}});
  EXPECT_EQ(r, (Json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  // Also ?N and anonymous ?, and the same $N used twice.
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO chapters (title, v) VALUES (?2, ?1)"}, {"values", {1, "b"}}});
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO chapters (title, v) VALUES (?, ?)"}, {"values", {"c", 3}}});
  // A $N used twice binds the same value at both places, so title and v are both "d".
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO chapters (title, v) VALUES ($1, $1)"}, {"values", {"d"}}});

  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT id, title, v FROM chapters WHERE title = $1"},
                              {"values", {hostile}}}),
            (Json::array({Json{{"id", 1}, {"title", hostile}, {"v", "$1"}}})));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT title, v FROM chapters WHERE id > 1 ORDER BY id"}}),
            Json::parse(R"([{"title":"b","v":1},{"title":"c","v":3},{"title":"d","v":"d"}])"));
}

TEST_F(SqlTest, ValuesMapBothWays) {
  const Json db = "sqlite:v.db";
  ok("load", Json{{"db", db}});
  ok("execute", Json{{"db", db}, {"query", "CREATE TABLE t (k INTEGER PRIMARY KEY, v)"}});
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so its round trip shows
  // integers kept at 64 bits. true comes back as integer 1. The object and the array come back as
  // JSON text.
  const Json values = Json::array({nullptr, true, 9007199254740993LL, -5, 2.5, "文字", Json::object({{"a", 1}}),
                                   Json::array({1, 2})});
  for (std::size_t i = 0; i < values.size(); ++i) {
    ok("execute", Json{{"db", db}, {"query", "INSERT INTO t (k, v) VALUES ($1, $2)"}, {"values", {i, values[i]}}});
  }
  // A blob literal inserted directly; it is read back as an array of byte values.
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO t (k, v) VALUES (100, X'0001FF')"}});
  const Json rows = ok("select", Json{{"db", db}, {"query", "SELECT v, typeof(v) AS t FROM t ORDER BY k"}});
  EXPECT_EQ(rows, Json::parse(R"([
    {"v": null, "t": "null"}, {"v": 1, "t": "integer"}, {"v": 9007199254740993, "t": "integer"},
    {"v": -5, "t": "integer"}, {"v": 2.5, "t": "real"}, {"v": "文字", "t": "text"},
    {"v": "{\"a\":1}", "t": "text"}, {"v": "[1,2]", "t": "text"}, {"v": [0, 1, 255], "t": "blob"}])"));
  // 0xC3 starts a two-byte UTF-8 sequence but 0x28 is '(' rather than a continuation byte. The
  // invalid byte becomes U+FFFD and the '(' is kept.
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT CAST(X'C328' AS TEXT) AS bad"}}),
            Json::parse(R"([{"bad":"\ufffd("}])"));
}

TEST_F(SqlTest, ExecuteCountsAndStatementLists) {
  const Json db = "sqlite:c.db";
  ok("load", Json{{"db", db}});
  Json r = ok("execute", Json{{"db", db},
                              {"query", "CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); -- end"}});
  EXPECT_EQ(r["rowsAffected"], 2);
  // The UPDATE turns the rows into 11 and 12, which the later selects rely on.
  EXPECT_EQ(ok("execute", Json{{"db", db}, {"query", "UPDATE t SET a = a + 10"}})["rowsAffected"], 2);
  // DDL changes no rows: the count of the previous UPDATE must not leak into it.
  EXPECT_EQ(ok("execute", Json{{"db", db}, {"query", "CREATE TABLE u (b)"}})["rowsAffected"], 0);
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT a FROM t WHERE a > $1 ORDER BY a"}, {"values", {11}}}),
            Json::parse(R"([{"a":12}])"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT a FROM t WHERE a > 100"}}), Json::array());

  // A statement list that fails part way leaves nothing of it behind.
  Outcome failed = run("execute", Json{{"db", db},
                                       {"query", "INSERT INTO t VALUES (50); DELETE FROM t; INSERT INTO missing VALUES (1)"}});
  // The SQLite message is passed on behind the fixed prefix.
  EXPECT_EQ(failed.error, "error returned from database: no such table: missing");
  // Still 2 rows (11 and 12): the INSERT of 50 and the DELETE before the failure were rolled back
  // with it.
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT count(*) AS n FROM t"}}), Json::parse(R"([{"n":2}])"));
  // Explicit transactions, in one call or across calls, still work.
  ok("execute", Json{{"db", db}, {"query", "BEGIN; INSERT INTO t VALUES (60); COMMIT"}});
  // A BEGIN in one call keeps the transaction open across calls. The ROLLBACK discards 70 and 71,
  // leaving 11, 12 and 60.
  ok("execute", Json{{"db", db}, {"query", "BEGIN"}});
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO t VALUES (70); INSERT INTO t VALUES (71)"}});
  ok("execute", Json{{"db", db}, {"query", "ROLLBACK"}});
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT a FROM t ORDER BY a"}}),
            Json::parse(R"([{"a":11},{"a":12},{"a":60}])"));
}

TEST_F(SqlTest, Errors) {
  const Json db = "sqlite:e.db";
  ok("load", Json{{"db", db}});
  ok("execute", Json{{"db", db}, {"query", "CREATE TABLE t (a NOT NULL)"}});
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // The cases are, in order: an unloaded database, a SQLite syntax error, a constraint failure, $2
  // with one value given, named parameters (refused before reaching SQLite), a blank query,
  // `values` that is not an array, a missing `query`, and closing an unloaded database.
  const std::vector<Case> cases = {
      {"select", Json{{"db", "sqlite:nope.db"}, {"query", "SELECT 1"}}, "database sqlite:nope.db not loaded"},
      {"select", Json{{"db", db}, {"query", "SELEC 1"}}, "error returned from database: near \"SELEC\": syntax error"},
      {"execute", Json{{"db", db}, {"query", "INSERT INTO t VALUES ($1)"}, {"values", {nullptr}}},
       "error returned from database: NOT NULL constraint failed: t.a"},
      {"execute", Json{{"db", db}, {"query", "INSERT INTO t VALUES ($2)"}, {"values", {1}}},
       "no value for parameter $2 (1 given)"},
      {"execute", Json{{"db", db}, {"query", "INSERT INTO t VALUES (:a)"}, {"values", {1}}},
       "unsupported parameter :a: use $1, $2, …"},
      {"execute", Json{{"db", db}, {"query", "  "}}, "error returned from database: empty query"},
      {"execute", Json{{"db", db}, {"query", "SELECT 1"}, {"values", "1"}},
       "invalid args `values` for command `plugin:sql|execute`: invalid type: string \"1\", expected a sequence"},
      {"execute", Json{{"db", db}}, "invalid args `query` for command `plugin:sql|execute`: missing required key"},
      {"close", Json{{"db", "sqlite:nope.db"}}, "database sqlite:nope.db not loaded"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.cmd, c.args).error, c.error) << c.args.dump();
  // A count of 0 shows that no failing case left a row behind.
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT count(*) AS n FROM t"}}), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlTest, TextsInPiecesAreAssembledAgainstTheTextTheWindowLastSent) {
  const Json db = "sqlite:p.db";
  ok("load", Json{{"db", db}});
  ok("execute", Json{{"db", db}, {"query", "CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)"}});
  // Upserts the slot's row with $2, which the host fills with the assembled text, then answers its
  // length in bytes. The cast to BLOB counts bytes, not characters, matching `std::string::size`
  // in `send`.
  const std::string save = "INSERT OR REPLACE INTO t VALUES ($1, $2); SELECT length(CAST(v AS BLOB)) AS n FROM t WHERE k = $1";
  // One call: the slot's text from `parts` against `base`; answers the error or the stored text
  // and the new generation.
  auto send = [&](const std::string& label, std::uint64_t base, Json parts, std::string slot = "c1") {
    Json args{{"db", db},
              {"query", save},
              {"values", Json::array({slot, nullptr})},
              {"text", Json{{"at", 2}, {"slot", slot}, {"base", base}, {"parts", std::move(parts)}}}};
    // The label is the window, and kept texts are looked up by window and slot.
    Outcome o = run("select_pieces", args, CallContext{label, true});
    // A refusal comes back as "error: " plus the message, with generation 0.
    if (!o.ok) return std::pair<std::string, std::uint64_t>{"error: " + o.error, 0};
    const Json stored = ok("select", Json{{"db", db}, {"query", "SELECT v FROM t WHERE k = $1"}, {"values", {slot}}});
    // The statement's rows must match the byte length of what was actually stored.
    EXPECT_EQ(o.value["rows"], (Json::array({Json{{"n", stored[0]["v"].get<std::string>().size()}}})));
    return std::pair<std::string, std::uint64_t>{stored[0]["v"].get<std::string>(), o.value["generation"].get<std::uint64_t>()};
  };
  const std::string unknown = "error: unknown text base: send the whole text";

  // Base 0 means no earlier text, so every part must be a new string.
  auto [text, g1] = send("main", 0, Json::array({"{\"a\":", "\"一\"", ",\"b\":", "\"二\"", "}"}));
  EXPECT_EQ(text, R"({"a":"一","b":"二"})");
  // Runs of the kept pieces (merged or not) with new ones between them; "\u0000" and long pieces as they are.
  const std::string longPiece(5000, 'x');
  // The base has five pieces: `{"a":`, `"一"`, `,"b":`, `"二"`, `}`. [0,1] keeps `{"a":`, [2,1]
  // keeps `,"b":` and [4,1] keeps `}`, with the new pieces placed between them.
  auto [text2, g2] = send("main", g1, Json::array({Json::array({0, 1}), std::string("\"\0\"", 3), Json::array({2, 1}),
                                                   longPiece, Json::array({4, 1})}));
  EXPECT_EQ(text2, std::string("{\"a\":\"\0\",\"b\":", 13) + longPiece + "}");
  EXPECT_GT(g2, g1);
  // [0,5] keeps all five pieces of g2's text, so the text is unchanged but a new generation is
  // issued.
  auto [text3, g3] = send("main", g2, Json::array({Json::array({0, 5})}));
  EXPECT_EQ(text3, text2);

  // Another window's text of the same slot is kept apart from main's; main goes on from its own.
  auto [other, g4] = send("writing-panel-x", 0, Json::array({"panel"}));
  EXPECT_EQ(other, "panel");
  EXPECT_EQ(send("main", g3, Json::array({Json::array({0, 4}), "!}"})).first, text2.substr(0, text2.size() - 1) + "!}");

  // A base that is not the window's last text of the slot (an older one, another window's, one
  // the host never gave, a different slot's) stores nothing and asks for the whole text.
  const std::string before = ok("select", Json{{"db", db}, {"query", "SELECT v FROM t WHERE k = 'c1'"}})[0]["v"];
  for (auto [label, base] : std::vector<std::pair<std::string, std::uint64_t>>{{"main", g1}, {"main", g4}, {"main", 999999},
                                                                               {"writing-panel-y", g4}}) {
    EXPECT_EQ(send(label, base, Json::array({Json::array({0, 1})})).first, unknown) << label << " " << base;
  }
  EXPECT_EQ(send("main", g4, Json::array({"x"}), "c2").first, unknown);
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT v FROM t WHERE k = 'c1'"}})[0]["v"], before);

  // Bad arguments fail clearly and store nothing.
  auto [fresh, g5] = send("main", 0, Json::array({"a", "b"}));
  struct Bad {
    Json text;
    std::string error;
  };
  const std::string pre = "invalid args `text` for command `plugin:sql|select_pieces`: ";
  // The cases are: [1,2] reaches a third piece that does not exist; base 0 has no pieces; a
  // negative start and a bare number fail the shape check; `at` must point at a null value (1 is
  // "c1" and 3 is past the end); the slot must be 1 to 512 bytes; `slot` must be present.
  const std::vector<Bad> bad = {
      {Json{{"at", 2}, {"slot", "c1"}, {"base", g5}, {"parts", Json::array({Json::array({1, 2})})}},
       pre + "field `parts`: [1, 2] is outside the kept text"},
      {Json{{"at", 2}, {"slot", "c1"}, {"base", 0}, {"parts", Json::array({Json::array({0, 1})})}},
       pre + "field `parts`: [0, 1] is outside the kept text"},
      {Json{{"at", 2}, {"slot", "c1"}, {"base", g5}, {"parts", Json::array({Json::array({-1, 1})})}},
       pre + "field `parts`: expected strings and [from, count] pairs"},
      {Json{{"at", 2}, {"slot", "c1"}, {"base", g5}, {"parts", Json::array({1})}},
       pre + "field `parts`: expected strings and [from, count] pairs"},
      {Json{{"at", 2}, {"slot", "c1"}, {"base", g5}, {"parts", "ab"}}, pre + "field `parts`: expected an array"},
      {Json{{"at", 1}, {"slot", "c1"}, {"base", g5}, {"parts", Json::array()}},
       pre + "field `at`: expected the place of a null value in `values`"},
      {Json{{"at", 3}, {"slot", "c1"}, {"base", g5}, {"parts", Json::array()}},
       pre + "field `at`: expected the place of a null value in `values`"},
      {Json{{"at", 2}, {"slot", ""}, {"base", g5}, {"parts", Json::array()}}, pre + "field `slot`: expected 1 to 512 bytes"},
      {Json{{"at", 2}, {"base", g5}, {"parts", Json::array()}},
       "invalid args `text` for command `plugin:sql|select_pieces`: field `slot`: missing required key"},
  };
  for (const auto& b : bad) {
    Outcome o = run("select_pieces", Json{{"db", db}, {"query", save}, {"values", Json::array({"c1", nullptr})}, {"text", b.text}});
    EXPECT_FALSE(o.ok) << b.text.dump();
    EXPECT_EQ(o.error, b.error) << b.text.dump();
  }
  // The row still holds "ab" from g5, so none of the refused calls wrote anything.
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT v FROM t WHERE k = 'c1'"}})[0]["v"], "ab");

  // A statement that fails leaves the row as it was, and the host lets go of the text.
  auto [kept, g6] = send("main", 0, Json::array({"a", "b"}));
  Outcome failed = run("select_pieces", Json{{"db", db},
                                              {"query", "INSERT OR REPLACE INTO t VALUES ($1, $2); SELECT nope FROM t"},
                                              {"values", Json::array({"c1", nullptr})},
                                              {"text", Json{{"at", 2}, {"slot", "c1"}, {"base", g6}, {"parts", Json::array({"z"})}}}});
  EXPECT_TRUE(failed.error.starts_with("error returned from database: ")) << failed.error;
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT v FROM t WHERE k = 'c1'"}})[0]["v"], "ab");
  EXPECT_EQ(send("main", g6, Json::array({Json::array({0, 1})})).first, unknown);

  // The host keeps a bounded number of texts: the least recently sent goes first.
  auto [first, gFirst] = send("main", 0, Json::array({"first"}), "s0");
  std::uint64_t gLast = 0;
  // Seventeen slots are sent from main, s0 first. After sixteen newer texts, s0's is gone while
  // s16's is kept: "n" plus "+" gives "n+".
  for (int i = 1; i <= 16; ++i) gLast = send("main", 0, Json::array({"n"}), "s" + std::to_string(i)).second;
  EXPECT_EQ(send("main", gFirst, Json::array({Json::array({0, 1})}), "s0").first, unknown);
  EXPECT_EQ(send("main", gLast, Json::array({Json::array({0, 1}), "+"}), "s16").first, "n+");
}

TEST_F(SqlTest, CloseAndPermissions) {
  ok("load", Json{{"db", "sqlite:a.db"}});
  ok("load", Json{{"db", "sqlite:b.db"}});
  EXPECT_EQ(ok("close", Json{{"db", "sqlite:a.db"}}), true);
  EXPECT_EQ(run("select", Json{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}).error, "database sqlite:a.db not loaded");
  EXPECT_TRUE(run("select", Json{{"db", "sqlite:b.db"}, {"query", "SELECT 1"}}).ok);
  // Close without `db` closes every loaded database, so b is then unknown as well.
  EXPECT_EQ(ok("close", Json::object()), true);
  EXPECT_FALSE(run("select", Json{{"db", "sqlite:b.db"}, {"query", "SELECT 1"}}).ok);

  // A panel window may query; an in-app browser window may not.
  ok("load", Json{{"db", "sqlite:a.db"}});
  // Access is decided by the caller's label: this panel label may select and this browser label is
  // refused with the ACL message.
  EXPECT_TRUE(run("select", Json{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}, {"writing-panel-character", true}).ok);
  EXPECT_EQ(run("select", Json{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}, {"webview-1", true}).error,
            "Command plugin:sql|select not allowed by ACL");
}

// A statement that answered survives the process being killed right after.
TEST_F(SqlTest, CommittedRowSurvivesSigkill) {
  // The child uses its own registry and inherits the fixture's XDG_CONFIG_HOME, so only what
  // reached the disk can carry over to the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CommandRegistry r;
    registerSqlFacility(r);
    auto step = [&](const std::string& cmd, const Json& args) {
      auto out = call(r, "plugin:sql|" + cmd, args);
      // A failed step exits with status 3 at once. `_exit` skips the test framework's exit
      // handlers in the child, and the parent's WIFSIGNALED check then reports the status.
      if (!out || !out->ok) ::_exit(3);
    };
    step("load", Json{{"db", "sqlite:mz-writing.db"}});
    step("execute", Json{{"db", "sqlite:mz-writing.db"}, {"query", "CREATE TABLE c (id INTEGER PRIMARY KEY, body TEXT)"}});
    step("execute", Json{{"db", "sqlite:mz-writing.db"}, {"query", "INSERT INTO c (body) VALUES ($1)"},
                         {"values", {"第一章的正文"}}});
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit instead of a signal means a step failed before the kill.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The WAL still holds the row; a fresh connection sees it.
  EXPECT_TRUE(fs::exists(folder() / "mz-writing.db-wal"));
  // The parent opens a new connection, which must recover the row from the WAL.
  ok("load", Json{{"db", "sqlite:mz-writing.db"}});
  EXPECT_EQ(ok("select", Json{{"db", "sqlite:mz-writing.db"}, {"query", "SELECT id, body FROM c"}}),
            Json::parse(R"([{"id":1,"body":"第一章的正文"}])"));
}

}  // namespace
}  // namespace mz
