// Chapter saves that are committed together. On SQLite, saves that wait while another commit runs
// share the next transaction and its sync, each in its own savepoint; on PostgreSQL they run side
// by side on their own connections. Either way each save is decided alone: a refused one (a
// missing chapter, a stale version) changes nothing and keeps the others, and two saves of one
// chapter meet the version check in the order they are written.
#include "harness.hpp"

#include <atomic>
#include <map>
#include <chrono>
#include <thread>
#include <vector>

#include "core/api.hpp"
#include "core/json_member.hpp"
#include "core/db.hpp"
#include "core/util.hpp"
#include "store/chapters.hpp"
#include "store/history.hpp"

using mzt::json;
using mz::svc::ApiError;
using mz::svc::Conn;
using mz::svc::Database;

namespace {

struct Fixture {
  mzt::TempDir dir;
  std::unique_ptr<Database> db;
  std::vector<std::int64_t> chapters;  // three chapters of one author, each at version 1

  Fixture() {
    db = std::make_unique<Database>(mzt::onPostgres() ? mzt::freshPostgresDatabase() : (dir.path / "saves.db").string(),
                                    2);
    db->write([&](Conn& c) {
      c.run("INSERT INTO users(phone, passwordHash, createTime) VALUES('13800000000', 'x', 'now')");
      auto user = c.lastInsertId();
      c.run("INSERT INTO books(userId, title, createTime, updateTime) VALUES(?1, '书', 'now', 'now')", user);
      auto book = c.lastInsertId();
      auto volume = mz::svc::store::addVolumeRow(c, user, book, "正文", 1, "now");
      for (int i = 0; i < 3; ++i)
        chapters.push_back(
            mz::svc::store::insertChapter(c, user, book, volume, "第" + std::to_string(i + 1) + "章", "开头", "now", i + 1));
    });
  }
  std::int64_t userId() {
    return db->read([](Conn& c) { return c.scalar("SELECT id FROM users").value_or(0); });
  }
  std::pair<std::int64_t, std::string> chapter(std::int64_t id) {
    return db->read([&](Conn& c) {
      auto st = c.prepare("SELECT contentVersion, textContent FROM chapters WHERE id=?1");
      st.bindAll(id);
      st.step();
      return std::make_pair(st.i64(0), st.str(1));
    });
  }
  // Each version of a chapter, oldest first, with its text as the history gives it back.
  std::vector<std::pair<std::int64_t, std::string>> history(std::int64_t id) {
    const auto user = userId();
    return db->read([&](Conn& c) {
      auto st = c.prepare("SELECT id FROM chapterHistory WHERE chapterId=?1 ORDER BY id");
      st.bindAll(id);
      std::vector<std::pair<std::int64_t, std::string>> out;
      while (st.step()) {
        auto v = mz::svc::store::versionContent(c, user, st.i64(0));
        if (v) out.emplace_back(v->version, v->text);
      }
      return out;
    });
  }
};

struct Save {
  int chapter;  // index into Fixture::chapters; -1: a chapter that does not exist
  std::int64_t expected;
  const char* text;
};

// 200, or the refusal's code (404, 409).
struct Outcome {
  int code = 0;
  json data;
};

// Runs the saves at once. On SQLite a write holds the writer first, so that all of them wait and
// are committed as one group behind it; `ordered` queues them in their order. On PostgreSQL an
// ordered list runs one save after the other (there the order of concurrent writes is the
// server's).
std::vector<Outcome> saveTogether(Fixture& f, const std::vector<Save>& saves, bool ordered) {
  const auto user = f.userId();
  std::vector<Outcome> out(saves.size());
  std::atomic<bool> holding{false}, allQueued{false};
  std::thread holder;
  if (f.db->engine() == mz::svc::Engine::Sqlite) {
    holder = std::thread([&] {
      f.db->write([&](Conn&) {
        holding = true;
        while (!allQueued) std::this_thread::yield();
      });
    });
    while (!holding) std::this_thread::yield();
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto& s = saves[i];
      mz::svc::store::ContentSave cs;
      cs.userId = user;
      cs.chapterId = s.chapter < 0 ? 999999 : f.chapters[static_cast<std::size_t>(s.chapter)];
      cs.expectedVersion = s.expected;
      cs.text = s.text;
      cs.words = mz::svc::wordCount(cs.text);
      cs.clientKey = "client-" + std::to_string(i);
      try {
        out[i].data = f.db->writeCommitted([&](Conn& c) { return mz::svc::store::saveContent(c, cs); });
        out[i].code = 200;
      } catch (const ApiError& e) {
        out[i].code = e.code;
        out[i].data = e.data;
      }
    });
    if (ordered) {
      if (f.db->engine() == mz::svc::Engine::Sqlite)
        while (f.db->stats().queued < i + 1) std::this_thread::yield();
      else
        threads.back().join();
    }
  }
  // The queue drains only once the holder lets go.
  if (f.db->engine() == mz::svc::Engine::Sqlite)
    while (f.db->stats().queued < saves.size()) std::this_thread::yield();
  allQueued = true;
  for (auto& t : threads)
    if (t.joinable()) t.join();
  if (holder.joinable()) holder.join();
  return out;
}

}  // namespace

TEST(GroupedSaves, EachSaveIsDecidedAloneAndTheAcceptedOnesLast) {
  struct Case {
    const char* what;
    std::vector<Save> saves;
    std::vector<int> codes;  // per save; 0: one of the saves marked 0 wins (200), the others 409
    bool ordered = false;
    std::int64_t finalVersion = 2;  // of the first chapter
  };
  const std::vector<Case> cases = {
      {"saves of three chapters", {{0, 1, "甲二"}, {1, 1, "乙二"}, {2, 1, "丙二"}}, {200, 200, 200}},
      {"a save of a missing chapter fails alone", {{0, 1, "甲二"}, {-1, 1, "无"}, {2, 1, "丙二"}}, {200, 404, 200}},
      {"a stale version fails alone", {{0, 1, "甲二"}, {1, 0, "乙旧"}, {2, 1, "丙二"}}, {200, 409, 200}},
      {"two saves of one chapter with one version: one wins", {{0, 1, "甲A"}, {0, 1, "甲B"}, {1, 1, "乙二"}}, {0, 0, 200}},
      {"two saves of one chapter, the second on the first's version", {{0, 1, "甲二"}, {0, 2, "甲三"}}, {200, 200}, true, 3},
      {"two saves of one chapter, the second stale after the first", {{0, 1, "甲二"}, {0, 1, "甲乙"}}, {200, 409}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const auto before = f.db->stats();
    auto out = saveTogether(f, c.saves, c.ordered);
    const auto after = f.db->stats();
    if (f.db->engine() == mz::svc::Engine::Sqlite) {
      if (c.saves.size() > 1) {
        EXPECT_LT(after.commits - before.commits, after.writes - before.writes) << "the saves were not grouped";
      }
      // Answered only after a sync of the WAL: at least one, at most one per commit.
      EXPECT_GE(after.syncs - before.syncs, 1u);
      EXPECT_LE(after.syncs - before.syncs, after.commits - before.commits);
    }

    // Saves with a fixed answer: each chapter holds the last accepted text, one version per
    // accepted save (every save came from its own client, so none share a history version), and a
    // refusal shows the chapter as the saves before it left it.
    std::map<int, std::vector<std::pair<std::int64_t, std::string>>> state;  // chapter -> its versions
    int winners = 0;
    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < c.saves.size(); ++i) {
      const auto& s = c.saves[i];
      if (c.codes[i] == 0) {
        EXPECT_TRUE(out[i].code == 200 || out[i].code == 409) << i << ": " << out[i].code;
        if (out[i].code == 200) ++winners, winner = i;
        continue;
      }
      EXPECT_EQ(out[i].code, c.codes[i]) << i;
      if (s.chapter < 0) continue;
      auto& versions = state.try_emplace(s.chapter, std::vector<std::pair<std::int64_t, std::string>>{{1, "开头"}})
                           .first->second;
      const auto [version, text] = versions.back();
      if (c.codes[i] == 200) {
        EXPECT_EQ(out[i].data["contentVersion"], version + 1) << i;
        versions.emplace_back(version + 1, s.text);
      } else {
        EXPECT_EQ(out[i].data["currentVersion"], version) << i;
        EXPECT_EQ(out[i].data["remote"]["textContent"], text) << i;
      }
    }
    for (const auto& [index, versions] : state) {
      const auto id = f.chapters[static_cast<std::size_t>(index)];
      EXPECT_EQ(f.chapter(id), versions.back()) << "chapter " << index;
      EXPECT_EQ(f.history(id), versions) << "chapter " << index;
    }
    EXPECT_EQ(f.chapter(f.chapters[0]).first, c.finalVersion);
    if (winner) {
      EXPECT_EQ(winners, 1);
      auto [version, text] = f.chapter(f.chapters[0]);
      EXPECT_EQ(version, 2);
      EXPECT_EQ(text, c.saves[*winner].text);
      EXPECT_EQ(f.history(f.chapters[0]),
                (std::vector<std::pair<std::int64_t, std::string>>{{1, "开头"}, {2, c.saves[*winner].text}}));
      // The loser is shown the winner's text as the service's copy.
      for (std::size_t i = 0; i < c.saves.size(); ++i)
        if (c.codes[i] == 0 && i != *winner) {
          EXPECT_EQ(out[i].data["currentVersion"], 2);
          EXPECT_EQ(out[i].data["remote"]["textContent"], c.saves[*winner].text);
        }
    }
  }
}

// A save's document is taken as the text it arrived in: rawMember must find exactly the value the
// parser reads for the name, and bodyWithout must read everything else as body() does.
TEST(SaveBody, TheDocumentIsTheTextOfTheMemberTheParserReads) {
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"an object", R"({"id":1,"contentJson":{"type":"doc","content":[]},"textContent":"a"})"},
      {"spaces and lines around it", "{ \"id\" : 1 ,\n \"contentJson\" :\n\t{ \"a\" : [ 1, 2 ] } \n, \"x\": null }"},
      {"last member", R"({"id":1,"contentJson":[{"t":"x"}]})"},
      {"braces, quotes and escapes inside strings", R"({"contentJson":{"text":"}]{[\"\\","k\"}":"\u4e2d"},"y":"}"})"},
      {"an escaped name", R"({"content\u004Ason":{"a":1},"id":2})"},
      {"the name twice: the last counts", R"({"contentJson":{"a":1},"id":2,"contentJson":{"b":2}})"},
      {"the name only deeper", R"({"doc":{"contentJson":{"a":1}},"id":3})"},
      {"the name as a value", R"({"x":"contentJson","id":3})"},
      {"text form", R"({"contentJson":"{\"type\":\"doc\"}","id":4})"},
      {"null", R"({"contentJson":null,"id":4})"},
      {"a number", R"({"contentJson":-1.5e3,"id":4})"},
      {"absent", R"({"id":5,"textContent":"contentJson"})"},
      {"empty object", "{}"},
      {"after a byte-order mark", "\xEF\xBB\xBF{\"contentJson\":{\"a\":1}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json whole = json::parse(c.body);
    auto raw = mz::svc::rawMember(c.body, "contentJson");
    if (whole.contains("contentJson")) {
      ASSERT_TRUE(raw.has_value());
      EXPECT_EQ(json::parse(*raw), whole["contentJson"]);
    } else {
      EXPECT_FALSE(raw.has_value());
    }
    mz::svc::Ctx ctx;
    ctx.rawBody = c.body;
    json rest = whole;
    rest.erase("contentJson");
    EXPECT_EQ(ctx.bodyWithout("contentJson"), rest);
  }
}

// A save's body is read in one pass that leaves the text and the document as they stand: it must
// refuse what body() refuses with the same words, read every other member as body() does, and
// give the text exactly as the parser reads it (escapes undone once).
TEST(SaveBody, ReadingInOnePassAgreesWithTheParser) {
  std::string deep(300, '[');
  deep += std::string(300, ']');
  std::string many = "[";
  for (int i = 0; i < 1000001; ++i) many += "0,";
  many += "0]";
  const std::vector<std::string> bodies = {
      R"({"id":1,"expectedVersion":2,"title":"第一章","textContent":"青龙\n出海","contentJson":{"type":"doc"}})",
      R"({"textContent":"\"引\" \\ \/ \b\f\n\r\t \u4e2d\ud83d\ude00 end","id":"7"})",
      R"({"textContent":"first","textContent":"last","contentJson":[1],"contentJson":{"b":2}})",
      R"({"textContent":null,"contentJson":null,"runPostProcess":true})",
      R"({"textContent":12,"id":1})",
      R"({"text\u0043ontent":"escaped key","id":1})",
      "\xEF\xBB\xBF{\"textContent\":\"bom\"}",
      "  {\"a\":[1,{\"b\":null}],\"n\":-0.5e+3 , \"textContent\" : \"x\" }\r\n",
      "",
      "{}",
      R"([1,2])",
      R"("textContent")",
      R"({"textContent":"open)",
      R"({"textContent":"a"} x)",
      R"({"textContent":"a",})",
      R"({"textContent":"\x"})",
      R"({"textContent":"\ud83d"})",
      "{\"textContent\":\"tab\there\"}",
      "{\"textContent\":\"\xC0\xAF\"}",
      "{\"textContent\":\"\xED\xA0\x80\"}",
      R"({"n":01,"textContent":"a"})",
      R"({"contentJson":{"a":tru},"id":1})",
      "{\"contentJson\":" + deep + ",\"id\":1}",
      "{\"contentJson\":" + many + "}",
  };
  const std::vector<std::string> leftOut = {"textContent", "contentJson"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    std::string want, got;
    json whole;
    try {
      mz::svc::Ctx c;
      c.rawBody = body;
      whole = c.body();
    } catch (const ApiError& e) {
      want = e.msg;
    }
    mz::svc::SplitBody split;
    try {
      split = mz::svc::splitBody(body, {"textContent", "contentJson"});
    } catch (const ApiError& e) {
      got = e.msg;
    }
    EXPECT_EQ(got, want);
    if (!want.empty()) continue;
    for (const auto& name : leftOut) {
      auto raw = split.find(name);
      ASSERT_EQ(raw.has_value(), whole.contains(name)) << name;
      if (!raw) continue;
      EXPECT_EQ(json::parse(*raw), whole[name]) << name;
      if (whole[name].is_string()) {
        EXPECT_EQ(mz::svc::textOfLiteral(raw->substr(1, raw->size() - 2)), whole[name].get<std::string>());
      }
      whole.erase(name);
    }
    EXPECT_EQ(split.rest, whole);
  }
}
