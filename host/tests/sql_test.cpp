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
  SqlTest() : xdg_("XDG_CONFIG_HOME", tmp.path().string()) { registerSqlFacility(registry); }

  Outcome run(const std::string& cmd, Json args, const CallContext& ctx = {"main", true}) {
    auto out = call(registry, "plugin:sql|" + cmd, args, ctx);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Outcome::failure("no answer"));
  }
  Json ok(const std::string& cmd, Json args) {
    Outcome o = run(cmd, std::move(args));
    EXPECT_TRUE(o.ok) << cmd << ": " << o.error;
    return o.value;
  }
  fs::path folder() const { return tmp.path() / "com.mozhan.writing"; }

  TempDir tmp;
  ScopedEnv xdg_;
  CommandRegistry registry;
};

TEST_F(SqlTest, LoadOpensTheFileInTheConfigurationFolder) {
  EXPECT_EQ(ok("load", Json{{"db", "sqlite:mz-writing.db"}}), "sqlite:mz-writing.db");
  EXPECT_TRUE(fs::is_regular_file(folder() / "mz-writing.db"));
  // Loading again reuses the connection.
  EXPECT_EQ(ok("load", Json{{"db", "sqlite:mz-writing.db"}}), "sqlite:mz-writing.db");
  EXPECT_EQ(ok("select", Json{{"db", "sqlite:mz-writing.db"}, {"query", "PRAGMA journal_mode"}}),
            Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(ok("select", Json{{"db", "sqlite:mz-writing.db"}, {"query", "PRAGMA synchronous"}}),
            Json::parse(R"([{"synchronous":2}])"));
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
  ok("load", Json{{"db", "sqlite:other.db"}});  // even a file the facility itself opened
  struct Case {
    std::string query;
    bool select;
  };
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
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(tmp.path() / "copy.db"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT v FROM t"}}), Json::parse(R"([{"v":"kept"}])"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT name FROM pragma_database_list ORDER BY seq"}}),
            Json::parse(R"([{"name":"main"}])"));
}

TEST_F(SqlTest, HomeConfigWhenXdgIsUnset) {
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", (tmp.path() / "home").string());
  CommandRegistry r;
  registerSqlFacility(r);
  auto out = call(r, "plugin:sql|load", Json{{"db", "sqlite:a.db"}});
  ASSERT_TRUE(out->ok) << out->error;
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "home" / ".config" / "com.mozhan.writing" / "a.db"));
}

TEST_F(SqlTest, NamesThatEscapeTheFolderAreRefused) {
  for (const std::string& db : std::vector<std::string>{"sqlite:../escape.db", "sqlite:/tmp/escape.db", "sqlite:a/../../escape.db",
                               "sqlite:", "sqlite:./", "sqlite:sub/", "mysql:escape.db", "escape.db",
                               "sqlite:..", std::string("sqlite:a\0b", 10)}) {
    Outcome o = run("load", Json{{"db", db}});
    EXPECT_FALSE(o.ok) << db;
    EXPECT_TRUE(o.error.starts_with("invalid database address")) << o.error;
  }
  EXPECT_EQ(test::listTree(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(run("load", Json::object()).error, "invalid args `db` for command `plugin:sql|load`: missing required key");
}

TEST_F(SqlTest, ParametersAreBoundNeverSpliced) {
  const Json db = "sqlite:t.db";
  ok("load", Json{{"db", db}});
  ok("execute", Json{{"db", db}, {"query", "CREATE TABLE chapters (id INTEGER PRIMARY KEY, title TEXT, v)"}});
  const std::string hostile = "x'); DROP TABLE chapters; --";
  Json r = ok("execute", Json{{"db", db},
                              {"query", "INSERT INTO chapters (title, v) VALUES ($1, $2)"},
                              {"values", Json::array({hostile, "$1"})}});
  EXPECT_EQ(r, (Json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  // Also ?N and anonymous ?, and the same $N used twice.
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO chapters (title, v) VALUES (?2, ?1)"}, {"values", {1, "b"}}});
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO chapters (title, v) VALUES (?, ?)"}, {"values", {"c", 3}}});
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
  const Json values = Json::array({nullptr, true, 9007199254740993LL, -5, 2.5, "文字", Json::object({{"a", 1}}),
                                   Json::array({1, 2})});
  for (std::size_t i = 0; i < values.size(); ++i) {
    ok("execute", Json{{"db", db}, {"query", "INSERT INTO t (k, v) VALUES ($1, $2)"}, {"values", {i, values[i]}}});
  }
  ok("execute", Json{{"db", db}, {"query", "INSERT INTO t (k, v) VALUES (100, X'0001FF')"}});
  const Json rows = ok("select", Json{{"db", db}, {"query", "SELECT v, typeof(v) AS t FROM t ORDER BY k"}});
  EXPECT_EQ(rows, Json::parse(R"([
    {"v": null, "t": "null"}, {"v": 1, "t": "integer"}, {"v": 9007199254740993, "t": "integer"},
    {"v": -5, "t": "integer"}, {"v": 2.5, "t": "real"}, {"v": "文字", "t": "text"},
    {"v": "{\"a\":1}", "t": "text"}, {"v": "[1,2]", "t": "text"}, {"v": [0, 1, 255], "t": "blob"}])"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT CAST(X'C328' AS TEXT) AS bad"}}),
            Json::parse(R"([{"bad":"\ufffd("}])"));
}

TEST_F(SqlTest, ExecuteCountsAndStatementLists) {
  const Json db = "sqlite:c.db";
  ok("load", Json{{"db", db}});
  Json r = ok("execute", Json{{"db", db},
                              {"query", "CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); -- end"}});
  EXPECT_EQ(r["rowsAffected"], 2);
  EXPECT_EQ(ok("execute", Json{{"db", db}, {"query", "UPDATE t SET a = a + 10"}})["rowsAffected"], 2);
  // DDL changes no rows: the count of the previous UPDATE must not leak into it.
  EXPECT_EQ(ok("execute", Json{{"db", db}, {"query", "CREATE TABLE u (b)"}})["rowsAffected"], 0);
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT a FROM t WHERE a > $1 ORDER BY a"}, {"values", {11}}}),
            Json::parse(R"([{"a":12}])"));
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT a FROM t WHERE a > 100"}}), Json::array());

  // A statement list that fails part way leaves nothing of it behind.
  Outcome failed = run("execute", Json{{"db", db},
                                       {"query", "INSERT INTO t VALUES (50); DELETE FROM t; INSERT INTO missing VALUES (1)"}});
  EXPECT_EQ(failed.error, "error returned from database: no such table: missing");
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT count(*) AS n FROM t"}}), Json::parse(R"([{"n":2}])"));
  // Explicit transactions, in one call or across calls, still work.
  ok("execute", Json{{"db", db}, {"query", "BEGIN; INSERT INTO t VALUES (60); COMMIT"}});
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
  EXPECT_EQ(ok("select", Json{{"db", db}, {"query", "SELECT count(*) AS n FROM t"}}), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlTest, CloseAndPermissions) {
  ok("load", Json{{"db", "sqlite:a.db"}});
  ok("load", Json{{"db", "sqlite:b.db"}});
  EXPECT_EQ(ok("close", Json{{"db", "sqlite:a.db"}}), true);
  EXPECT_EQ(run("select", Json{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}).error, "database sqlite:a.db not loaded");
  EXPECT_TRUE(run("select", Json{{"db", "sqlite:b.db"}, {"query", "SELECT 1"}}).ok);
  EXPECT_EQ(ok("close", Json::object()), true);
  EXPECT_FALSE(run("select", Json{{"db", "sqlite:b.db"}, {"query", "SELECT 1"}}).ok);

  // A panel window may query; an in-app browser window may not.
  ok("load", Json{{"db", "sqlite:a.db"}});
  EXPECT_TRUE(run("select", Json{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}, {"writing-panel-character", true}).ok);
  EXPECT_EQ(run("select", Json{{"db", "sqlite:a.db"}, {"query", "SELECT 1"}}, {"webview-1", true}).error,
            "Command plugin:sql|select not allowed by ACL");
}

// A statement that answered survives the process being killed right after.
TEST_F(SqlTest, CommittedRowSurvivesSigkill) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CommandRegistry r;
    registerSqlFacility(r);
    auto step = [&](const std::string& cmd, const Json& args) {
      auto out = call(r, "plugin:sql|" + cmd, args);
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
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The WAL still holds the row; a fresh connection sees it.
  EXPECT_TRUE(fs::exists(folder() / "mz-writing.db-wal"));
  ok("load", Json{{"db", "sqlite:mz-writing.db"}});
  EXPECT_EQ(ok("select", Json{{"db", "sqlite:mz-writing.db"}, {"query", "SELECT id, body FROM c"}}),
            Json::parse(R"([{"id":1,"body":"第一章的正文"}])"));
}

}  // namespace
}  // namespace mz
