// Volumes, chapters, chapter content with version checks, chapter history and the sync ping.
#include <map>
#include <set>
#include "core/util.hpp"
#include "routes/common.hpp"

namespace mz::svc {

namespace {

json chapterNode(Stmt& st) {
  // columns: id, bookId, volumeId, title, summary, wordCount, sortNo, createTime, updateTime, contentVersion
  return {{"id", st.i64(0)},          {"bookId", st.i64(1)},     {"volumeId", st.i64(2)},
          {"title", st.str(3)},       {"summary", st.str(4)},    {"wordCount", st.i64(5)},
          {"sortNo", st.i64(6)},      {"createTime", st.str(7)}, {"updateTime", st.str(8)},
          {"contentVersion", st.i64(9)}};
}

const char* kChapterNodeColumns =
    "id, bookId, volumeId, title, summary, wordCount, sortNo, createTime, updateTime, contentVersion";

json chapterNodeById(Conn& c, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kChapterNodeColumns + " FROM chapters WHERE id=?1");
  st.bindAll(id);
  if (!st.step()) notFound("章节不存在");
  return chapterNode(st);
}

json volumeById(Conn& c, std::int64_t id) {
  auto st = c.prepare("SELECT id, bookId, title, summary, sortNo, createTime, updateTime FROM volumes WHERE id=?1");
  st.bindAll(id);
  if (!st.step()) notFound("分卷不存在");
  return {{"id", st.i64(0)},      {"bookId", st.i64(1)},     {"title", st.str(2)},
          {"summary", st.str(3)}, {"sortNo", st.i64(4)},     {"createTime", st.str(5)},
          {"updateTime", st.str(6)}};
}

std::string historyRemark(const std::string& source) {
  if (source == "conflict") return "冲突处理保存";
  if (source == "local_backup") return "本地副本保存";
  if (source == "restore") return "恢复历史版本";
  if (source == "import") return "导入";
  return "";
}

std::string preview(const std::string& text, std::size_t chars = 80) {
  std::string out;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if ((ch & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
    out += (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
  }
  return out;
}

// Contents JSON arrives as the editor's document (an object) or as its text form.
std::optional<std::string> contentJsonText(const json& b) {
  auto it = b.find("contentJson");
  if (it == b.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) {
    auto s = it->get<std::string>();
    if (s.empty()) return std::nullopt;
    auto j = parseJson(s);
    if (j.is_discarded()) badRequest("contentJson 不是有效的 JSON");
    return j.dump();
  }
  if (!it->is_object() && !it->is_array()) badRequest("contentJson 格式不正确");
  return it->dump();
}

void addHistory(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t chapterId, std::int64_t version,
                const std::string& title, std::string_view text, const std::optional<std::string>& contentJson,
                std::int64_t words, int type, const std::string& source, const std::string& remark,
                const std::string& now) {
  c.run(
      "INSERT INTO chapterHistory(userId, bookId, chapterId, contentVersion, versionName, title, textContent, "
      "contentJson, wordCount, type, source, remark, createTime) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
      userId, bookId, chapterId, version, std::string("v").append(std::to_string(version)), title, TextRef{text},
      contentJson, words, type, source, remark, now);
}

// The last volume of a book, created as "正文" when the book has none.
std::int64_t defaultVolume(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& now) {
  if (auto v = c.scalar("SELECT id FROM volumes WHERE bookId=?1 AND deleted=0 ORDER BY sortNo DESC, id DESC LIMIT 1",
                        bookId))
    return *v;
  c.run("INSERT INTO volumes(userId, bookId, title, sortNo, createTime, updateTime) VALUES(?1,?2,'正文',1,?3,?3)",
        userId, bookId, now);
  return c.lastInsertId();
}

}  // namespace

// The sort number after the last chapter of a volume.
std::int64_t nextChapterSortNo(Conn& c, std::int64_t volumeId) {
  return c.scalar("SELECT coalesce(max(sortNo),0)+1 FROM chapters WHERE volumeId=?1 AND deleted=0", volumeId)
      .value_or(1);
}

// Adds a chapter with content (used by chapter import as well) at the given sort number, or
// after the last chapter of its volume. Returns the new id.
std::int64_t insertChapter(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t volumeId,
                           const std::string& title, const std::string& text, const std::string& now,
                           std::optional<std::int64_t> sortNo) {
  auto next = sortNo ? *sortNo : nextChapterSortNo(c, volumeId);
  auto words = wordCount(text);
  int version = text.empty() ? 0 : 1;
  c.run(
      "INSERT INTO chapters(userId, bookId, volumeId, title, textContent, wordCount, contentVersion, sortNo, "
      "createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?9)",
      userId, bookId, volumeId, title, text, words, version, next, now);
  auto id = c.lastInsertId();
  if (version) addHistory(c, userId, bookId, id, version, title, text, std::nullopt, words, 1, "import", "导入", now);
  return id;
}

void registerChapterRoutes(App& app) {
  auto& r = app.router;

  // Answered on the socket thread: it is what clients use to tell whether the service is there.
  r.get(
      "/writing/sync/ping", Auth::Optional, [](Ctx&) -> json { return {{"ok", true}, {"time", nowText()}}; },
      Lane::Now);

  // --- volumes ---
  r.get("/writing/volume/volumeTree", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) {
      requireBook(db, c.userId, bookId);
      json tree = json::array();
      std::map<std::int64_t, std::size_t> index;
      auto vs = db.prepare(
          "SELECT id, bookId, title, summary, sortNo, createTime, updateTime FROM volumes "
          "WHERE bookId=?1 AND deleted=0 ORDER BY sortNo, id");
      vs.bindAll(bookId);
      while (vs.step()) {
        index[vs.i64(0)] = tree.size();
        tree.push_back({{"id", vs.i64(0)},      {"bookId", vs.i64(1)},   {"title", vs.str(2)},
                        {"summary", vs.str(3)}, {"sortNo", vs.i64(4)},   {"createTime", vs.str(5)},
                        {"updateTime", vs.str(6)}, {"children", json::array()}});
      }
      auto cs = db.prepare(std::string("SELECT ") + kChapterNodeColumns +
                           " FROM chapters WHERE bookId=?1 AND deleted=0 ORDER BY sortNo, id");
      cs.bindAll(bookId);
      while (cs.step()) {
        auto it = index.find(cs.i64(2));
        if (it != index.end()) tree[it->second]["children"].push_back(chapterNode(cs));
      }
      return tree;
    });
  });

  r.post("/writing/volume/volumeAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto title = trimmed(optText(b, "title", 100, "分卷名称").value_or(""));
    auto summary = optText(b, "summary", 2000, "分卷简介").value_or("");
    return app.db.write([&](Conn& db) {
      requireBook(db, c.userId, bookId);
      auto now = nowText();
      auto next = db.scalar("SELECT coalesce(max(sortNo),0)+1 FROM volumes WHERE bookId=?1 AND deleted=0", bookId)
                      .value_or(1);
      db.run(
          "INSERT INTO volumes(userId, bookId, title, summary, sortNo, createTime, updateTime) "
          "VALUES(?1,?2,?3,?4,?5,?6,?6)",
          c.userId, bookId, title, summary, next, now);
      auto id = db.lastInsertId();
      touchBook(db, bookId, now);
      return volumeById(db, id);
    });
  });

  r.post("/writing/volume/volumeUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto title = optText(b, "title", 100, "分卷名称");
    auto summary = optText(b, "summary", 2000, "分卷简介");
    return app.db.write([&](Conn& db) {
      auto bookId = requireVolume(db, c.userId, id);
      auto now = nowText();
      if (title) db.run("UPDATE volumes SET title=?1 WHERE id=?2", trimmed(*title), id);
      if (summary) db.run("UPDATE volumes SET summary=?1 WHERE id=?2", *summary, id);
      db.run("UPDATE volumes SET updateTime=?1 WHERE id=?2", now, id);
      touchBook(db, bookId, now);
      return volumeById(db, id);
    });
  });

  r.post("/writing/volume/volumeDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择分卷");
    app.db.write([&](Conn& db) {
      for (auto id : ids) requireVolume(db, c.userId, id);
      auto now = nowText();
      for (auto id : ids) {
        // Kept in the database, hidden from the tree: nothing written is destroyed here.
        auto bookId = requireVolume(db, c.userId, id);
        db.run("UPDATE chapters SET deleted=1, updateTime=?1 WHERE volumeId=?2 AND deleted=0", now, id);
        db.run("UPDATE volumes SET deleted=1, updateTime=?1 WHERE id=?2", now, id);
        touchBook(db, bookId, now);
      }
    });
    return nullptr;
  });

  r.post("/writing/volume/volumeSort", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto ids = field::ids(b, "volumeIds");
    app.db.write([&](Conn& db) {
      requireBook(db, c.userId, bookId);
      std::set<std::int64_t> seen;
      for (auto id : ids) {
        if (requireVolume(db, c.userId, id) != bookId) notFound("分卷不存在");
        if (!seen.insert(id).second) badRequest("分卷顺序中有重复");
      }
      std::int64_t n = 0;
      for (auto id : ids) db.run("UPDATE volumes SET sortNo=?1 WHERE id=?2", ++n, id);
      // Volumes missing from the list keep their relative order after the listed ones.
      auto rest = db.prepare("SELECT id FROM volumes WHERE bookId=?1 AND deleted=0 ORDER BY sortNo, id");
      rest.bindAll(bookId);
      std::vector<std::int64_t> others;
      while (rest.step())
        if (!seen.count(rest.i64(0))) others.push_back(rest.i64(0));
      for (auto id : others) db.run("UPDATE volumes SET sortNo=?1 WHERE id=?2", ++n, id);
      touchBook(db, bookId, nowText());
    });
    return nullptr;
  });

  // --- chapters ---
  r.post("/writing/chapter/chapterAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto title = trimmed(optText(b, "title", 200, "章节名称").value_or(""));
    auto volumeId = field::optId(b, "volumeId");
    auto summary = optText(b, "summary", 2000, "章节梗概").value_or("");
    return app.db.write([&](Conn& db) {
      requireBook(db, c.userId, bookId);
      auto now = nowText();
      std::int64_t vol;
      if (volumeId) {
        if (requireVolume(db, c.userId, *volumeId) != bookId) notFound("分卷不存在");
        vol = *volumeId;
      } else {
        vol = defaultVolume(db, c.userId, bookId, now);
      }
      auto id = insertChapter(db, c.userId, bookId, vol, title, "", now, std::nullopt);
      if (!summary.empty()) db.run("UPDATE chapters SET summary=?1 WHERE id=?2", summary, id);
      touchBook(db, bookId, now);
      return chapterNodeById(db, id);
    });
  });

  r.post("/writing/chapter/chapterUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto title = optText(b, "title", 200, "章节名称");
    auto summary = optText(b, "summary", 2000, "章节梗概");
    auto volumeId = field::optId(b, "volumeId");
    return app.db.write([&](Conn& db) {
      auto bookId = requireChapter(db, c.userId, id);
      auto now = nowText();
      if (volumeId) {
        if (requireVolume(db, c.userId, *volumeId) != bookId) notFound("分卷不存在");
        auto current = db.scalar("SELECT volumeId FROM chapters WHERE id=?1", id).value_or(0);
        if (current != *volumeId) {
          auto next = db.scalar("SELECT coalesce(max(sortNo),0)+1 FROM chapters WHERE volumeId=?1 AND deleted=0",
                                *volumeId)
                          .value_or(1);
          db.run("UPDATE chapters SET volumeId=?1, sortNo=?2 WHERE id=?3", *volumeId, next, id);
        }
      }
      if (title) db.run("UPDATE chapters SET title=?1 WHERE id=?2", trimmed(*title), id);
      if (summary) db.run("UPDATE chapters SET summary=?1 WHERE id=?2", *summary, id);
      db.run("UPDATE chapters SET updateTime=?1 WHERE id=?2", now, id);
      touchBook(db, bookId, now);
      return chapterNodeById(db, id);
    });
  });

  r.post("/writing/chapter/chapterDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择章节");
    app.db.write([&](Conn& db) {
      for (auto id : ids) requireChapter(db, c.userId, id);
      auto now = nowText();
      for (auto id : ids) {
        auto bookId = requireChapter(db, c.userId, id);
        db.run("UPDATE chapters SET deleted=1, updateTime=?1 WHERE id=?2", now, id);
        touchBook(db, bookId, now);
      }
    });
    return nullptr;
  });

  r.post("/writing/chapter/chapterSort", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto volumeId = field::id(b, "volumeId");
    auto ids = field::ids(b, "chapterIds");
    app.db.write([&](Conn& db) {
      auto bookId = requireVolume(db, c.userId, volumeId);
      std::set<std::int64_t> seen;
      for (auto id : ids) {
        if (requireChapter(db, c.userId, id) != bookId) notFound("章节不存在");
        if (!seen.insert(id).second) badRequest("章节顺序中有重复");
      }
      std::int64_t n = 0;
      for (auto id : ids) db.run("UPDATE chapters SET volumeId=?1, sortNo=?2 WHERE id=?3", volumeId, ++n, id);
      auto rest = db.prepare("SELECT id FROM chapters WHERE volumeId=?1 AND deleted=0 ORDER BY sortNo, id");
      rest.bindAll(volumeId);
      std::vector<std::int64_t> others;
      while (rest.step())
        if (!seen.count(rest.i64(0))) others.push_back(rest.i64(0));
      for (auto id : others) db.run("UPDATE chapters SET sortNo=?1 WHERE id=?2", ++n, id);
      touchBook(db, bookId, nowText());
    });
    return nullptr;
  });

  r.get("/writing/chapter/chapterDetail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) -> json {
      requireChapter(db, c.userId, id);
      auto st = db.prepare(
          "SELECT id, bookId, volumeId, title, summary, textContent, contentJson, contentVersion, wordCount, "
          "createTime, updateTime, sortNo FROM chapters WHERE id=?1");
      st.bindAll(id);
      st.step();
      return {{"id", st.i64(0)},          {"bookId", st.i64(1)},         {"volumeId", st.i64(2)},
              {"title", st.str(3)},       {"summary", st.str(4)},        {"textContent", st.str(5)},
              {"contentJson", storedJson(st.str(6))}, {"contentVersion", st.i64(7)},
              {"wordCount", st.i64(8)},   {"createTime", st.str(9)},     {"updateTime", st.str(10)},
              {"sortNo", st.i64(11)}};
    });
  });

  r.post("/writing/chapter/chapterSaveContent", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    if (!b.contains("expectedVersion") || b["expectedVersion"].is_null()) badRequest("缺少参数 expectedVersion");
    auto expected = field::id(b, "expectedVersion");
    auto title = optText(b, "title", 200, "章节名称");
    // The text is read in place from the parsed body: a chapter may be megabytes.
    static const std::string kEmpty;
    const std::string* textRef = field::optStrRef(b, "textContent", 64u << 20);
    const std::string& text = textRef ? *textRef : kEmpty;
    auto doc = contentJsonText(b);
    bool postProcess = field::optBool(b, "runPostProcess").value_or(false);
    auto source = field::optStr(b, "historySource", 40).value_or("");
    auto words = wordCount(text);
    return app.db.write([&](Conn& db) -> json {
      auto bookId = requireChapter(db, c.userId, id);
      auto st = db.prepare(
          "SELECT contentVersion, title, textContent, contentJson, wordCount, updateTime FROM chapters WHERE id=?1");
      st.bindAll(id);
      st.step();
      auto current = st.i64(0);
      if (expected != current) {
        json remote = {{"title", st.str(1)},
                       {"textContent", st.str(2)},
                       {"contentJson", storedJson(st.str(3))},
                       {"wordCount", st.i64(4)},
                       {"updateTime", st.str(5)}};
        throw ApiError{409, 409, "版本冲突：章节已在其他设备更新，当前版本为 " + std::to_string(current),
                       {{"remote", remote}, {"currentVersion", current}}};
      }
      std::string newTitle = title ? trimmed(*title) : st.str(1);
      auto now = nowText();
      auto version = current + 1;
      db.run(
          "UPDATE chapters SET title=?1, textContent=?2, contentJson=?3, wordCount=?4, contentVersion=?5, "
          "updateTime=?6 WHERE id=?7",
          newTitle, TextRef{text}, doc, words, version, now, id);
      addHistory(db, c.userId, bookId, id, version, newTitle, text, doc, words, postProcess ? 1 : 0, source,
                 historyRemark(source), now);
      touchBook(db, bookId, now);
      return {{"id", id}, {"contentVersion", version}, {"wordCount", words}, {"updateTime", now}};
    });
  });

  // The versions of a chapter, newest first, a page at a time, with an excerpt each; a version's
  // text comes with chapterHistoryDetail when it is opened (a chapter's history may hold
  // thousands of saves of megabytes each).
  r.get("/writing/chapter/chapterHistoryList", Auth::Required, [&app](Ctx& c) -> json {
    auto chapterId = field::queryId(c, "chapterId");
    auto p = field::queryPaging(c, 50, 100);
    return app.db.read([&](Conn& db) {
      requireChapter(db, c.userId, chapterId);
      auto st = db.prepare(
          "SELECT id, chapterId, contentVersion, versionName, title, substr(textContent, 1, 120), wordCount, type, "
          "remark, createTime, source FROM chapterHistory WHERE chapterId=?1 AND userId=?2 ORDER BY id DESC "
          "LIMIT ?3 OFFSET ?4");
      st.bindAll(chapterId, c.userId, p.size, p.offset());
      json list = json::array();
      while (st.step()) {
        list.push_back({{"id", st.i64(0)},          {"chapterId", st.i64(1)}, {"contentVersion", st.i64(2)},
                        {"versionName", st.str(3)}, {"title", st.str(4)},     {"wordCount", st.i64(6)},
                        {"type", st.i64(7)},        {"remark", st.str(8)},    {"createTime", st.str(9)},
                        {"source", st.str(10)},     {"preview", preview(st.str(5))}});
      }
      return list;
    });
  });

  r.get("/writing/chapter/chapterHistoryDetail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) -> json {
      auto st = db.prepare(
          "SELECT id, chapterId, contentVersion, versionName, title, textContent, wordCount, type, remark, "
          "createTime, source, contentJson FROM chapterHistory WHERE id=?1 AND userId=?2");
      st.bindAll(id, c.userId);
      if (!st.step()) notFound("历史版本不存在");
      requireChapter(db, c.userId, st.i64(1));
      return {{"id", st.i64(0)},          {"chapterId", st.i64(1)}, {"contentVersion", st.i64(2)},
              {"versionName", st.str(3)}, {"title", st.str(4)},     {"textContent", st.str(5)},
              {"wordCount", st.i64(6)},   {"type", st.i64(7)},      {"remark", st.str(8)},
              {"createTime", st.str(9)},  {"source", st.str(10)},   {"contentJson", storedJson(st.str(11))}};
    });
  });

  r.post("/writing/chapter/chapterHistoryRestore", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    return app.db.write([&](Conn& db) -> json {
      auto st = db.prepare(
          "SELECT chapterId, title, textContent, contentJson, wordCount, contentVersion FROM chapterHistory "
          "WHERE id=?1 AND userId=?2");
      st.bindAll(id, c.userId);
      if (!st.step()) notFound("历史版本不存在");
      auto chapterId = st.i64(0);
      auto bookId = requireChapter(db, c.userId, chapterId);
      std::string title = st.str(1), text = st.str(2);
      std::optional<std::string> doc;
      if (!st.isNull(3)) doc = st.str(3);
      auto words = st.i64(4);
      auto from = st.i64(5);
      auto current = db.scalar("SELECT contentVersion FROM chapters WHERE id=?1", chapterId).value_or(0);
      auto version = current + 1;
      auto now = nowText();
      db.run(
          "UPDATE chapters SET title=?1, textContent=?2, contentJson=?3, wordCount=?4, contentVersion=?5, "
          "updateTime=?6 WHERE id=?7",
          title, text, doc, words, version, now, chapterId);
      addHistory(db, c.userId, bookId, chapterId, version, title, text, doc, words, 1, "restore",
                 "恢复自 v" + std::to_string(from), now);
      touchBook(db, bookId, now);
      return {{"chapterId", chapterId}, {"contentVersion", version}, {"wordCount", words}, {"updateTime", now}};
    });
  });
}

}  // namespace mz::svc
