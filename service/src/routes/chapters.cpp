// Volumes, chapters, chapter content with version checks, chapter history and the sync ping.
// Requests are checked here; the chapter store (store/chapters, store/history) reads and writes.
#include <unordered_set>

#include "core/json_member.hpp"
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/chapters.hpp"
#include "store/history.hpp"
#include "store/recycle.hpp"

namespace mz::svc {

namespace {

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

// The same from the member's text as it stands in the body (splitBody): a document is kept as
// the text it arrived in, which the body's reader has checked, without building and serialising
// it again.
std::optional<std::string> contentJsonText(std::optional<std::string_view> raw) {
  if (!raw || raw->empty() || *raw == "null") return std::nullopt;
  if (raw->front() == '{' || raw->front() == '[') return std::string(*raw);
  if (raw->front() != '"') badRequest("contentJson 格式不正确");
  return contentJsonText(json{{"contentJson", json::parse(*raw, nullptr, false)}});
}

// The fields every chapter save names beside its text and document: the chapter, the version it
// was based on, and an optional new title (trimmed).
void readSaveFields(const json& b, store::ContentSave& s) {
  s.chapterId = field::id(b, "id");
  if (!b.contains("expectedVersion") || b["expectedVersion"].is_null()) badRequest("缺少参数 expectedVersion");
  s.expectedVersion = field::id(b, "expectedVersion");
  s.title = optText(b, "title", 200, "章节名称");
  if (s.title) s.title = trimmed(*s.title);
}

// Which client saved: a digest of its sign-in token (saves from one client join one history
// version for a few minutes; another device of the same author keeps its own).
std::string clientKey(const Ctx& c) {
  auto it = c.headers.find("authorization");
  if (it == c.headers.end()) return "";
  return tokenDigest(it->second).substr(0, 16);
}

}  // namespace

void registerChapterRoutes(App& app) {
  auto& r = app.router;

  // Answered on the socket thread: it is what clients use to tell whether the service is there.
  r.get(
      "/writing/sync/ping", Auth::Optional, [](Ctx&) -> json { return {{"ok", true}, {"time", nowText()}}; },
      Lane::Now);

  // --- volumes ---
  r.get("/writing/volume/volumeTree", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) { return store::volumeTree(db, c.userId, bookId); });
  });

  r.post("/writing/volume/volumeAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto title = trimmed(optText(b, "title", 100, "分卷名称").value_or(""));
    auto summary = optText(b, "summary", 2000, "分卷简介").value_or("");
    return app.db.writeCommitted([&](Conn& db) { return store::addVolume(db, c.userId, bookId, title, summary); });
  });

  r.post("/writing/volume/volumeUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto title = optText(b, "title", 100, "分卷名称");
    if (title) title = trimmed(*title);
    auto summary = optText(b, "summary", 2000, "分卷简介");
    auto plan = optPlan(b, "planMeta");
    return app.db.writeCommitted([&](Conn& db) { return store::updateVolume(db, c.userId, id, title, summary, plan); });
  });

  r.post("/writing/volume/volumeDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择分卷");
    app.db.writeCommitted([&](Conn& db) { store::deleteVolumes(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/volume/volumeSort", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto ids = field::ids(b, "volumeIds");
    app.db.writeCommitted([&](Conn& db) { store::sortVolumes(db, c.userId, bookId, ids); });
    return nullptr;
  });

  // --- chapters ---
  r.post("/writing/chapter/chapterAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto title = trimmed(optText(b, "title", 200, "章节名称").value_or(""));
    auto volumeId = field::optId(b, "volumeId");
    auto summary = optText(b, "summary", 2000, "章节梗概").value_or("");
    return app.db.writeCommitted([&](Conn& db) { return store::addChapter(db, c.userId, bookId, volumeId, title, summary); });
  });

  r.post("/writing/chapter/chapterUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto title = optText(b, "title", 200, "章节名称");
    if (title) title = trimmed(*title);
    auto summary = optText(b, "summary", 2000, "章节梗概");
    auto volumeId = field::optId(b, "volumeId");
    auto plan = optPlan(b, "planMeta");
    return app.db.writeCommitted(
        [&](Conn& db) { return store::updateChapter(db, c.userId, id, title, summary, volumeId, plan); });
  });

  r.post("/writing/chapter/chapterDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择章节");
    app.db.writeCommitted([&](Conn& db) { store::deleteChapters(db, c.userId, ids); });
    return nullptr;
  });

  // --- the book's recycle bin for volumes and chapters ---
  r.get("/writing/chapter/chapterRecycleList", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) { return store::recycleList(db, c.userId, bookId); });
  });

  r.post("/writing/volume/volumeRestore", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择分卷");
    app.db.writeCommitted([&](Conn& db) { store::restoreVolumes(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/volume/volumeHardDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择分卷");
    app.db.writeCommitted([&](Conn& db) { store::purgeVolumes(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/chapter/chapterRestore", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择章节");
    app.db.writeCommitted([&](Conn& db) { store::restoreChapters(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/chapter/chapterHardDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择章节");
    app.db.writeCommitted([&](Conn& db) { store::purgeChapters(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/chapter/chapterSort", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto volumeId = field::id(b, "volumeId");
    auto ids = field::ids(b, "chapterIds");
    app.db.writeCommitted([&](Conn& db) { store::sortChapters(db, c.userId, volumeId, ids); });
    return nullptr;
  });

  r.get("/writing/chapter/chapterDetail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) { return store::chapterDetail(db, c.userId, id); });
  });

  r.post("/writing/chapter/chapterSaveContent", Auth::Required, [&app](Ctx& c) -> json {
    // The text and the document are taken where they stand in the body (a chapter and its
    // document may be megabytes): the body is checked in one pass, and the text is copied once.
    const auto body = splitBody(c.rawBody, {"textContent", "contentJson"});
    const auto& b = body.rest;
    store::ContentSave s;
    s.userId = c.userId;
    readSaveFields(b, s);
    std::string text;
    if (auto raw = body.find("textContent"); raw && *raw != "null") {
      if (raw->front() != '"') badRequest("参数 textContent 必须是文本");
      text = textOfLiteral(raw->substr(1, raw->size() - 2));
      if (text.size() > (64u << 20)) badRequest("参数 textContent 过长");
    }
    s.text = text;
    s.doc = contentJsonText(body.find("contentJson"));
    s.explicitSave = field::optBool(b, "runPostProcess").value_or(false);
    s.source = field::optStr(b, "historySource", 40).value_or("");
    s.clientKey = clientKey(c);
    s.words = wordCount(s.text);
    return app.db.writeCommitted([&](Conn& db) { return store::saveContent(db, s); });
  }, Lane::Save);

  // The versions of a chapter, newest first, a page at a time, with an excerpt each; a version's
  // text comes with chapterHistoryDetail when it is opened.
  r.get("/writing/chapter/chapterHistoryList", Auth::Required, [&app](Ctx& c) -> json {
    auto chapterId = field::queryId(c, "chapterId");
    auto p = field::queryPaging(c, 50, 100);
    return app.db.read([&](Conn& db) {
      store::requireChapter(db, c.userId, chapterId);
      return store::historyPage(db, c.userId, chapterId, p.size, p.offset());
    });
  });

  r.get("/writing/chapter/chapterHistoryDetail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) -> json {
      auto v = store::historyVersion(db, c.userId, id);
      if (!v) notFound("历史版本不存在");
      store::requireChapter(db, c.userId, (*v)["chapterId"].get<std::int64_t>());
      return *v;
    });
  });

  r.post("/writing/chapter/chapterHistoryRestore", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    auto key = clientKey(c);
    return app.db.writeCommitted([&](Conn& db) { return store::restoreVersion(db, c.userId, id, key); });
  });

  // The contents of many chapters in one call (the outbox flush). Every item is checked like a
  // single save before anything is written: one malformed item refuses the whole call. Each item
  // is then decided alone (a stale version or a missing chapter refuses that item and changes
  // nothing of it) and answered in the item's own envelope, in the order sent; the accepted ones
  // share one transaction and one sync, and none is answered before it is on disk.
  r.post("/writing/chapter/chapterSaveContents", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto items = b.find("items");
    if (items == b.end() || !items->is_array() || items->empty()) badRequest("items 必须是非空数组");
    if (items->size() > store::kMaxBatchSaves)
      badRequest("一次最多保存 " + std::to_string(store::kMaxBatchSaves) + " 个章节");
    const auto key = clientKey(c);
    std::vector<store::ContentSave> saves(items->size());
    std::unordered_set<std::int64_t> seen;
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto& item = (*items)[i];
      auto& s = saves[i];
      try {
        if (!item.is_object()) badRequest("必须是对象");
        s.userId = c.userId;
        readSaveFields(item, s);
        const std::string* textRef = field::optStrRef(item, "textContent", 64u << 20);
        if (textRef) s.text = *textRef;
        s.doc = contentJsonText(item);
        s.explicitSave = field::optBool(item, "runPostProcess").value_or(false);
        s.source = field::optStr(item, "historySource", 40).value_or("");
        s.clientKey = key;
        // Two saves of one chapter in one call would be decided against each other's version.
        if (!seen.insert(s.chapterId).second) badRequest("章节 " + std::to_string(s.chapterId) + " 出现了不止一次");
      } catch (ApiError& e) {
        e.msg = "items[" + std::to_string(i) + "]: " + e.msg;
        throw;
      }
      s.words = wordCount(s.text);
    }
    return app.db.writeCommitted([&](Conn& db) { return json{{"results", store::saveContents(db, saves)}}; });
  }, Lane::Save);
}

}  // namespace mz::svc
