// Batch saves (chapterSaveContents): many chapters in one call, each decided alone and answered in
// its own envelope, all accepted ones in one transaction and one sync; malformed input refuses the
// whole call with nothing written; a kill of the service loses no acknowledged save.
#include "harness.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "core/util.hpp"
#include "store/chapters.hpp"

using mzt::json;

namespace {

// Checks both the HTTP status and the envelope's own code, so a reply that is 200 on the wire but
// carries an error code still fails. The checks are EXPECTs, so the test goes on; when the
// envelope is not an object it returns a null json, and later lookups on it then fail their own
// checks.
json ok(const mzt::Reply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
  return r.env.is_object() ? r.env["data"] : json();
}

// Builds the smallest document the saves accept: one paragraph holding one text node. The stored
// contentJson is later compared to it for exact equality.
json doc(const std::string& text) {
  return {{"type", "doc"}, {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}};
}

// One registered account with one book; every chapter it adds goes into that book, and its token
// goes with every call. It holds the Service by reference, so the Service must outlive it.
struct Author {
  mzt::Service& s;
  std::string token;
  std::int64_t book = 0;

  Author(mzt::Service& service, const std::string& phone) : s(service) {
    token = s.registerAuthor(phone)["token"].get<std::string>();
    // The book id is read from the create reply; each Author starts with exactly one book.
    book = ok(s.post("/writing/book/bookAdd", {{"title", "书"}}, token))["id"].get<std::int64_t>();
  }
  // A new chapter starts at contentVersion 0 with empty text, as the malformed-input test checks
  // after its refusals.
  std::int64_t chapter(const std::string& title) {
    return ok(s.post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", title}}, token))["id"].get<std::int64_t>();
  }
  json detail(std::int64_t id) { return ok(s.get("/writing/chapter/chapterDetail?id=" + std::to_string(id), token)); }
  // Returns the raw Reply rather than going through ok, so tests can check the status of the whole
  // call and then each item's own envelope under data.results.
  mzt::Reply batch(const json& items) { return s.post("/writing/chapter/chapterSaveContents", {{"items", items}}, token); }
};

// One save. It is accepted only when expectedVersion equals the chapter's stored version;
// acceptance raises the version by one, so a first save sent with 0 gives 1.
json item(std::int64_t id, std::int64_t expected, const std::string& text) {
  return {{"id", id}, {"expectedVersion", expected}, {"textContent", text}, {"contentJson", doc(text)}};
}

}  // namespace

// Four items of different fates in one call: a fresh save, a stale one, one aimed at another
// author's chapter, and one that also renames the chapter.
TEST(BatchSaves, EachItemIsDecidedAloneAndAnsweredInOrder) {
  mzt::Service s;
  Author a(s, "13600000001");
  Author b(s, "13600000002");
  const auto first = a.chapter("一"), stale = a.chapter("二"), third = a.chapter("三");
  const auto others = b.chapter("别人的");
  // A single save moves the "stale" chapter from version 0 to 1, so the batch item that still
  // sends expectedVersion 0 for it no longer matches.
  ok(s.post("/writing/chapter/chapterSaveContent", item(stale, 0, "二的原文"), a.token));

  // The text keeps its inner spaces while the title is padded; the checks below expect the title
  // trimmed and the text stored exactly as sent.
  auto third_ = item(third, 0, "三，   新写的");
  third_["title"] = "  第三章  ";
  third_["runPostProcess"] = true;
  // Results come back by position, one for each item in request order, each with its own code and
  // data.
  auto results = ok(a.batch({item(first, 0, "一的新文"), item(stale, 0, "二的旧稿"), item(others, 0, "越界"), third_}))["results"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["id"], first);
  EXPECT_EQ(results[0]["code"], 200);
  EXPECT_EQ(results[0]["data"]["contentVersion"], 1);
  // The stale one is refused with the service's copy, as a single save would be.
  EXPECT_EQ(results[1]["code"], 409);
  EXPECT_EQ(results[1]["data"]["currentVersion"], 1);
  EXPECT_EQ(results[1]["data"]["remote"]["textContent"], "二的原文");
  // Another author's chapter answers 404 with null data, the same answer a missing id gets, and
  // the outcome of the other items does not change.
  EXPECT_EQ(results[2]["code"], 404);
  EXPECT_EQ(results[2]["data"], nullptr);
  EXPECT_EQ(results[3]["code"], 200);

  EXPECT_EQ(a.detail(first)["textContent"], "一的新文");
  EXPECT_EQ(a.detail(first)["contentJson"], doc("一的新文"));
  auto kept = a.detail(stale);
  EXPECT_EQ(kept["textContent"], "二的原文");
  EXPECT_EQ(kept["contentVersion"], 1);
  // The refused item left the other author's chapter untouched at version 0.
  EXPECT_EQ(b.detail(others)["contentVersion"], 0);
  auto t = a.detail(third);
  EXPECT_EQ(t["title"], "第三章");
  EXPECT_EQ(t["textContent"], "三，   新写的");
  EXPECT_EQ(t["contentVersion"], 1);
  // Each accepted save is in the chapter's history like a single one.
  auto history = ok(s.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(third), a.token));
  ASSERT_TRUE(history.is_array() && !history.empty()) << history;
  // The first history entry of the renamed chapter is the version the batch just wrote.
  EXPECT_EQ(history[0]["contentVersion"], 1);

  // The single call is unchanged beside it, and a later batch goes on from the new versions.
  ok(s.post("/writing/chapter/chapterSaveContent", item(first, 1, "一又改"), a.token));
  results = ok(a.batch({item(first, 2, "一再改"), item(stale, 1, "二改")}))["results"];
  EXPECT_EQ(results[0]["data"]["contentVersion"], 3);
  EXPECT_EQ(results[1]["data"]["contentVersion"], 2);
  // Without a token the whole call is refused with 401 before any item is looked at.
  EXPECT_EQ(s.post("/writing/chapter/chapterSaveContents", {{"items", {item(first, 3, "x")}}}).status, 401);
}

TEST(BatchSaves, MalformedInputIsRefusedWholeWithNothingWritten) {
  mzt::Service s;
  Author a(s, "13600000003");
  const auto good = a.chapter("好"), other = a.chapter("另");
  auto valid = item(good, 0, "不该写入");
  // Puts a valid item first and the bad one second, so every message must point at items[1] and
  // the valid item must still not be written.
  auto with = [&](const json& bad) { return json{valid, bad}; };
  auto longTitle = item(other, 0, "文");
  std::string title;
  // 201 characters is one over the 200 limit; each character is three bytes in UTF-8, so the limit
  // is on characters, not bytes.
  for (int i = 0; i < 201; ++i) title += "字";
  longTitle["title"] = title;
  auto badDoc = item(other, 0, "文");
  badDoc["contentJson"] = 7;
  auto noVersion = item(other, 0, "文");
  noVersion.erase("expectedVersion");
  auto noId = item(other, 0, "文");
  noId.erase("id");
  json tooMany = json::array();
  // 201 items, one more than the 200 a call may carry.
  for (int i = 0; i < 201; ++i) tooMany.push_back(item(other, 0, "文"));
  struct Case {
    const char* what;
    json body;
    const char* says;  // part of the message
  } cases[] = {
      {"no items", json::object(), "items"},
      {"items not a list", {{"items", valid}}, "items"},
      {"an empty list", {{"items", json::array()}}, "items"},
      {"more than 200", {{"items", tooMany}}, "200"},
      {"an item that is not an object", {{"items", with("文")}}, "items[1]"},
      {"an item without id", {{"items", with(noId)}}, "items[1]"},
      {"an item without expectedVersion", {{"items", with(noVersion)}}, "items[1]: 缺少参数 expectedVersion"},
      {"a title over 200 characters", {{"items", with(longTitle)}}, "items[1]: 章节名称不能超过200个字"},
      {"a document that is a number", {{"items", with(badDoc)}}, "items[1]: contentJson"},
      {"one chapter twice", {{"items", with(item(good, 0, "又一次"))}}, "items[1]"},
  };
  // Each case must get HTTP 400, envelope code 400, and a message containing its expected
  // fragment; the fragment names the item index where one is at fault.
  for (const auto& c : cases) {
    auto r = s.post("/writing/chapter/chapterSaveContents", c.body, a.token);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    EXPECT_EQ(r.env.value("code", 0), 400) << c.what;
    EXPECT_NE(r.env.value("msg", std::string()).find(c.says), std::string::npos) << c.what << ": " << r.env.value("msg", std::string());
  }
  // Not even the valid first item was written.
  for (auto id : {good, other}) {
    // Both chapters still have the values a new chapter starts with. Even the "one chapter twice"
    // case, whose first item alone would be valid, wrote nothing.
    auto d = a.detail(id);
    EXPECT_EQ(d["contentVersion"], 0);
    EXPECT_EQ(d["textContent"], "");
  }
  // The body is cut off mid-array, so it cannot be parsed; the answer must still be a JSON
  // envelope with code 400.
  auto broken = s.postRaw("/writing/chapter/chapterSaveContents", R"({"items": [)", a.token);
  EXPECT_EQ(broken.env.value("code", 0), 400) << broken.body;
}

// The accepted saves of a batch are committed as one transaction with one sync.
TEST(BatchSaves, OneTransactionAndOneSyncForTheBatch) {
  // Holds the SQLite file for this test. On Postgres a fresh database is used instead and the
  // directory stays empty.
  mzt::TempDir dir;
  mz::svc::Database db(mzt::onPostgres() ? mzt::freshPostgresDatabase() : (dir.path / "batch.db").string(), 2);
  std::int64_t user = 0;
  std::vector<std::int64_t> chapters;
  // The rows are written straight through the store functions, with no HTTP in between. This way
  // the commit and sync counters measure only the batch save.
  db.write([&](mz::svc::Conn& c) {
    c.run("INSERT INTO users(phone, passwordHash, createTime) VALUES('13800000000', 'x', 'now')");
    user = c.lastInsertId();
    c.run("INSERT INTO books(userId, title, createTime, updateTime) VALUES(?1, '书', 'now', 'now')", user);
    auto book = c.lastInsertId();
    auto volume = mz::svc::store::addVolumeRow(c, user, book, "正文", 1, "now");
    // Chapters inserted here start at contentVersion 1 with the text "开头". That is why the saves
    // below expect version 1, and why the stale one keeps that text.
    for (int i = 0; i < 5; ++i) chapters.push_back(mz::svc::store::insertChapter(c, user, book, volume, "章", "开头", "now", i + 1));
  });
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < chapters.size(); ++i) texts.push_back("第" + std::to_string(i) + "稿");
  std::vector<mz::svc::store::ContentSave> saves(chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    saves[i].userId = user;
    saves[i].chapterId = chapters[i];
    // 7 matches none of the stored versions, which are all 1.
    saves[i].expectedVersion = i == 2 ? 7 : 1;  // the third one is stale
    saves[i].text = texts[i];
    // The word count is worked out here for each text, because the store call takes it ready-made.
    saves[i].words = mz::svc::wordCount(texts[i]);
  }
  // The counter snapshots taken around the single call isolate its commits and syncs from those of
  // the setup write.
  const auto before = db.stats();
  // The stale item comes back as a 409 result inside the returned list. It does not abort the
  // transaction, so the other four still commit.
  auto results = db.writeCommitted([&](mz::svc::Conn& c) { return mz::svc::store::saveContents(c, saves); });
  const auto after = db.stats();
  ASSERT_EQ(results.size(), chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) EXPECT_EQ(results[i]["code"], i == 2 ? 409 : 200) << i;
  // One commit for five saves, not one for each item.
  EXPECT_EQ(after.commits - before.commits, 1u);
  if (db.engine() == mz::svc::Engine::Sqlite) {
    // Syncs are counted only on SQLite. The check is "at most one", so a commit that needs no sync
    // also passes.
    EXPECT_LE(after.syncs - before.syncs, 1u);
  }
  db.read([&](mz::svc::Conn& c) {
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      auto st = c.prepare("SELECT contentVersion, textContent FROM chapters WHERE id=?1");
      st.bindAll(chapters[i]);
      ASSERT_TRUE(st.step());
      // Accepted rows went from 1 to 2 and hold their new text; the stale row is still at 1 with
      // its original text.
      EXPECT_EQ(st.i64(0), i == 2 ? 1 : 2) << i;
      EXPECT_EQ(st.str(1), i == 2 ? std::string("开头") : texts[i]) << i;
    }
  });
}

TEST(BatchSaves, KillingTheServiceMidBatchLosesNoAcknowledgedSave) {
  mzt::Env env;
  // A fresh Postgres database named in env, so the restarted service below opens the same data.
  if (mzt::onPostgres()) env["MZ_SERVICE_DATABASE"] = mzt::freshPostgresDatabase();
  auto first = std::make_unique<mzt::Service>(env);
  // The second service reads this variable and reopens the first one's data directory instead of
  // making a new one.
  env["MZ_TEST_DATA_DIR"] = first->dataDir().string();
  // The last version and text the service answered 200 for. After the restart, these are what must
  // not be lost.
  struct Chapter {
    std::int64_t id = 0;
    std::int64_t ackedVersion = 0;
    std::string ackedText;
  };
  struct Writer {
    std::unique_ptr<Author> author;
    std::vector<Chapter> chapters;
  };
  // Three accounts with twenty chapters each. Each thread touches only its own writer's chapters,
  // so the Chapter fields need no lock; only the shared counter is atomic.
  std::vector<Writer> writers(3);
  for (std::size_t w = 0; w < writers.size(); ++w) {
    writers[w].author = std::make_unique<Author>(*first, "1360000010" + std::to_string(w));
    for (int i = 0; i < 20; ++i) writers[w].chapters.push_back({writers[w].author->chapter("章" + std::to_string(i)), 0, ""});
  }
  std::atomic<bool> stop{false};
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> threads;
  for (auto& w : writers)
    threads.emplace_back([&] {
      // Runs until told to stop after the kill; the 100000 cap only bounds the loop if the kill
      // never comes.
      for (int n = 0; !stop && n < 100000; ++n) {
        json items = json::array();
        std::vector<std::string> sent;
        for (auto& ch : w.chapters) {
          // Each round's text carries the round number and about 3000 bytes of filler, so every
          // acknowledged text differs from every other and makes the batch bigger.
          sent.push_back("第" + std::to_string(n) + "稿" + std::string(3000, 'x'));
          // The item sends the last acknowledged version. If a batch went through but its answer
          // was lost, the next one is refused as stale, and nothing is recorded for it.
          items.push_back(item(ch.id, ch.ackedVersion, sent.back()));
        }
        auto r = w.author->batch(items);
        // A failed call, including one the vanished service never answers, records nothing and is
        // retried after 5 ms.
        if (!r.env.is_object() || r.env.value("code", 0) != 200) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        const auto& results = r.data()["results"];
        for (std::size_t i = 0; i < w.chapters.size(); ++i) {
          // Only items answered 200 update the record; a 409 leaves the last acknowledgment in
          // place.
          if (results[i]["code"] != 200) continue;
          w.chapters[i].ackedVersion = results[i]["data"]["contentVersion"].get<std::int64_t>();
          w.chapters[i].ackedText = sent[i];
          ++acknowledged;
        }
      }
    });
  // Lets the writers run for 1.5 s so that batches are in flight when SIGKILL arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first->unreachableIsExpected = true;
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  // Stop is set after the kill, so calls that were in flight at that moment fail rather than
  // finishing.
  stop = true;
  for (auto& t : threads) t.join();
  // With no acknowledgment at all, the checks after the restart would prove nothing.
  ASSERT_GT(acknowledged.load(), 0);

  mzt::Service again(env);
  for (auto& w : writers) {
    for (auto& ch : w.chapters) {
      auto d = ok(again.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch.id), w.author->token));
      // Nothing acknowledged is missing; a batch cut off before its answer may have gone through.
      EXPECT_GE(d["contentVersion"].get<std::int64_t>(), ch.ackedVersion) << ch.id;
      // The text can be compared only when the version matches the acknowledgment. A higher
      // version means a later, unanswered batch was committed with other text; version 0 means
      // nothing was acknowledged.
      if (d["contentVersion"] == ch.ackedVersion && ch.ackedVersion > 0) {
        EXPECT_EQ(d["textContent"], ch.ackedText) << ch.id;
      }
    }
  }
}
