/*
 * Reads and writes an author's books and book groups through SQL. Lists, pages and details all
 * select the shared kBookColumns, which add word and chapter totals, and read them back through
 * bookRow, so every book row has one shape. Writes first check ownership through requireBook,
 * requireBooks or checkGroup, then run plain INSERT or UPDATE statements, returning the book again
 * through bookDetail where JSON is expected. Soft deletion is the deleted flag; hard deletion
 * takes only books already in the recycle bin.
 */
#include "store/books.hpp"

#include <map>

#include "core/util.hpp"
#include "store/chapters.hpp"

namespace mz::svc::store {

namespace {

// Columns 13 and 14 are subqueries over non-deleted chapters in non-deleted volumes. bookRow reads
// every column by position, so this order must match it.
const char* kBookColumns =
    "b.id, b.title, b.platform, b.perspective, b.audience, b.category, b.groupId, b.tags, b.intro, "
    "b.coverUrl, b.status, b.createTime, b.updateTime, "
    "(SELECT coalesce(sum(ch.wordCount),0) FROM chapters ch JOIN volumes v ON v.id=ch.volumeId "
    " WHERE ch.bookId=b.id AND ch.deleted=0 AND v.deleted=0) AS wordCount, "
    "(SELECT count(*) FROM chapters ch JOIN volumes v ON v.id=ch.volumeId "
    " WHERE ch.bookId=b.id AND ch.deleted=0 AND v.deleted=0) AS chapterCount";

// Maps a request's sort key to the SQL expression it orders by; only these texts ever reach ORDER
// BY. std::less<> lets find take a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& sortColumns() {
  static const std::map<std::string, std::string, std::less<>> m = {{"updateTime", "b.updateTime"},
                                                                    {"createTime", "b.createTime"},
                                                                    {"wordCount", "wordCount"},
                                                                    {"title", "b.title"},
                                                                    {"id", "b.id"}};
  return m;
}

json bookRow(Stmt& st) {
  json tags = nullptr;
  // Empty tags text, unparsable text and any non-array JSON all come out as [].
  if (auto text = st.str(7); !text.empty()) {
    tags = parseJson(text);
    if (tags.is_discarded()) tags = nullptr;
  }
  if (!tags.is_array()) tags = json::array();
  json group = st.isNull(6) ? json(nullptr) : json(st.i64(6));
  return {{"id", st.i64(0)},          {"title", st.str(1)},     {"platform", st.str(2)},
          {"perspective", st.str(3)}, {"audience", st.str(4)},  {"category", st.str(5)},
          {"groupId", group},         {"tags", tags},           {"intro", st.str(8)},
          {"coverUrl", st.str(9)},    {"status", st.i64(10)},   {"createTime", st.str(11)},
          {"updateTime", st.str(12)}, {"wordCount", st.i64(13)}, {"chapterCount", st.i64(14)}};
}

void checkGroup(Conn& c, std::int64_t userId, const std::optional<std::int64_t>& groupId) {
  // An absent groupId passes; a present one must be a group of this author.
  if (groupId && !c.scalar("SELECT 1 FROM bookGroups WHERE id=?1 AND userId=?2", *groupId, userId))
    notFound("分组不存在");
}

// Checks that every id is one of the author's books in the given state; all or nothing.
void requireBooks(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids, int deleted) {
  // An empty id list is a bad request, not a no-op.
  if (ids.empty()) badRequest("请选择作品");
  // deleted is the state looked for: 1 finds books in the recycle bin, 0 finds live ones.
  for (auto id : ids)
    if (!c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2 AND deleted=?3", id, userId, deleted))
      notFound(deleted ? "回收站中没有该作品" : "作品不存在");
}

std::string likePattern(const std::string& s) {
  // Wraps the keyword in % for a contains-match and escapes %, _ and backslash to match ESCAPE
  // '\\' in bookList, so 50%_a becomes %50\%\_a%.
  std::string out = "%";
  for (char ch : s) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

}  // namespace

bool isBookSortKey(std::string_view key) { return sortColumns().find(key) != sortColumns().end(); }

bool ownsBook(Conn& c, std::int64_t userId, std::int64_t bookId) {
  // Has no deleted condition, so a book in the recycle bin still counts as owned.
  return c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2", bookId, userId).has_value();
}

json bookList(Conn& c, std::int64_t userId, const BookFilter& f) {
  auto col = sortColumns().find(f.sortBy);
  // An unknown sort key is refused before any SQL is built.
  if (col == sortColumns().end()) badRequest("不支持的排序字段");
  std::string dir = f.ascending ? "ASC" : "DESC";
  // Every filter is always in the statement and switched by its parameter; the order comes from
  // the fixed table above.
  std::string sql = std::string("SELECT ") + kBookColumns +
                    " FROM books b WHERE b.userId=?1 AND b.deleted=0"
                    " AND (?2 = '' OR b.title LIKE ?5 ESCAPE '\\' OR b.category LIKE ?5 ESCAPE '\\'"
                    "      OR b.intro LIKE ?5 ESCAPE '\\')"
                    " AND (?4 = 0 OR b.groupId IS NULL OR b.groupId NOT IN (SELECT id FROM bookGroups WHERE userId=?1))"
                    " AND (?4 = 1 OR CAST(?3 AS BIGINT) IS NULL OR b.groupId=CAST(?3 AS BIGINT))";
  // Ordering by b.id in the same direction breaks ties between equal sort values, so the order is
  // stable.
  sql += " ORDER BY " + col->second + " " + dir + ", b.id " + dir;
  auto st = c.prepare(sql);
  // Values bind in placeholder order. ?2 is the raw keyword, and empty turns the text filter off;
  // ?3 is the group id; ?4 is the ungrouped switch; ?5 is the escaped pattern. With ungrouped set,
  // only books with no group, or with a group not among the author's, remain. Without it, a given
  // groupId must match exactly.
  st.bindAll(userId, f.keyword, f.groupId, f.ungrouped ? 1 : 0, likePattern(f.keyword));
  json list = json::array();
  while (st.step()) list.push_back(bookRow(st));
  return list;
}

json bookPage(Conn& c, std::int64_t userId, bool deleted, const field::Paging& p) {
  int del = deleted ? 1 : 0;
  // total and the page share the userId and deleted conditions, so total counts every page.
  auto total = c.scalar("SELECT count(*) FROM books WHERE userId=?1 AND deleted=?2", userId, del).value_or(0);
  auto st = c.prepare(std::string("SELECT ") + kBookColumns +
                      " FROM books b WHERE b.userId=?1 AND b.deleted=?2 ORDER BY b.updateTime DESC, b.id DESC "
                      "LIMIT ?3 OFFSET ?4");
  st.bindAll(userId, del, p.size, p.offset());
  json list = json::array();
  while (st.step()) list.push_back(bookRow(st));
  return {{"list", list}, {"pagination", {{"page", p.page}, {"size", p.size}, {"total", total}}}};
}

json bookDetail(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kBookColumns +
                      " FROM books b WHERE b.id=?1 AND b.userId=?2 AND b.deleted=0");
  st.bindAll(id, userId);
  // A deleted book is reported as missing here.
  if (!st.step()) notFound("作品不存在");
  return bookRow(st);
}

json addBook(Conn& c, std::int64_t userId, const BookFields& f) {
  checkGroup(c, userId, f.groupId);
  auto now = nowText();
  // Absent fields take the defaults bound here; tags default to an empty JSON array. ?12 fills
  // both times.
  c.run(
      "INSERT INTO books(userId, title, platform, perspective, audience, category, groupId, tags, intro, "
      "coverUrl, status, createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?12)",
      userId, f.title.value_or(""), f.platform.value_or("起点"), f.perspective.value_or("third"),
      f.audience.value_or("male"), f.category.value_or(""), f.groupId, f.tags.value_or("[]"), f.intro.value_or(""),
      f.coverUrl.value_or(""), f.status.value_or(0), now);
  // Reads the new book back, so the reply carries the computed counts and the defaults.
  return bookDetail(c, userId, c.lastInsertId());
}

json updateBook(Conn& c, std::int64_t userId, std::int64_t id, const BookFields& f) {
  requireBook(c, userId, id);
  // groupGiven tells "leave the group alone" apart from "set it to null"; a null groupId passes
  // checkGroup.
  if (f.groupGiven) checkGroup(c, userId, f.groupId);
  // Column names come from this fixed list; values are bound.
  auto set = [&](const char* col, const std::optional<std::string>& v) {
    // Each given field is its own UPDATE by id alone; ownership was checked by requireBook above.
    if (v) c.run(std::string("UPDATE books SET ") + col + "=?1 WHERE id=?2", *v, id);
  };
  set("title", f.title);
  set("platform", f.platform);
  set("perspective", f.perspective);
  set("audience", f.audience);
  set("category", f.category);
  set("intro", f.intro);
  set("coverUrl", f.coverUrl);
  set("tags", f.tags);
  if (f.groupGiven) c.run("UPDATE books SET groupId=?1 WHERE id=?2", f.groupId, id);
  if (f.status) c.run("UPDATE books SET status=?1 WHERE id=?2", *f.status, id);
  // touchBook runs once, after all field writes, with the current time.
  touchBook(c, id, nowText());
  return bookDetail(c, userId, id);
}

void setBooksDeleted(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids, bool deleted) {
  // Moving books to the bin needs live books (0), and restoring needs binned ones (1). updateTime
  // changes as well, so a moved book sorts first in bookPage.
  requireBooks(c, userId, ids, deleted ? 0 : 1);
  auto now = nowText();
  for (auto id : ids) c.run("UPDATE books SET deleted=?1, updateTime=?2 WHERE id=?3", deleted ? 1 : 0, now, id);
}

void hardDeleteBooks(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // Only books already in the recycle bin pass this check.
  requireBooks(c, userId, ids, 1);
  // Volumes, chapters and history go with the book (foreign keys cascade).
  for (auto id : ids) c.run("DELETE FROM books WHERE id=?1 AND userId=?2", id, userId);
}

json groupList(Conn& c, std::int64_t userId) {
  // bookCount counts live books only, although a binned book keeps its groupId.
  auto st = c.prepare(
      "SELECT g.id, g.title, g.createTime, g.updateTime, "
      "(SELECT count(*) FROM books b WHERE b.groupId=g.id AND b.deleted=0) FROM bookGroups g "
      "WHERE g.userId=?1 ORDER BY g.sortNo, g.id");
  st.bindAll(userId);
  json list = json::array();
  while (st.step())
    list.push_back({{"id", st.i64(0)}, {"title", st.str(1)}, {"createTime", st.str(2)},
                    {"updateTime", st.str(3)}, {"bookCount", st.i64(4)}});
  return list;
}

json addGroup(Conn& c, std::int64_t userId, const std::string& title) {
  auto now = nowText();
  // Sort numbers may repeat when two groups are added at the same moment; the list orders by id next.
  auto next = c.scalar("SELECT coalesce(max(sortNo),0)+1 FROM bookGroups WHERE userId=?1", userId).value_or(1);
  c.run("INSERT INTO bookGroups(userId, title, sortNo, createTime, updateTime) VALUES(?1,?2,?3,?4,?4)", userId,
        title, next, now);
  return {{"id", c.lastInsertId()}, {"title", title}};
}

void renameGroup(Conn& c, std::int64_t userId, std::int64_t id, const std::string& title) {
  checkGroup(c, userId, id);
  c.run("UPDATE bookGroups SET title=?1, updateTime=?2 WHERE id=?3", title, nowText(), id);
}

void deleteGroups(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // Every group is checked before any change, so one foreign id leaves all groups and books
  // untouched.
  for (auto id : ids) checkGroup(c, userId, id);
  for (auto id : ids) {
    // Books are ungrouped before the group row goes. No deleted condition is applied, so books in
    // the recycle bin are ungrouped too.
    c.run("UPDATE books SET groupId=NULL WHERE groupId=?1 AND userId=?2", id, userId);
    c.run("DELETE FROM bookGroups WHERE id=?1 AND userId=?2", id, userId);
  }
}

}  // namespace mz::svc::store
