// The book's recycle bin for volumes and chapters: listing, restoring with text and history,
// purging for good, and ownership.
#include "harness.hpp"

#include <functional>

#include "core/db.hpp"
#include "store/chapters.hpp"
#include "store/recycle.hpp"

using mzt::json;

namespace {

// Author: Wraps the shared Service with one author's token, so every request goes out as that
// author. The helpers build books, volumes and chapters through the API and check each step with
// ok.
struct Author {
  // A reference to the Service that svc() returns, which is a function-local static, so it
  // outlives every Author.
  mzt::Service& s;
  std::string token;

  mzt::Reply post(const std::string& p, const json& b) { return s.post(p, b, token); }
  mzt::Reply get(const std::string& p) { return s.get(p, token); }
  // Checks both the HTTP status and the envelope's code. Failures are reported with EXPECT, so the
  // test keeps running. Returns the envelope's data member, or a null json when the envelope is
  // not an object.
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  std::int64_t book(const std::string& title) {
    return ok(post("/writing/book/bookAdd", {{"title", title}}))["id"].get<std::int64_t>();
  }
  std::int64_t volume(std::int64_t bookId, const std::string& title) {
    return ok(post("/writing/volume/volumeAdd", {{"bookId", bookId}, {"title", title}, {"summary", ""}}))["id"];
  }
  // Adds the chapter and then saves its text with expectedVersion 0 and runPostProcess on, so each
  // chapter made here starts at contentVersion 1 with one history entry. The volume id is sent as
  // a string.
  std::int64_t chapter(std::int64_t bookId, std::int64_t volumeId, const std::string& title, const std::string& text) {
    std::int64_t id = ok(post("/writing/chapter/chapterAdd",
                              {{"bookId", bookId}, {"title", title}, {"volumeId", std::to_string(volumeId)}}))["id"];
    ok(post("/writing/chapter/chapterSaveContent",
            {{"id", id}, {"title", title}, {"textContent", text}, {"expectedVersion", 0}, {"runPostProcess", true}}));
    return id;
  }
  // The reply holds two lists: "volumes", each with its "children" that went with it, and
  // "chapters", the ones deleted on their own.
  json bin(std::int64_t bookId) { return ok(get("/writing/chapter/chapterRecycleList?bookId=" + std::to_string(bookId))); }
  // "卷: 章, 章 | 卷: 章" of the live tree.
  std::string tree(std::int64_t bookId) {
    // Example: a first volume holding 第1章 and 第2章, then a second holding 第3章, gives "第一卷: 第1章 第2章
    // | 第二卷: 第3章". The order is the order the volume tree returns.
    std::string out;
    for (auto& v : ok(get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId)))) {
      if (!out.empty()) out += " | ";
      out += v["title"].get<std::string>() + ":";
      for (auto& ch : v["children"]) out += " " + ch["title"].get<std::string>();
    }
    return out;
  }
};

// One Service for every test in this file, built on first use. That is why each test registers its
// own phone number.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

// Registers a new author and keeps the token from the reply.
Author author(const std::string& phone) { return Author{svc(), svc().registerAuthor(phone)["token"]}; }

// Titles in the list's own order. Callers sort the result when that order is not under test.
std::vector<std::string> titles(const json& list) {
  std::vector<std::string> out;
  for (auto& x : list) out.push_back(x["title"]);
  return out;
}

}  // namespace

TEST(Recycle, DeletedVolumesAndChaptersComeBackWithTextAndHistory) {
  auto a = author("13300000001");
  auto book = a.book("回收之书");
  auto v1 = a.volume(book, "第一卷");
  auto v2 = a.volume(book, "第二卷");
  // Each text is five characters, so each chapter counts 5 words and the whole book 20.
  auto c1 = a.chapter(book, v1, "第1章", "第一章正文");
  auto c2 = a.chapter(book, v1, "第2章", "第二章正文");
  auto c3 = a.chapter(book, v2, "第3章", "第三章正文");
  auto c4 = a.chapter(book, v2, "第4章", "第四章正文");

  // A chapter deleted on its own, then its volume: the volume takes only its live chapters along.
  a.ok(a.post("/writing/chapter/chapterDelete", {{"ids", {c3}}}));
  // The order matters: c3 is already in the bin when v2 is deleted, so v2 takes only c4 along.
  a.ok(a.post("/writing/volume/volumeDelete", {{"ids", {v2}}}));
  a.ok(a.post("/writing/chapter/chapterDelete", {{"ids", {c2}}}));
  EXPECT_EQ(a.tree(book), "第一卷: 第1章");
  // Only c1 is still live, so the book counts 5.
  EXPECT_EQ(a.ok(a.get("/writing/book/bookDetail?id=" + std::to_string(book)))["wordCount"], 5);

  auto bin = a.bin(book);
  ASSERT_EQ(bin["volumes"].size(), 1u);
  EXPECT_EQ(bin["volumes"][0]["title"], "第二卷");
  EXPECT_EQ(titles(bin["volumes"][0]["children"]), std::vector<std::string>{"第4章"});
  // The volume's count is that of the one chapter it took along, c4.
  EXPECT_EQ(bin["volumes"][0]["wordCount"], 5);
  EXPECT_FALSE(bin["volumes"][0]["deleteTime"].get<std::string>().empty());
  // Sorted, because the order of loose chapters in the bin is not what this checks.
  auto loose = titles(bin["chapters"]);
  std::sort(loose.begin(), loose.end());
  EXPECT_EQ(loose, (std::vector<std::string>{"第2章", "第3章"}));
  // volumeDeleted is true only for c3, whose volume is in the bin; c2's volume v1 is still live.
  for (auto& ch : bin["chapters"])
    EXPECT_EQ(ch["volumeDeleted"], ch["id"] == c3) << ch.dump();

  // Restoring the volume brings back the chapter that went with it, not the one deleted before.
  a.ok(a.post("/writing/volume/volumeRestore", {{"ids", {v2}}}));
  // c3 was deleted before v2, so it stays in the bin.
  EXPECT_EQ(a.tree(book), "第一卷: 第1章 | 第二卷: 第4章");
  auto detail = a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(c4)));
  EXPECT_EQ(detail["textContent"], "第四章正文");
  // Still version 1: the restore adds no new version, and the single history entry is kept.
  EXPECT_EQ(detail["contentVersion"], 1);
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(c4))).size(), 1u);

  // Restoring a chapter puts it back in its place, with its text.
  a.ok(a.post("/writing/chapter/chapterRestore", {{"ids", {c3, c2}}}));
  // Each chapter returns to its old volume and place, whatever order the ids come in.
  EXPECT_EQ(a.tree(book), "第一卷: 第1章 第2章 | 第二卷: 第3章 第4章");
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(c2)))["textContent"], "第二章正文");
  bin = a.bin(book);
  EXPECT_TRUE(bin["volumes"].empty());
  EXPECT_TRUE(bin["chapters"].empty());
  // All four chapters are live again: 4 × 5 = 20.
  EXPECT_EQ(a.ok(a.get("/writing/book/bookDetail?id=" + std::to_string(book)))["wordCount"], 20);

  // A chapter deleted on its own before its volume went brings the volume back, empty but for it.
  a.ok(a.post("/writing/chapter/chapterDelete", {{"ids", {c3}}}));
  // c3 goes first, so v2 carries only c4 into the bin.
  a.ok(a.post("/writing/volume/volumeDelete", {{"ids", {v2}}}));
  a.ok(a.post("/writing/chapter/chapterRestore", {{"ids", {c3}}}));
  // Restoring c3 needs its volume, so v2 comes back holding only c3; c4 stays in the bin.
  EXPECT_EQ(a.tree(book), "第一卷: 第1章 第2章 | 第二卷: 第3章");
  // The chapter that went with the volume is now one on its own.
  bin = a.bin(book);
  EXPECT_TRUE(bin["volumes"].empty());
  // c4 is no longer listed under a volume; it is now a loose chapter.
  EXPECT_EQ(titles(bin["chapters"]), std::vector<std::string>{"第4章"});
  // Deleting the volume again takes 第3章 along, and a restore brings back just that one.
  a.ok(a.post("/writing/volume/volumeDelete", {{"ids", {v2}}}));
  // v2 now holds only c3, so that is all it takes along and all it brings back.
  a.ok(a.post("/writing/volume/volumeRestore", {{"ids", {v2}}}));
  EXPECT_EQ(a.tree(book), "第一卷: 第1章 第2章 | 第二卷: 第3章");
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(c1)))["textContent"], "第一章正文");
}

TEST(Recycle, PurgedVolumesAndChaptersAreGoneAndLiveOnesCannotBePurged) {
  auto a = author("13300000002");
  auto book = a.book("清理之书");
  auto v1 = a.volume(book, "卷一");
  auto v2 = a.volume(book, "卷二");
  auto c1 = a.chapter(book, v1, "留下", "留下的正文");
  auto c2 = a.chapter(book, v1, "清掉", "清掉的正文");
  auto c3 = a.chapter(book, v2, "随卷", "随卷的正文");

  // status is compared with the envelope's code, not the HTTP status.
  struct Case {
    const char* what;
    const char* path;
    std::int64_t id;
    int status;
  };
  // Only what is in the bin can be restored or purged.
  for (const Case& c : std::vector<Case>{{"live chapter purge", "/writing/chapter/chapterHardDelete", c1, 404},
                                         {"live chapter restore", "/writing/chapter/chapterRestore", c1, 404},
                                         {"live volume purge", "/writing/volume/volumeHardDelete", v1, 404},
                                         {"live volume restore", "/writing/volume/volumeRestore", v1, 404},
                                         {"no such chapter", "/writing/chapter/chapterHardDelete", 99999999, 404}}) {
    // Labels any failure with the case's name.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(a.post(c.path, {{"ids", {c.id}}}).env["code"], c.status);
  }
  // An empty list is refused as a bad request (400), not as missing (404).
  EXPECT_EQ(a.post("/writing/chapter/chapterRestore", {{"ids", json::array()}}).env["code"], 400);

  a.ok(a.post("/writing/chapter/chapterDelete", {{"ids", {c2}}}));
  a.ok(a.post("/writing/volume/volumeDelete", {{"ids", {v2}}}));
  // A list with one id that is not in the bin changes nothing.
  EXPECT_EQ(a.post("/writing/chapter/chapterHardDelete", {{"ids", {c2, c1}}}).env["code"], 404);
  // Only c2 is loose; c3 is listed under v2.
  EXPECT_EQ(a.bin(book)["chapters"].size(), 1u);

  a.ok(a.post("/writing/chapter/chapterHardDelete", {{"ids", {c2}}}));
  // Purging v2 also purges c3, which went into the bin with it.
  a.ok(a.post("/writing/volume/volumeHardDelete", {{"ids", {v2}}}));
  auto bin = a.bin(book);
  EXPECT_TRUE(bin["volumes"].empty());
  EXPECT_TRUE(bin["chapters"].empty());
  // Once purged, a chapter can be neither read nor restored.
  for (auto id : {c2, c3}) {
    EXPECT_EQ(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(id)).status, 404);
    EXPECT_EQ(a.post("/writing/chapter/chapterRestore", {{"ids", {id}}}).env["code"], 404);
  }
  EXPECT_EQ(a.post("/writing/volume/volumeRestore", {{"ids", {v2}}}).env["code"], 404);
  // Only the chapter that was never deleted is left.
  EXPECT_EQ(a.tree(book), "卷一: 留下");
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(c1)))["textContent"], "留下的正文");
}

TEST(Recycle, AnotherAuthorsBinIsAnsweredLikeAMissingOne) {
  auto a = author("13300000003");
  auto b = author("13300000004");
  auto book = a.book("甲的书");
  auto vol = a.volume(book, "甲卷");
  auto keep = a.volume(book, "甲留");
  auto ch = a.chapter(book, keep, "甲章", "甲的正文");
  a.ok(a.post("/writing/chapter/chapterDelete", {{"ids", {ch}}}));
  a.ok(a.post("/writing/volume/volumeDelete", {{"ids", {vol}}}));

  struct Case {
    const char* name;
    std::function<mzt::Reply()> call;
  };
  // Each call uses b's token on a's ids.
  std::vector<Case> cases = {
      {"list", [&] { return b.get("/writing/chapter/chapterRecycleList?bookId=" + std::to_string(book)); }},
      {"chapter restore", [&] { return b.post("/writing/chapter/chapterRestore", {{"ids", {ch}}}); }},
      {"chapter purge", [&] { return b.post("/writing/chapter/chapterHardDelete", {{"ids", {ch}}}); }},
      {"volume restore", [&] { return b.post("/writing/volume/volumeRestore", {{"ids", {vol}}}); }},
      {"volume purge", [&] { return b.post("/writing/volume/volumeHardDelete", {{"ids", {vol}}}); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    // Both the HTTP status and the envelope's code must be 404, as for an id that does not exist.
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.env["code"], 404);
  }
  // b's refused calls left a's bin as it was: one volume and one chapter.
  auto bin = a.bin(book);
  EXPECT_EQ(bin["volumes"].size(), 1u);
  EXPECT_EQ(bin["chapters"].size(), 1u);

  // A book in the shelf's recycle bin keeps its own bin shut until the book is back.
  a.ok(a.post("/writing/book/bookDelete", {{"ids", {book}}}));
  // While the book is in the bin, its owner gets 404 too, both for restores and for the bin list.
  EXPECT_EQ(a.post("/writing/chapter/chapterRestore", {{"ids", {ch}}}).env["code"], 404);
  EXPECT_EQ(a.get("/writing/chapter/chapterRecycleList?bookId=" + std::to_string(book)).env["code"], 404);
  // With the book back, the chapter restores normally.
  a.ok(a.post("/writing/book/bookRestore", {{"ids", {book}}}));
  a.ok(a.post("/writing/chapter/chapterRestore", {{"ids", {ch}}}));
  // vol is still in the bin, so only 甲留 shows.
  EXPECT_EQ(a.tree(book), "甲留: 甲章");
}

// Purging removes the chapter's saved versions too, not only the chapter.
TEST(Recycle, PurgeTakesTheHistoryAlong) {
  // Used only for the SQLite file; on PostgreSQL a fresh database is used.
  mzt::TempDir dir;
  std::string where = mzt::onPostgres() ? mzt::freshPostgresDatabase() : (dir.path / "r.db").string();
  mz::svc::Database db(where, 1);
  namespace st = mz::svc::store;
  // Builds the rows directly, bypassing the HTTP layer, and returns their ids from the write.
  auto ids = db.write([](mz::svc::Conn& c) {
    c.run("INSERT INTO users(phone, passwordHash, createTime) VALUES('1', '!', '2026-01-01 00:00:00')");
    auto user = c.scalar("SELECT id FROM users WHERE phone='1'").value();
    c.run("INSERT INTO books(userId, title, createTime, updateTime) VALUES(?1, '书', '2026-01-01 00:00:00', "
          "'2026-01-01 00:00:00')",
          user);
    auto book = c.lastInsertId();
    auto v1 = st::addVolumeRow(c, user, book, "卷一", 1, "2026-01-01 00:00:00");
    auto v2 = st::addVolumeRow(c, user, book, "卷二", 2, "2026-01-01 00:00:00");
    // Each chapter inserted this way starts with one history row, as the ASSERTs below require.
    auto lone = st::insertChapter(c, user, book, v1, "独章", "独章正文", "2026-01-01 00:00:00", std::nullopt);
    auto keep = st::insertChapter(c, user, book, v1, "留章", "留章正文", "2026-01-01 00:00:00", std::nullopt);
    auto with = st::insertChapter(c, user, book, v2, "卷章", "卷章正文", "2026-01-01 00:00:00", std::nullopt);
    return std::vector<std::int64_t>{user, lone, keep, with, v2};
  });
  // Unpacked in the order the lambda pushed them.
  auto user = ids[0], lone = ids[1], keep = ids[2], with = ids[3], v2 = ids[4];
  // Gives -1 when the count yields no value, so a failed query cannot pass for 0.
  auto history = [&](std::int64_t ch) {
    return db.read([&](mz::svc::Conn& c) {
      return c.scalar("SELECT count(*) FROM chapterHistory WHERE chapterId=?1", ch).value_or(-1);
    });
  };
  ASSERT_EQ(history(lone), 1);
  ASSERT_EQ(history(with), 1);
  // The rows are moved to the bin before they are purged. v2 takes with along, and purging v2
  // removes both.
  db.write([&](mz::svc::Conn& c) {
    st::deleteChapters(c, user, {lone});
    st::deleteVolumes(c, user, {v2});
    st::purgeChapters(c, user, {lone});
    st::purgeVolumes(c, user, {v2});
  });
  EXPECT_EQ(history(lone), 0);
  EXPECT_EQ(history(with), 0);
  // keep was never deleted, so its history is untouched.
  EXPECT_EQ(history(keep), 1);
  db.read([&](mz::svc::Conn& c) {
    // The rows themselves are gone, not only their history.
    EXPECT_EQ(c.scalar("SELECT count(*) FROM chapters WHERE id IN (?1, ?2)", lone, with), 0);
    EXPECT_EQ(c.scalar("SELECT count(*) FROM volumes WHERE id=?1", v2), 0);
  });
}
