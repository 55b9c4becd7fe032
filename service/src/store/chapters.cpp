/*
 * Keeps one author's volumes and chapters of a book: listing them as a tree, adding, editing,
 * ordering, soft deletion, and saving or restoring chapter content. Each public function first
 * runs an ownership check (requireBook, requireVolume or requireChapter), which turns a missing,
 * deleted or other author's row into a 404 and gives the book id; writes then end with touchBook.
 * Chapter rows become JSON through chapterNode, whose column indexes follow kChapterNodeColumns. A
 * content save checks the expected version, calls beginHistory before the content UPDATE and
 * finishHistory after it, and answers any refusal with a 409 that carries the stored copy.
 * Deletion only sets deleted=1, and order is by sortNo, then id.
 */
#include "store/chapters.hpp"

#include <map>
#include <set>

#include "core/util.hpp"
#include "store/history.hpp"

namespace mz::svc::store {

namespace {

// chapterNode reads these by position (volumeId is column 2, planMeta column 10), so this list and
// chapterNode must be changed together.
const char* kChapterNodeColumns =
    "id, bookId, volumeId, title, summary, wordCount, sortNo, createTime, updateTime, contentVersion, planMeta";

// Declared ahead because storedPlan, defined before it, calls it.
json storedJson(const std::string& text);

// A stored plan: an object, or null when there is none (or it cannot be read).
json storedPlan(Stmt& st, int col) {
  // SQL NULL means no plan. A text that does not parse, or parses to something other than an
  // object, also comes back as null, so callers only ever see an object or null.
  if (st.isNull(col)) return nullptr;
  auto j = storedJson(st.str(col));
  return j.is_object() ? j : json(nullptr);
}

// The statement must select kChapterNodeColumns in that order and must already be stepped onto a
// row.
json chapterNode(Stmt& st) {
  return {{"id", st.i64(0)},          {"bookId", st.i64(1)},     {"volumeId", st.i64(2)},
          {"title", st.str(3)},       {"summary", st.str(4)},    {"wordCount", st.i64(5)},
          {"sortNo", st.i64(6)},      {"createTime", st.str(7)}, {"updateTime", st.str(8)},
          {"contentVersion", st.i64(9)}, {"planMeta", storedPlan(st, 10)}};
}

// Reads by id alone, with no author or deleted check: callers run requireChapter or have just
// inserted the row.
json chapterNodeById(Conn& c, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kChapterNodeColumns + " FROM chapters WHERE id=?1");
  st.bindAll(id);
  if (!st.step()) notFound("章节不存在");
  return chapterNode(st);
}

// Like chapterNodeById, this has no ownership check and relies on the caller's.
json volumeById(Conn& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT id, bookId, title, summary, sortNo, createTime, updateTime, planMeta FROM volumes WHERE id=?1");
  st.bindAll(id);
  if (!st.step()) notFound("分卷不存在");
  return {{"id", st.i64(0)},      {"bookId", st.i64(1)}, {"title", st.str(2)},       {"summary", st.str(3)},
          {"sortNo", st.i64(4)},  {"createTime", st.str(5)}, {"updateTime", st.str(6)},
          {"planMeta", storedPlan(st, 7)}};
}

// Empty and unreadable text both become null instead of throwing, so a damaged stored value still
// gives a readable row.
json storedJson(const std::string& text) {
  if (text.empty()) return nullptr;
  auto j = parseJson(text);
  return j.is_discarded() ? json(nullptr) : j;
}

// The remark stored with a history version; any other source gets an empty remark.
std::string historyRemark(const std::string& source) {
  if (source == "conflict") return "冲突处理保存";
  if (source == "local_backup") return "本地副本保存";
  if (source == "restore") return "恢复历史版本";
  if (source == "import") return "导入";
  return "";
}

}  // namespace

// Returns nothing: the call either passes or throws the 404, and a deleted book counts as missing.
void requireBook(Conn& c, std::int64_t userId, std::int64_t bookId) {
  if (!c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2 AND deleted=0", bookId, userId))
    notFound("作品不存在");
}

std::int64_t requireVolume(Conn& c, std::int64_t userId, std::int64_t volumeId) {
  // The join also requires the book to be live, so a volume of a deleted book is missing even when
  // the volume row itself is not deleted.
  auto b = c.scalar(
      "SELECT v.bookId FROM volumes v JOIN books b ON b.id=v.bookId "
      "WHERE v.id=?1 AND v.userId=?2 AND v.deleted=0 AND b.deleted=0",
      volumeId, userId);
  if (!b) notFound("分卷不存在");
  return *b;
}

// Same rule for chapters: the chapter and its book must both be live and the chapter must be the
// user's. The returned book id is what later touchBook calls use.
std::int64_t requireChapter(Conn& c, std::int64_t userId, std::int64_t chapterId) {
  auto b = c.scalar(
      "SELECT ch.bookId FROM chapters ch JOIN books b ON b.id=ch.bookId "
      "WHERE ch.id=?1 AND ch.userId=?2 AND ch.deleted=0 AND b.deleted=0",
      chapterId, userId);
  if (!b) notFound("章节不存在");
  return *b;
}

// Besides marking the book changed, this UPDATE holds the book's row in the open transaction;
// addVolume and addChapter rely on that to take turns.
void touchBook(Conn& c, std::int64_t bookId, const std::string& now) {
  c.run("UPDATE books SET updateTime=?1 WHERE id=?2", now, bookId);
}

// Volumes are read first and their positions recorded in index; chapters are then appended under
// their volume's entry, each list in sortNo, id order.
json volumeTree(Conn& db, std::int64_t userId, std::int64_t bookId) {
  requireBook(db, userId, bookId);
  json tree = json::array();
  std::map<std::int64_t, std::size_t> index;
  auto vs = db.prepare(
      "SELECT id, bookId, title, summary, sortNo, createTime, updateTime, planMeta FROM volumes "
      "WHERE bookId=?1 AND deleted=0 ORDER BY sortNo, id");
  vs.bindAll(bookId);
  while (vs.step()) {
    index[vs.i64(0)] = tree.size();
    tree.push_back({{"id", vs.i64(0)},      {"bookId", vs.i64(1)},   {"title", vs.str(2)},
                    {"summary", vs.str(3)}, {"sortNo", vs.i64(4)},   {"createTime", vs.str(5)},
                    {"updateTime", vs.str(6)}, {"planMeta", storedPlan(vs, 7)}, {"children", json::array()}});
  }
  auto cs = db.prepare(std::string("SELECT ") + kChapterNodeColumns +
                       " FROM chapters WHERE bookId=?1 AND deleted=0 ORDER BY sortNo, id");
  cs.bindAll(bookId);
  while (cs.step()) {
    // A chapter whose volumeId is not a live volume of this book finds no entry and is left out of
    // the tree.
    auto it = index.find(cs.i64(2));
    if (it != index.end()) tree[it->second]["children"].push_back(chapterNode(cs));
  }
  return tree;
}

std::int64_t nextVolumeSortNo(Conn& db, std::int64_t bookId) {
  // With no live volumes, max is NULL and coalesce makes it 0, so the first volume gets 1. Deleted
  // volumes are ignored, so a new volume may get the same number as a deleted one.
  return db.scalar("SELECT coalesce(max(sortNo),0)+1 FROM volumes WHERE bookId=?1 AND deleted=0", bookId).value_or(1);
}

std::int64_t addVolumeRow(Conn& db, std::int64_t userId, std::int64_t bookId, const std::string& title,
                          std::int64_t sortNo, const std::string& now) {
  // createTime and updateTime both take ?5. Nothing here checks ownership or whether the sort
  // number is already taken.
  db.run("INSERT INTO volumes(userId, bookId, title, sortNo, createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?5)",
         userId, bookId, title, sortNo, now);
  return db.lastInsertId();
}

json addVolume(Conn& db, std::int64_t userId, std::int64_t bookId, const std::string& title, const std::string& summary) {
  requireBook(db, userId, bookId);
  auto now = nowText();
  // Touching the book first holds its row: adds to one book take turns, so sort numbers stay unique.
  touchBook(db, bookId, now);
  // Read after the touch, so the max is taken while the book row is held.
  auto next = nextVolumeSortNo(db, bookId);
  db.run(
      "INSERT INTO volumes(userId, bookId, title, summary, sortNo, createTime, updateTime) "
      "VALUES(?1,?2,?3,?4,?5,?6,?6)",
      userId, bookId, title, summary, next, now);
  return volumeById(db, db.lastInsertId());
}

json updateVolume(Conn& db, std::int64_t userId, std::int64_t id, const std::optional<std::string>& title,
                  const std::optional<std::string>& summary, const PlanChange& planMeta) {
  // Each given field is its own UPDATE, and updateTime and the book's time change even when no
  // field was given.
  auto bookId = requireVolume(db, userId, id);
  auto now = nowText();
  if (title) db.run("UPDATE volumes SET title=?1 WHERE id=?2", *title, id);
  if (summary) db.run("UPDATE volumes SET summary=?1 WHERE id=?2", *summary, id);
  // Only an engaged outer optional writes; per the header, an empty inner value clears the stored
  // plan.
  if (planMeta) db.run("UPDATE volumes SET planMeta=?1 WHERE id=?2", *planMeta, id);
  db.run("UPDATE volumes SET updateTime=?1 WHERE id=?2", now, id);
  touchBook(db, bookId, now);
  return volumeById(db, id);
}

void deleteVolumes(Conn& db, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // All ids are checked before any row changes, so a single missing or foreign id throws with
  // nothing altered.
  for (auto id : ids) requireVolume(db, userId, id);
  auto now = nowText();
  for (auto id : ids) {
    // Kept in the database, hidden from the tree, until restored or purged from the recycle bin
    // (store/recycle); the chapters that go with the volume are marked so.
    auto bookId = requireVolume(db, userId, id);
    // Chapters of this volume that were already deleted on their own are marked as not going with
    // it. The next statement then flags only the chapters that are live now as deleted with the
    // volume.
    db.run("UPDATE chapters SET deletedWithVolume=0 WHERE volumeId=?1 AND deleted=1", id);
    db.run("UPDATE chapters SET deleted=1, deletedWithVolume=1, updateTime=?1 WHERE volumeId=?2 AND deleted=0", now,
           id);
    db.run("UPDATE volumes SET deleted=1, updateTime=?1 WHERE id=?2", now, id);
    touchBook(db, bookId, now);
  }
}

void sortVolumes(Conn& db, std::int64_t userId, std::int64_t bookId, const std::vector<std::int64_t>& ids) {
  requireBook(db, userId, bookId);
  std::set<std::int64_t> seen;
  for (auto id : ids) {
    if (requireVolume(db, userId, id) != bookId) notFound("分卷不存在");
    // A repeated id would give one volume two positions, so the list is refused.
    if (!seen.insert(id).second) badRequest("分卷顺序中有重复");
  }
  std::int64_t n = 0;
  // Listed volumes get 1..k in list order. For example, ids {7,3} give 7→1 and 3→2, and an
  // unlisted volume 5 then gets 3.
  for (auto id : ids) db.run("UPDATE volumes SET sortNo=?1 WHERE id=?2", ++n, id);
  // Volumes missing from the list keep their relative order after the listed ones.
  auto rest = db.prepare("SELECT id FROM volumes WHERE bookId=?1 AND deleted=0 ORDER BY sortNo, id");
  rest.bindAll(bookId);
  std::vector<std::int64_t> others;
  while (rest.step())
    if (!seen.count(rest.i64(0))) others.push_back(rest.i64(0));
  for (auto id : others) db.run("UPDATE volumes SET sortNo=?1 WHERE id=?2", ++n, id);
  touchBook(db, bookId, nowText());
}

std::int64_t defaultVolume(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& now) {
  // The last volume by sortNo, with id breaking ties, so a chapter added without a volume lands at
  // the end of the book.
  if (auto v = c.scalar("SELECT id FROM volumes WHERE bookId=?1 AND deleted=0 ORDER BY sortNo DESC, id DESC LIMIT 1",
                        bookId))
    return *v;
  // A book with no live volume gets one at sort number 1.
  return addVolumeRow(c, userId, bookId, "正文", 1, now);
}

std::int64_t nextChapterSortNo(Conn& c, std::int64_t volumeId) {
  // Per volume, with the same NULL-to-0 rule as nextVolumeSortNo; the first chapter of an empty
  // volume gets 1.
  return c.scalar("SELECT coalesce(max(sortNo),0)+1 FROM chapters WHERE volumeId=?1 AND deleted=0", volumeId)
      .value_or(1);
}

std::int64_t insertChapter(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t volumeId,
                           const std::string& title, const std::string& text, const std::string& now,
                           std::optional<std::int64_t> sortNo) {
  // A given sortNo is used as is, without checking it against existing numbers.
  auto next = sortNo ? *sortNo : nextChapterSortNo(c, volumeId);
  auto words = wordCount(text);
  // Empty text starts at version 0 and writes no history. Any text starts at version 1 with an
  // import history entry (type 1) of the same version number.
  int version = text.empty() ? 0 : 1;
  c.run(
      "INSERT INTO chapters(userId, bookId, volumeId, title, textContent, wordCount, contentVersion, sortNo, "
      "createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?9)",
      userId, bookId, volumeId, title, text, words, version, next, now);
  auto id = c.lastInsertId();
  if (version) {
    HistorySave h;
    h.userId = userId;
    h.bookId = bookId;
    h.chapterId = id;
    h.version = version;
    h.title = title;
    h.text = text;
    h.words = words;
    h.type = 1;
    h.source = "import";
    h.remark = "导入";
    h.at = nowSeconds();
    h.now = now;
    recordHistory(c, h);
  }
  return id;
}

json addChapter(Conn& db, std::int64_t userId, std::int64_t bookId, std::optional<std::int64_t> volumeId,
                const std::string& title, const std::string& summary) {
  requireBook(db, userId, bookId);
  auto now = nowText();
  // Held book row: adds to one book take turns (one default volume, unique sort numbers).
  touchBook(db, bookId, now);
  std::int64_t vol;
  if (volumeId) {
    // A volume from another of the author's books counts as missing.
    if (requireVolume(db, userId, *volumeId) != bookId) notFound("分卷不存在");
    vol = *volumeId;
  } else {
    vol = defaultVolume(db, userId, bookId, now);
  }
  // Created empty, so at version 0 with no history. The summary needs a second UPDATE because
  // insertChapter does not take one.
  auto id = insertChapter(db, userId, bookId, vol, title, "", now, std::nullopt);
  if (!summary.empty()) db.run("UPDATE chapters SET summary=?1 WHERE id=?2", summary, id);
  return chapterNodeById(db, id);
}

json updateChapter(Conn& db, std::int64_t userId, std::int64_t id, const std::optional<std::string>& title,
                   const std::optional<std::string>& summary, std::optional<std::int64_t> volumeId,
                   const PlanChange& planMeta) {
  auto bookId = requireChapter(db, userId, id);
  auto now = nowText();
  if (volumeId) {
    if (requireVolume(db, userId, *volumeId) != bookId) notFound("分卷不存在");
    // Moving to another volume puts the chapter after that volume's last chapter; naming its
    // current volume keeps its place.
    auto current = db.scalar("SELECT volumeId FROM chapters WHERE id=?1", id).value_or(0);
    if (current != *volumeId)
      db.run("UPDATE chapters SET volumeId=?1, sortNo=?2 WHERE id=?3", *volumeId, nextChapterSortNo(db, *volumeId), id);
  }
  if (title) db.run("UPDATE chapters SET title=?1 WHERE id=?2", *title, id);
  if (summary) db.run("UPDATE chapters SET summary=?1 WHERE id=?2", *summary, id);
  if (planMeta) db.run("UPDATE chapters SET planMeta=?1 WHERE id=?2", *planMeta, id);
  db.run("UPDATE chapters SET updateTime=?1 WHERE id=?2", now, id);
  touchBook(db, bookId, now);
  return chapterNodeById(db, id);
}

void deleteChapters(Conn& db, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // As in deleteVolumes, every id is checked first. Here deletedWithVolume is left as it is.
  for (auto id : ids) requireChapter(db, userId, id);
  auto now = nowText();
  for (auto id : ids) {
    auto bookId = requireChapter(db, userId, id);
    db.run("UPDATE chapters SET deleted=1, updateTime=?1 WHERE id=?2", now, id);
    touchBook(db, bookId, now);
  }
}

void sortChapters(Conn& db, std::int64_t userId, std::int64_t volumeId, const std::vector<std::int64_t>& ids) {
  auto bookId = requireVolume(db, userId, volumeId);
  std::set<std::int64_t> seen;
  for (auto id : ids) {
    if (requireChapter(db, userId, id) != bookId) notFound("章节不存在");
    if (!seen.insert(id).second) badRequest("章节顺序中有重复");
  }
  std::int64_t n = 0;
  // Any chapter of the same book passes the check, so sorting also moves listed chapters into this
  // volume. For example, ids {12,9}, with 12 taken from another volume, give 12→1 and 9→2 here.
  for (auto id : ids) db.run("UPDATE chapters SET volumeId=?1, sortNo=?2 WHERE id=?3", volumeId, ++n, id);
  // Read after the moves, so the listed chapters appear but are skipped through seen; the rest
  // follow from k+1 in their old order.
  auto rest = db.prepare("SELECT id FROM chapters WHERE volumeId=?1 AND deleted=0 ORDER BY sortNo, id");
  rest.bindAll(volumeId);
  std::vector<std::int64_t> others;
  while (rest.step())
    if (!seen.count(rest.i64(0))) others.push_back(rest.i64(0));
  for (auto id : others) db.run("UPDATE chapters SET sortNo=?1 WHERE id=?2", ++n, id);
  touchBook(db, bookId, nowText());
}

json chapterDetail(Conn& db, std::int64_t userId, std::int64_t id) {
  // Only the ownership check guards the read below, which goes by id.
  requireChapter(db, userId, id);
  auto st = db.prepare(
      "SELECT id, bookId, volumeId, title, summary, textContent, contentJson, contentVersion, wordCount, "
      "createTime, updateTime, sortNo, planMeta FROM chapters WHERE id=?1");
  st.bindAll(id);
  st.step();
  return {{"id", st.i64(0)},          {"bookId", st.i64(1)},         {"volumeId", st.i64(2)},
          {"title", st.str(3)},       {"summary", st.str(4)},        {"textContent", st.str(5)},
          {"contentJson", storedJson(st.str(6))}, {"contentVersion", st.i64(7)},
          {"wordCount", st.i64(8)},   {"createTime", st.str(9)},     {"updateTime", st.str(10)},
          {"sortNo", st.i64(11)},     {"planMeta", storedPlan(st, 12)}};
}

namespace {

// Never returns. It reads the stored copy and throws a 409 whose data holds remote and
// currentVersion, so the client can compare versions; saveContents passes that data on unchanged.
[[noreturn]] void conflict(Conn& db, std::int64_t id) {
  auto st = db.prepare("SELECT contentVersion, title, textContent, contentJson, wordCount, updateTime FROM chapters WHERE id=?1");
  st.bindAll(id);
  st.step();
  auto current = st.i64(0);
  json remote = {{"title", st.str(1)},
                 {"textContent", st.str(2)},
                 {"contentJson", storedJson(st.str(3))},
                 {"wordCount", st.i64(4)},
                 {"updateTime", st.str(5)}};
  throw ApiError{409, 409, "版本冲突：章节已在其他设备更新，当前版本为 " + std::to_string(current),
                 {{"remote", remote}, {"currentVersion", current}}};
}

}  // namespace

json saveContent(Conn& db, const ContentSave& s) {
  // One read checks the chapter is the author's and live, and gives its version and title: the
  // old text is not needed unless the save is refused.
  auto st = db.prepare(
      "SELECT ch.bookId, ch.contentVersion, ch.title FROM chapters ch JOIN books b ON b.id=ch.bookId "
      "WHERE ch.id=?1 AND ch.userId=?2 AND ch.deleted=0 AND b.deleted=0");
  st.bindAll(s.chapterId, s.userId);
  if (!st.step()) notFound("章节不存在");
  const auto bookId = st.i64(0);
  auto current = st.i64(1);
  // For example, expected 4 with stored 5 gives a 409 reporting version 5, and nothing is written.
  if (s.expectedVersion != current) conflict(db, s.chapterId);
  std::string newTitle = s.title ? *s.title : st.str(2);
  auto now = nowText();
  auto version = current + 1;
  HistorySave h;
  h.userId = s.userId;
  h.bookId = bookId;
  h.chapterId = s.chapterId;
  h.version = version;
  h.title = newTitle;
  h.text = s.text;
  h.doc = &s.doc;
  h.words = s.words;
  // An explicit save is recorded as type 1, any other as type 0.
  h.type = s.explicitSave ? 1 : 0;
  h.source = s.source;
  h.remark = historyRemark(s.source);
  h.clientKey = s.clientKey;
  // 0 means the time of this call.
  h.at = s.at ? s.at : nowSeconds();
  h.now = now;
  // Read before the content write: whether this save joins the newest version, and when it starts
  // a new one, the newest one's own text (still the chapter's content until the write).
  auto step = beginHistory(db, h);
  // When beginHistory reports movedOn, the save is refused as a conflict before the content is
  // changed.
  if (step.movedOn) conflict(db, s.chapterId);
  // The version check is part of the write, so it stays exact when another process (another
  // instance on the same database) saved in between.
  db.run(
      "UPDATE chapters SET title=?1, textContent=?2, contentJson=?3, wordCount=?4, contentVersion=?5, "
      "updateTime=?6 WHERE id=?7 AND contentVersion=?8",
      newTitle, TextRef{s.text}, s.doc, s.words, version, now, s.chapterId, current);
  // Zero changed rows means another writer raised the version after the first read, so the same
  // 409 is thrown.
  if (db.changes() != 1) conflict(db, s.chapterId);
  // Given the step that beginHistory returned, and run only once the content write has succeeded.
  finishHistory(db, h, step);
  touchBook(db, bookId, now);
  return {{"id", s.chapterId}, {"contentVersion", version}, {"wordCount", s.words}, {"updateTime", now}};
}

json restoreVersion(Conn& db, std::int64_t userId, std::int64_t historyId, const std::string& clientKey) {
  // An unknown history id is a 404, and the chapter it belongs to must still be live and the
  // author's.
  auto v = versionContent(db, userId, historyId);
  if (!v) notFound("历史版本不存在");
  auto bookId = requireChapter(db, userId, v->chapterId);
  auto now = nowText();
  // Holds the chapter's row first (a save at the same moment waits, then meets the new version),
  // so that the newest version's text is taken from the content this restore replaces.
  db.run("UPDATE chapters SET contentVersion=contentVersion WHERE id=?1", v->chapterId);
  // The held version plus one: a chapter at 7 that restores v3 becomes version 8 with the remark
  // naming v3.
  auto version = db.scalar("SELECT contentVersion FROM chapters WHERE id=?1", v->chapterId).value_or(0) + 1;
  HistorySave h;
  h.userId = userId;
  h.bookId = bookId;
  h.chapterId = v->chapterId;
  h.version = version;
  h.title = v->title;
  h.text = v->text;
  h.doc = &v->doc;
  h.words = v->words;
  h.type = 1;
  h.source = "restore";
  h.remark = "恢复自 v" + std::to_string(v->version);
  h.clientKey = clientKey;
  h.at = nowSeconds();
  h.now = now;
  auto step = beginHistory(db, h);
  // The UPDATE has no version condition; the hold taken above keeps the version read at 493
  // current.
  db.run(
      "UPDATE chapters SET title=?1, textContent=?2, contentJson=?3, wordCount=?4, contentVersion=?5, "
      "updateTime=?6 WHERE id=?7",
      v->title, v->text, v->doc, v->words, version, now, v->chapterId);
  finishHistory(db, h, step);
  touchBook(db, bookId, now);
  return {{"chapterId", v->chapterId}, {"contentVersion", version}, {"wordCount", v->words}, {"updateTime", now}};
}

json saveContents(Conn& db, const std::vector<ContentSave>& saves) {
  json results = json::array();
  for (const auto& s : saves) {
    // Each save gets its own savepoint, reusing one name: success releases it, while an ApiError
    // rolls back only that save's writes and then releases it, so the next iteration can open it
    // again.
    db.exec("SAVEPOINT batch_save");
    try {
      auto data = saveContent(db, s);
      db.exec("RELEASE batch_save");
      results.push_back({{"id", s.chapterId}, {"code", 200}, {"msg", "success"}, {"data", std::move(data)}});
    } catch (const ApiError& e) {
      db.exec("ROLLBACK TO batch_save");
      db.exec("RELEASE batch_save");
      // For a 409, e.data holds the remote copy and currentVersion set by conflict.
      results.push_back({{"id", s.chapterId}, {"code", e.code}, {"msg", e.msg}, {"data", e.data}});
    }
  }
  return results;
}

}  // namespace mz::svc::store
