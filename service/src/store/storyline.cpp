/*
 * Reads and writes a book's storylines, canvas nodes, node relations, timeline events and passage
 * bindings, with every query scoped by the author's id. Helpers in the anonymous namespace build
 * SQL from fixed column lists and table names. They turn result rows into JSON and check that a
 * referenced row belongs to the author and the book before any write. Public adds and updates
 * first check the book or the row, count against the per-book limit where there is one, write, and
 * then read the stored row back through one(). Deletes first resolve the book of every id, then
 * clear relations, bindings and id-list mentions before removing the row itself.
 */
#include "store/storyline.hpp"

#include <set>
#include <tuple>

#include "store/chapters.hpp"

namespace mz::svc::store::storyline {

namespace {

// nodeJson reads these columns by index, so payload must stay at 17 and the two times at 18 and
// 19; addNode and updateNode pass this same list to one().
constexpr const char* kNodeColumns =
    "id, bookId, storylineId, title, nodeType, status, summary, location, chapterIds, characterIds, settingIds, "
    "predecessorNodeIds, successorNodeIds, tags, positionX, positionY, sortNo, payload, createTime, updateTime";
// eventJson reads these columns by index; storylineId and chapterId, at 7 and 8, may be NULL.
constexpr const char* kEventColumns =
    "id, bookId, title, lineType, timeLabel, timePoint, timeOrder, storylineId, chapterId, location, summary, cause, "
    "effect, conflictLevel, characterIds, settingIds, relatedEventIds, note, createTime, updateTime";
// bindingJson reads these columns by index; chapterId and the two reference ids may be NULL.
constexpr const char* kBindingColumns =
    "id, bookId, chapterId, anchorStart, anchorEnd, anchorText, anchorLabel, storylineNodeId, timelineEventId, "
    "createTime";

// Dispatches on the alternative Param holds, so each kind of value goes through its own Stmt::bind
// overload; insert and update use it for the caller's columns.
void bindParam(Stmt& st, int idx, const Param& p) {
  std::visit([&](const auto& v) { st.bind(idx, v); }, p);
}

// A nullable id goes out as a decimal string or JSON null: 42 becomes "42", and NULL becomes null.
json idText(Stmt& st, int col) { return st.isNull(col) ? json(nullptr) : json(std::to_string(st.i64(col))); }
// Same null handling as idText, but the value stays a number; used for anchor offsets.
json optInt(Stmt& st, int col) { return st.isNull(col) ? json(nullptr) : json(st.i64(col)); }

// Id-list columns hold JSON array text; anything parseJson does not return as an array reads as
// [], so one bad column never fails the row.
json idList(const std::string& text) {
  auto j = parseJson(text);
  return j.is_array() ? j : json::array();
}

// Indexes follow the SELECT lists in overview and addStoryline.
json storylineJson(Stmt& st) {
  return {{"id", st.i64(0)},       {"bookId", st.i64(1)},     {"title", st.str(2)},
          {"lineType", st.str(3)}, {"status", st.str(4)},     {"importance", st.i64(5)},
          {"summary", st.str(6)},  {"createTime", st.str(7)}, {"updateTime", st.str(8)}};
}

json nodeJson(Stmt& st) {
  auto payload = st.str(17);
  // An empty payload becomes null without being parsed.
  json p = payload.empty() ? json(nullptr) : parseJson(payload);
  // A payload that fails to parse, giving a discarded result, is sent as null instead of breaking
  // the reply.
  if (p.is_discarded()) p = nullptr;
  // The node's own id stays a number, while storylineId goes out as a decimal string.
  return {{"id", st.i64(0)},
          {"bookId", st.i64(1)},
          {"storylineId", std::to_string(st.i64(2))},
          {"title", st.str(3)},
          {"nodeType", st.str(4)},
          {"status", st.str(5)},
          {"summary", st.str(6)},
          {"location", st.str(7)},
          {"chapterIds", idList(st.str(8))},
          {"characterIds", idList(st.str(9))},
          {"settingIds", idList(st.str(10))},
          {"predecessorNodeIds", idList(st.str(11))},
          {"successorNodeIds", idList(st.str(12))},
          {"tags", idList(st.str(13))},
          {"positionX", st.i64(14)},
          {"positionY", st.i64(15)},
          {"sortNo", st.i64(16)},
          {"payload", std::move(p)},
          {"createTime", st.str(18)},
          {"updateTime", st.str(19)}};
}

json eventJson(Stmt& st) {
  return {{"id", st.i64(0)},
          {"bookId", st.i64(1)},
          {"title", st.str(2)},
          {"lineType", st.str(3)},
          {"timeLabel", st.str(4)},
          {"timePoint", st.str(5)},
          {"timeOrder", st.i64(6)},
          {"storylineId", idText(st, 7)},
          {"chapterId", idText(st, 8)},
          {"location", st.str(9)},
          {"summary", st.str(10)},
          {"cause", st.str(11)},
          {"effect", st.str(12)},
          {"conflictLevel", st.i64(13)},
          {"characterIds", idList(st.str(14))},
          {"settingIds", idList(st.str(15))},
          {"relatedEventIds", idList(st.str(16))},
          {"note", st.str(17)},
          {"createTime", st.str(18)},
          {"updateTime", st.str(19)}};
}

// Anchor offsets stay numbers or null; chapter, node and event ids go out as strings or null.
json bindingJson(Stmt& st) {
  return {{"id", st.i64(0)},
          {"bookId", st.i64(1)},
          {"chapterId", idText(st, 2)},
          {"anchorStart", optInt(st, 3)},
          {"anchorEnd", optInt(st, 4)},
          {"anchorText", st.str(5)},
          {"anchorLabel", st.str(6)},
          {"storylineNodeId", idText(st, 7)},
          {"timelineEventId", idText(st, 8)},
          {"createTime", st.str(9)}};
}

// Both ends go out as decimal strings, the same form eventJson and bindingJson use for ids.
json relationJson(Stmt& st) {
  return {{"fromNodeId", std::to_string(st.i64(0))},
          {"toNodeId", std::to_string(st.i64(1))},
          {"relationType", st.str(2)},
          {"description", st.str(3)},
          {"strength", st.i64(4)}};
}

// The SQL must use ?1 for bookId and ?2 for userId. Each row goes through fn into a JSON array,
// and a query with no rows gives [].
template <typename RowFn>
json rows(Conn& c, const std::string& sql, std::int64_t bookId, std::int64_t userId, RowFn fn) {
  auto st = c.prepare(sql);
  st.bindAll(bookId, userId);
  json out = json::array();
  while (st.step()) out.push_back(fn(st));
  return out;
}

// Relations come back in insertion order; saveRelations returns this list after replacing the set.
json relations(Conn& c, std::int64_t userId, std::int64_t bookId) {
  return rows(c,
              "SELECT fromNodeId, toNodeId, relationType, description, strength FROM storylineRelations "
              "WHERE bookId=?1 AND userId=?2 ORDER BY id",
              bookId, userId, relationJson);
}

// Reads one row by id with no author check. Every caller passes an id it has just inserted or
// checked with requireRow, and a missing row throws notFound.
json one(Conn& c, const char* columns, const char* table, std::int64_t id, json (*fn)(Stmt&)) {
  auto st = c.prepare(std::string("SELECT ") + columns + " FROM " + table + " WHERE id=?1");
  st.bindAll(id);
  if (!st.step()) notFound("记录不存在");
  return fn(st);
}

// The book of a row of the author's, in a book that is not deleted (404 otherwise).
std::int64_t requireRow(Conn& c, const char* table, std::int64_t userId, std::int64_t id, const char* missing) {
  // One query checks the row's author and that its book is not deleted, so another author's row is
  // answered the same way as a missing one.
  auto b = c.scalar(std::string("SELECT t.bookId FROM ") + table +
                        " t JOIN books b ON b.id=t.bookId WHERE t.id=?1 AND t.userId=?2 AND b.deleted=0",
                    id, userId);
  if (!b) notFound(missing);
  return *b;
}

void requireInBook(Conn& c, const char* table, std::int64_t userId, std::int64_t bookId, std::int64_t id,
                   const char* missing) {
  // Id, book and author must all match at once, so the author's own row in another book is also
  // answered 404 with `missing`.
  if (!c.scalar(std::string("SELECT 1 FROM ") + table + " WHERE id=?1 AND bookId=?2 AND userId=?3", id, bookId,
                userId))
    notFound(missing);
}

void requireChapterInBook(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t chapterId) {
  // requireChapter returns the chapter's book after its own checks; any book other than this one
  // gives the same 404.
  if (requireChapter(c, userId, chapterId) != bookId) notFound("章节不存在");
}

std::int64_t count(Conn& c, const char* table, std::int64_t bookId) {
  // Counts every row of the book whatever its author, because the limits are per book; value_or(0)
  // covers an empty result.
  return c.scalar(std::string("SELECT count(*) FROM ") + table + " WHERE bookId=?1", bookId).value_or(0);
}

std::int64_t insert(Conn& c, const char* table, std::int64_t userId, std::int64_t bookId, const Columns& cols,
                    const std::string& now) {
  // ?1 binds userId, ?2 binds bookId and ?3 binds now, which fills both times; cols take ?4 onward
  // in order. For example, cols {title, summary} give VALUES(?1, ?2, ?3, ?3, ?4, ?5).
  std::string names = "userId, bookId, createTime, updateTime";
  std::string values = "?1, ?2, ?3, ?3";
  int n = 4;
  for (auto& [name, _] : cols) {
    names += ", " + name;
    values += ", ?" + std::to_string(n++);
  }
  auto st = c.prepare(std::string("INSERT INTO ") + table + "(" + names + ") VALUES(" + values + ")");
  st.bind(1, userId).bind(2, bookId).bind(3, now);
  // The counter restarts at 4 so the binding loop walks cols in the same order the name loop
  // numbered them.
  n = 4;
  for (auto& [_, v] : cols) bindParam(st, n++, v);
  st.exec();
  // Returns the new id, which callers read back with one().
  return c.lastInsertId();
}

void update(Conn& c, const char* table, std::int64_t userId, std::int64_t id, const Columns& cols,
            const std::string& now) {
  // now binds ?1, and the columns take ?2 onward; id and userId take the next two numbers. For
  // example, two columns give SET updateTime=?1, a=?2, b=?3 WHERE id=?4 AND userId=?5. With no
  // columns, only updateTime changes.
  std::string q = std::string("UPDATE ") + table + " SET updateTime=?1";
  int n = 2;
  for (auto& [name, _] : cols) q += ", " + name + "=?" + std::to_string(n++);
  q += " WHERE id=?" + std::to_string(n) + " AND userId=?" + std::to_string(n + 1);
  auto st = c.prepare(q);
  st.bind(1, now);
  n = 2;
  for (auto& [_, v] : cols) bindParam(st, n++, v);
  st.bind(n, id);
  st.bind(n + 1, userId);
  // A row that matches nothing is left without error; the update functions have already checked
  // the row with requireRow.
  st.exec();
}

// Takes `id` out of the named id-list columns of the book's rows in `table`.
void dropFromLists(Conn& c, const char* table, std::int64_t bookId, std::int64_t id,
                   std::initializer_list<const char*> columns) {
  const std::string idText = std::to_string(id);
  // The LIKE only narrows the rows, for id 7 to lists containing "7" in quotes. The exact test
  // below removes only string elements equal to idText, so a numeric 7 or "70" is kept.
  const std::string pattern = "%\"" + idText + "\"%";
  for (const char* col : columns) {
    std::vector<std::pair<std::int64_t, std::string>> changed;
    {
      auto st = c.prepare(std::string("SELECT id, ") + col + " FROM " + table + " WHERE bookId=?1 AND " + col +
                          " LIKE ?2");
      st.bindAll(bookId, pattern);
      while (st.step()) {
        auto list = idList(st.str(1));
        json kept = json::array();
        for (auto& e : list)
          if (!(e.is_string() && e.get<std::string>() == idText)) kept.push_back(e);
        // Only rows that actually lost an element are rewritten, with the list re-serialised by
        // dump().
        if (kept.size() != list.size()) changed.emplace_back(st.i64(0), kept.dump());
      }
    }
    for (auto& [rowId, text] : changed)
      c.run(std::string("UPDATE ") + table + " SET " + col + "=?1 WHERE id=?2", text, rowId);
  }
}

}  // namespace

// The book is checked once, and only the queries whose flag is set in parts run. Each list is an
// array, and it is empty when the book has no rows of that kind.
json overview(Conn& c, std::int64_t userId, std::int64_t bookId, const OverviewParts& parts) {
  requireBook(c, userId, bookId);
  json out = json::object();
  if (parts.storylines)
    out["storylines"] = rows(c,
                             "SELECT id, bookId, title, lineType, status, importance, summary, createTime, updateTime "
                             "FROM storylines WHERE bookId=?1 AND userId=?2 ORDER BY id",
                             bookId, userId, storylineJson);
  if (parts.nodes)
    out["nodes"] = rows(c,
                        std::string("SELECT ") + kNodeColumns +
                            " FROM storylineNodes WHERE bookId=?1 AND userId=?2 ORDER BY sortNo, id",
                        bookId, userId, nodeJson);
  if (parts.nodeRelations) out["nodeRelations"] = relations(c, userId, bookId);
  // events() checks the book again before it reads.
  if (parts.timelineEvents) out["timelineEvents"] = events(c, userId, bookId);
  if (parts.bindings)
    out["bindings"] = rows(c,
                           std::string("SELECT ") + kBindingColumns +
                               " FROM plotBindings WHERE bookId=?1 AND userId=?2 ORDER BY id",
                           bookId, userId, bindingJson);
  return out;
}

json events(Conn& c, std::int64_t userId, std::int64_t bookId) {
  requireBook(c, userId, bookId);
  // Events with equal timeOrder keep their creation order through id.
  return rows(c,
              std::string("SELECT ") + kEventColumns +
                  " FROM timelineEvents WHERE bookId=?1 AND userId=?2 ORDER BY timeOrder, id",
              bookId, userId, eventJson);
}

json addStoryline(Conn& c, std::int64_t userId, std::int64_t bookId, const Columns& cols, const std::string& now) {
  requireBook(c, userId, bookId);
  // The count is taken before the insert, so a book holding 199 storylines reaches 200, and one
  // holding 200 is refused.
  if (count(c, "storylines", bookId) >= kMaxStorylines) badRequest("每本作品最多 200 条故事线");
  auto id = insert(c, "storylines", userId, bookId, cols, now);
  return one(c, "id, bookId, title, lineType, status, importance, summary, createTime, updateTime", "storylines", id,
             storylineJson);
}

json addNode(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t storylineId, const Columns& cols,
             const std::string& now) {
  requireBook(c, userId, bookId);
  // The storyline is checked before the count, so a bad storyline is answered 404 even when the
  // book is full.
  requireInBook(c, "storylines", userId, bookId, storylineId, "故事线不存在");
  if (count(c, "storylineNodes", bookId) >= kMaxNodes) badRequest("每本作品最多 5000 个故事节点");
  Columns all = cols;
  // storylineId is appended last, so it binds after the caller's columns.
  all.emplace_back("storylineId", storylineId);
  auto id = insert(c, "storylineNodes", userId, bookId, all, now);
  return one(c, kNodeColumns, "storylineNodes", id, nodeJson);
}

json updateNode(Conn& c, std::int64_t userId, std::int64_t id, std::optional<std::int64_t> storylineId,
                const Columns& cols, const std::string& now) {
  // The node's book comes from its own row, and a new storylineId is checked against that book, so
  // a node cannot move to a storyline of another book.
  auto bookId = requireRow(c, "storylineNodes", userId, id, "故事节点不存在");
  Columns all = cols;
  // With no storylineId, the node keeps its current storyline.
  if (storylineId) {
    requireInBook(c, "storylines", userId, bookId, *storylineId, "故事线不存在");
    all.emplace_back("storylineId", *storylineId);
  }
  update(c, "storylineNodes", userId, id, all, now);
  return one(c, kNodeColumns, "storylineNodes", id, nodeJson);
}

void deleteNodes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> books;
  // Every id is checked before anything is deleted, so one unknown id deletes nothing. books[i]
  // keeps each node's book for dropFromLists.
  for (auto id : ids) books.push_back(requireRow(c, "storylineNodes", userId, id, "故事节点不存在"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto id = ids[i];
    // Relations go whichever end the node is on.
    c.run("DELETE FROM storylineRelations WHERE fromNodeId=?1 OR toNodeId=?1", id);
    // A binding that also ties a passage to an event keeps that half; the rest go.
    c.run("DELETE FROM plotBindings WHERE storylineNodeId=?1 AND (timelineEventId IS NULL OR anchorText='')", id);
    // Bindings that survived the delete above lose only their node reference.
    c.run("UPDATE plotBindings SET storylineNodeId=NULL WHERE storylineNodeId=?1", id);
    // Other nodes of the book lose this id from their predecessor and successor lists before the
    // row itself goes.
    dropFromLists(c, "storylineNodes", books[i], id, {"predecessorNodeIds", "successorNodeIds"});
    c.run("DELETE FROM storylineNodes WHERE id=?1 AND userId=?2", id, userId);
  }
}

void savePositions(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<Position>& positions,
                   const std::string& now) {
  requireBook(c, userId, bookId);
  for (auto& p : positions) {
    // Each position is matched by id, book and author at once.
    c.run("UPDATE storylineNodes SET positionX=?1, positionY=?2, updateTime=?3 WHERE id=?4 AND bookId=?5 AND userId=?6",
          p.x, p.y, now, p.id, bookId, userId);
    // changes() reports the rows the last UPDATE touched. Zero means the id is not a node of this
    // book, and the loop stops at that id.
    if (c.changes() == 0) notFound("故事节点不存在");
  }
}

json saveRelations(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<Relation>& list) {
  requireBook(c, userId, bookId);
  // The author's node ids in the book are read first, so each end of every new relation is checked
  // in memory.
  std::set<std::int64_t> nodes;
  {
    auto st = c.prepare("SELECT id FROM storylineNodes WHERE bookId=?1 AND userId=?2");
    st.bindAll(bookId, userId);
    while (st.step()) nodes.insert(st.i64(0));
  }
  // The old set is deleted before any insert, so a later throw leaves the restore to the caller's
  // transaction.
  c.run("DELETE FROM storylineRelations WHERE bookId=?1 AND userId=?2", bookId, userId);
  // Duplicates are judged only by from, to and type. A later entry with the same three but another
  // description or strength is dropped, and the first one is kept.
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> seen;
  for (auto& r : list) {
    if (!nodes.count(r.from) || !nodes.count(r.to)) notFound("故事节点不存在");
    if (!seen.emplace(r.from, r.to, r.type).second) continue;  // the same line twice is kept once
    c.run("INSERT INTO storylineRelations(userId, bookId, fromNodeId, toNodeId, relationType, description, strength) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          userId, bookId, r.from, r.to, r.type, r.description, r.strength);
  }
  return relations(c, userId, bookId);
}

std::int64_t addBinding(Conn& c, std::int64_t userId, std::int64_t bookId, const Binding& b, const std::string& now) {
  requireBook(c, userId, bookId);
  // Each reference that is given is checked against the book; an absent one is not looked up.
  if (b.nodeId) requireInBook(c, "storylineNodes", userId, bookId, *b.nodeId, "故事节点不存在");
  if (b.eventId) requireInBook(c, "timelineEvents", userId, bookId, *b.eventId, "时间节点不存在");
  if (b.chapterId) requireChapterInBook(c, userId, bookId, *b.chapterId);
  // The limit is checked after the references, so a bad reference is answered 404 even when the
  // book is full.
  if (count(c, "plotBindings", bookId) >= kMaxBindings) badRequest("每本作品最多 20000 个绑定");
  c.run("INSERT INTO plotBindings(userId, bookId, chapterId, anchorStart, anchorEnd, anchorText, anchorLabel, "
        "storylineNodeId, timelineEventId, createTime) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        userId, bookId, b.chapterId, b.anchorStart, b.anchorEnd, b.anchorText, b.anchorLabel, b.nodeId, b.eventId,
        now);
  // Returns only the new id, while addNode and addEvent read their row back.
  return c.lastInsertId();
}

void deleteBindings(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // All ids are checked before the first delete, so one unknown id deletes nothing.
  for (auto id : ids) requireRow(c, "plotBindings", userId, id, "绑定不存在");
  for (auto id : ids) c.run("DELETE FROM plotBindings WHERE id=?1 AND userId=?2", id, userId);
}

namespace {

// A Ref with given false adds no column, so an update keeps the stored reference. A given Ref
// without an id adds Null to clear it, and one with an id is checked first. For example, storyline
// {true, 5} checks storyline 5 in the book and then sets storylineId=5.
void putRefs(Conn& c, std::int64_t userId, std::int64_t bookId, const Ref& storyline, const Ref& chapter,
             Columns& cols) {
  if (storyline.given) {
    if (storyline.id) requireInBook(c, "storylines", userId, bookId, *storyline.id, "故事线不存在");
    cols.emplace_back("storylineId", storyline.id ? Param(*storyline.id) : Param(Null{}));
  }
  if (chapter.given) {
    if (chapter.id) requireChapterInBook(c, userId, bookId, *chapter.id);
    cols.emplace_back("chapterId", chapter.id ? Param(*chapter.id) : Param(Null{}));
  }
}

}  // namespace

json addEvent(Conn& c, std::int64_t userId, std::int64_t bookId, const Ref& storyline, const Ref& chapter,
              const Columns& cols, const std::string& now) {
  requireBook(c, userId, bookId);
  // The count runs before the references are checked, so a full book is refused even when a
  // reference is bad.
  if (count(c, "timelineEvents", bookId) >= kMaxEvents) badRequest("每本作品最多 5000 个时间节点");
  Columns all = cols;
  putRefs(c, userId, bookId, storyline, chapter, all);
  auto id = insert(c, "timelineEvents", userId, bookId, all, now);
  return one(c, kEventColumns, "timelineEvents", id, eventJson);
}

json updateEvent(Conn& c, std::int64_t userId, std::int64_t id, const Ref& storyline, const Ref& chapter,
                 const Columns& cols, const std::string& now) {
  // The event's book comes from its own row, and both references are checked against that book.
  auto bookId = requireRow(c, "timelineEvents", userId, id, "时间节点不存在");
  Columns all = cols;
  putRefs(c, userId, bookId, storyline, chapter, all);
  update(c, "timelineEvents", userId, id, all, now);
  return one(c, kEventColumns, "timelineEvents", id, eventJson);
}

void deleteEvents(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> books;
  // As in deleteNodes, every id is checked before anything is deleted, and each event's book is
  // kept for dropFromLists.
  for (auto id : ids) books.push_back(requireRow(c, "timelineEvents", userId, id, "时间节点不存在"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto id = ids[i];
    // Bindings tied only to this event, or without anchor text, are deleted; the next update
    // clears the event from the rest, which keep their node.
    c.run("DELETE FROM plotBindings WHERE timelineEventId=?1 AND (storylineNodeId IS NULL OR anchorText='')", id);
    c.run("UPDATE plotBindings SET timelineEventId=NULL WHERE timelineEventId=?1", id);
    // Other events of the book lose this id from relatedEventIds before the row goes.
    dropFromLists(c, "timelineEvents", books[i], id, {"relatedEventIds"});
    c.run("DELETE FROM timelineEvents WHERE id=?1 AND userId=?2", id, userId);
  }
}

void saveOrder(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<Order>& orders,
               const std::string& now) {
  requireBook(c, userId, bookId);
  for (auto& o : orders) {
    // Each new order is matched by id, book and author at once.
    c.run("UPDATE timelineEvents SET timeOrder=?1, updateTime=?2 WHERE id=?3 AND bookId=?4 AND userId=?5",
          o.timeOrder, now, o.id, bookId, userId);
    // Zero changed rows means the id is not an event of this book; the loop stops at that id.
    if (c.changes() == 0) notFound("时间节点不存在");
  }
}

}  // namespace mz::svc::store::storyline
