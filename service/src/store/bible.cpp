/*
 * Stores the story bible of a book in SQL tables. Character and world-setting lists share one set
 * of group and item functions, chosen by Kind through a small table of table names and messages;
 * outlines have functions of their own. Every read and write is filtered by the author's id. Each
 * mutating function first looks up its target with requireRow, requireBook or checkedGroup, which
 * stop with a 404 before anything is written. Inserts and updates build their column text from a
 * Columns vector and then bind values in the same order, so placeholder numbers and values line
 * up.
 */
#include "store/bible.hpp"

#include <functional>
#include <map>
#include <set>

#include "store/chapters.hpp"

namespace mz::svc::store::bible {

namespace {

// The group and item table names of one Kind, plus the messages for a missing group, a missing
// item and a full book. The names are spliced into SQL text, so they must stay plain identifiers.
struct Tables {
  const char* groups;
  const char* items;
  const char* groupMissing;
  const char* itemMissing;
  const char* tooMany;
};

// Returns one of two static instances; any Kind other than Character gets the setting tables.
const Tables& tables(Kind k) {
  static const Tables character{"characterGroups", "characters", "角色分组不存在", "角色不存在",
                                "每本作品最多 5000 个角色"};
  static const Tables setting{"worldSettingGroups", "worldSettings", "设定分组不存在", "设定不存在",
                              "每本作品最多 5000 条设定"};
  return k == Kind::Character ? character : setting;
}

// Replaces every {T} with the table name, so "SELECT 1 FROM {T} WHERE id=?1" with "characters"
// becomes "SELECT 1 FROM characters WHERE id=?1". The search resumes at the start of the inserted
// name.
std::string sql(const char* pattern, const char* table) {
  std::string s(pattern);
  auto p = s.find("{T}");
  while (p != std::string::npos) {
    s.replace(p, 3, table);
    p = s.find("{T}", p);
  }
  return s;
}

// Binds one Param by its active alternative. The if constexpr chain picks the matching Stmt::bind
// overload for null, text, blob and the remaining alternatives.
void bindParam(Stmt& st, int idx, const Param& p) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>)
          st.bind(idx, Null{});
        else if constexpr (std::is_same_v<V, std::string_view>)
          st.bind(idx, v);
        else if constexpr (std::is_same_v<V, Blob>)
          st.bind(idx, v);
        else
          st.bind(idx, v);
      },
      p);
}

// The book of an item of the author's, in a book that is not deleted (404 otherwise).
std::int64_t requireRow(Conn& c, const char* table, std::int64_t userId, std::int64_t id, const char* missing) {
  // The join to books makes an item of a soft-deleted book count as missing. The scalar is empty
  // whether the id is absent, belongs to another author or sits in a deleted book.
  auto b = c.scalar(sql("SELECT t.bookId FROM {T} t JOIN books b ON b.id=t.bookId "
                        "WHERE t.id=?1 AND t.userId=?2 AND b.deleted=0",
                        table),
                    id, userId);
  if (!b) notFound(missing);
  return *b;
}

// A group given by a request: null stays null; an id must be a group of the same book.
std::optional<std::int64_t> checkedGroup(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId,
                                         const GroupRef& g) {
  // An absent ref and an explicit null both give no group; updateItem tells them apart through
  // g.given and writes groupId only when it is given.
  if (!g.given || !g.id) return std::nullopt;
  // The group must belong to the same book and author, so an item cannot join another book's
  // group.
  if (!c.scalar(sql("SELECT 1 FROM {T} WHERE id=?1 AND bookId=?2 AND userId=?3", tables(k).groups), *g.id, bookId,
                userId))
    notFound(tables(k).groupMissing);
  return g.id;
}

json groupJson(Stmt& st) {
  // Reads columns 0 to 3 in the order of the SELECT in groups().
  return {{"id", st.i64(0)}, {"bookId", st.i64(1)}, {"title", st.str(2)}, {"sortNo", st.i64(3)}};
}

json characterJson(Stmt& st) {
  // Reads the 15 columns of the characterPage SELECT by position. Tags sit at index 12, after
  // sortNo, so the fields are not in column order. Tags text that does not parse to an array
  // becomes [].
  auto tags = parseJson(st.str(12));
  return {{"id", st.i64(0)},
          {"bookId", st.i64(1)},
          {"groupId", st.isNull(2) ? json(nullptr) : json(st.i64(2))},
          {"name", st.str(3)},
          {"role", st.i64(4)},
          {"gender", st.i64(5)},
          {"age", st.str(6)},
          {"appearance", st.str(7)},
          {"personality", st.str(8)},
          {"background", st.str(9)},
          {"ability", st.str(10)},
          {"tags", tags.is_array() ? tags : json::array()},
          {"sortNo", st.i64(11)},
          {"createTime", st.str(13)},
          {"updateTime", st.str(14)}};
}

// Runs "UPDATE table SET col=?, … WHERE id=? AND userId=?" for the given columns.
void updateRow(Conn& c, const char* table, std::int64_t userId, std::int64_t id, const Columns& cols,
               const std::string& now) {
  // Placeholder 1 is always updateTime, so n starts at 2. With title and sortNo the text is
  // "UPDATE t SET updateTime=?1, title=?2, sortNo=?3 WHERE id=?4 AND userId=?5". An empty Columns
  // still refreshes updateTime. Column names are pasted in unbound, so they must come from a fixed
  // list.
  std::string q = std::string("UPDATE ") + table + " SET updateTime=?1";
  int n = 2;
  for (auto& [name, _] : cols) q += ", " + name + "=?" + std::to_string(n++);
  q += " WHERE id=?" + std::to_string(n) + " AND userId=?" + std::to_string(n + 1);
  auto st = c.prepare(q);
  st.bind(1, now);
  // n is reset to 2 and cols is walked in the same order as the text was built, so each value
  // lands on its own placeholder.
  n = 2;
  for (auto& [_, v] : cols) bindParam(st, n++, v);
  st.bind(n, id);
  st.bind(n + 1, userId);
  st.exec();
}

}  // namespace

json groups(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId) {
  // Runs before the query, so a missing or foreign book gives a 404 instead of an empty list.
  requireBook(c, userId, bookId);
  auto st = c.prepare(sql("SELECT id, bookId, title, sortNo FROM {T} WHERE bookId=?1 AND userId=?2 ORDER BY sortNo, id",
                          tables(k).groups));
  st.bindAll(bookId, userId);
  json out = json::array();
  while (st.step()) out.push_back(groupJson(st));
  return out;
}

std::int64_t addGroup(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId, const std::string& title,
                      std::int64_t sortNo, const std::string& now) {
  requireBook(c, userId, bookId);
  auto count = c.scalar(sql("SELECT count(*) FROM {T} WHERE bookId=?1", tables(k).groups), bookId).value_or(0);
  // Refuses a new group once the book already holds kMaxGroupsPerBook of them: with 500 present,
  // the 501st is refused.
  if (count >= kMaxGroupsPerBook) badRequest("每本作品最多 500 个分组");
  // ?5 is bound once and fills both createTime and updateTime.
  c.run(sql("INSERT INTO {T}(userId, bookId, title, sortNo, createTime, updateTime) VALUES(?1, ?2, ?3, ?4, ?5, ?5)",
            tables(k).groups),
        userId, bookId, title, sortNo, now);
  return c.lastInsertId();
}

void updateGroup(Conn& c, Kind k, std::int64_t userId, std::int64_t id, const std::optional<std::string>& title,
                 std::optional<std::int64_t> sortNo, const std::string& now) {
  // Checks that the group exists and belongs to the author; the returned book id is not used here.
  requireRow(c, tables(k).groups, userId, id, tables(k).groupMissing);
  Columns cols;
  // Writes only the fields that were given. With neither given, only updateTime changes.
  if (title) cols.emplace_back("title", *title);
  if (sortNo) cols.emplace_back("sortNo", *sortNo);
  updateRow(c, tables(k).groups, userId, id, cols, now);
}

void deleteGroups(Conn& c, Kind k, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // Every id is checked before any change, so one bad id stops the call with nothing altered. A
  // duplicate id passes both loops; its second round matches no rows.
  for (auto id : ids) requireRow(c, tables(k).groups, userId, id, tables(k).groupMissing);
  for (auto id : ids) {
    // Members are detached before the group row is removed, so they end up ungrouped rather than
    // pointing at a removed id.
    c.run(sql("UPDATE {T} SET groupId=NULL WHERE groupId=?1 AND userId=?2", tables(k).items), id, userId);
    c.run(sql("DELETE FROM {T} WHERE id=?1 AND userId=?2", tables(k).groups), id, userId);
  }
}

json characterPage(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t offset, std::int64_t size) {
  requireBook(c, userId, bookId);
  // total counts every character of the book, independent of the page asked for.
  auto total = c.scalar("SELECT count(*) FROM characters WHERE bookId=?1 AND userId=?2", bookId, userId).value_or(0);
  auto st = c.prepare(
      "SELECT id, bookId, groupId, name, role, gender, age, appearance, personality, background, ability, sortNo, "
      "tags, createTime, updateTime FROM characters WHERE bookId=?1 AND userId=?2 ORDER BY sortNo, id "
      "LIMIT ?3 OFFSET ?4");
  st.bindAll(bookId, userId, size, offset);
  json list = json::array();
  while (st.step()) list.push_back(characterJson(st));
  // page is derived from offset: offset 40 with size 20 gives page 3. size must be non-zero here
  // because it divides offset.
  return {{"list", std::move(list)}, {"pagination", {{"page", offset / size + 1}, {"size", size}, {"total", total}}}};
}

json settingTree(Conn& c, std::int64_t userId, std::int64_t bookId) {
  // Starts from the group list, which also runs requireBook, and gives each group an empty
  // children array. index maps a group id to its position in tree.
  json tree = groups(c, Kind::Setting, userId, bookId);
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    index[tree[i]["id"].get<std::int64_t>()] = i;
    tree[i]["children"] = json::array();
  }
  json ungrouped = json::array();
  auto st = c.prepare(
      "SELECT id, bookId, groupId, name, type, detail, sortNo, createTime, updateTime FROM worldSettings "
      "WHERE bookId=?1 AND userId=?2 ORDER BY sortNo, id");
  st.bindAll(bookId, userId);
  while (st.step()) {
    // A null groupId, or one that is not among this book's groups, sends the setting to the
    // ungrouped list and reports its groupId as null.
    const std::int64_t group = st.isNull(2) ? 0 : st.i64(2);
    auto found = st.isNull(2) ? index.end() : index.find(group);
    json s = {{"id", st.i64(0)},
              {"bookId", st.i64(1)},
              {"groupId", found == index.end() ? json(nullptr) : json(group)},
              {"name", st.str(3)},
              {"type", st.i64(4)},
              {"detail", st.str(5)},
              {"sortNo", st.i64(6)},
              {"createTime", st.str(7)},
              {"updateTime", st.str(8)}};
    if (found == index.end())
      ungrouped.push_back(std::move(s));
    else
      tree[found->second]["children"].push_back(std::move(s));
  }
  // The virtual group goes last, with sortNo one past the count of real groups (3 groups give 4).
  // It is also added, even if empty, when the book has no groups, so the result is never empty.
  if (!ungrouped.empty() || tree.empty())
    tree.push_back({{"id", nullptr},
                    {"bookId", bookId},
                    {"title", "未分组"},
                    {"sortNo", static_cast<std::int64_t>(tree.size()) + 1},
                    {"isVirtual", true},
                    {"children", std::move(ungrouped)}});
  return tree;
}

std::int64_t addItem(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId, const GroupRef& group,
                     const Columns& cols, const std::string& now) {
  requireBook(c, userId, bookId);
  // The group is checked before the count, so a bad group gives a 404 ahead of the limit error.
  auto groupId = checkedGroup(c, k, userId, bookId, group);
  auto count = c.scalar(sql("SELECT count(*) FROM {T} WHERE bookId=?1", tables(k).items), bookId).value_or(0);
  if (count >= kMaxItemsPerBook) badRequest(tables(k).tooMany);
  // Placeholders 1 to 4 are fixed, and ?4 serves both times; cols follow from ?5. With name and
  // age the values read "?1, ?2, ?3, ?4, ?4, ?5, ?6".
  std::string names = "userId, bookId, groupId, createTime, updateTime";
  std::string values = "?1, ?2, ?3, ?4, ?4";
  int n = 5;
  for (auto& [name, _] : cols) {
    names += ", " + name;
    values += ", ?" + std::to_string(n++);
  }
  auto st = c.prepare(std::string("INSERT INTO ") + tables(k).items + "(" + names + ") VALUES(" + values + ")");
  // bind returns the statement, so the four fixed bindings chain; the cols values follow from 5 in
  // the order the text was built.
  st.bind(1, userId).bind(2, bookId).bind(3, groupId).bind(4, now);
  n = 5;
  for (auto& [_, v] : cols) bindParam(st, n++, v);
  st.exec();
  return c.lastInsertId();
}

void updateItem(Conn& c, Kind k, std::int64_t userId, std::int64_t id, const GroupRef& group, const Columns& cols,
                const std::string& now) {
  // The item's own book, taken from requireRow, is the book a new group must belong to.
  auto bookId = requireRow(c, tables(k).items, userId, id, tables(k).itemMissing);
  Columns all = cols;
  // groupId is written only when the request named it. A given null becomes Null and clears the
  // group.
  if (group.given) {
    auto g = checkedGroup(c, k, userId, bookId, group);
    all.emplace_back("groupId", g ? Param(*g) : Param(Null{}));
  }
  updateRow(c, tables(k).items, userId, id, all, now);
}

void deleteItems(Conn& c, Kind k, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  for (auto id : ids) requireRow(c, tables(k).items, userId, id, tables(k).itemMissing);
  // All ids were checked above, so rows are removed only when every id belongs to the author.
  for (auto id : ids) c.run(sql("DELETE FROM {T} WHERE id=?1 AND userId=?2", tables(k).items), id, userId);
}

json outlineTree(Conn& c, std::int64_t userId, std::int64_t bookId) {
  requireBook(c, userId, bookId);
  // Node holds the row's JSON, its raw parent id and the indices of its children in nodes.
  struct Node {
    json j;
    std::int64_t parent;
    std::vector<std::size_t> kids;
  };
  std::vector<Node> nodes;
  std::map<std::int64_t, std::size_t> index;
  auto st = c.prepare(
      "SELECT id, parentId, nodeType, title, content, sortNo, createTime, updateTime FROM outlines "
      "WHERE bookId=?1 AND userId=?2 ORDER BY sortNo, id");
  st.bindAll(bookId, userId);
  while (st.step()) {
    // Rows arrive ordered by sortNo then id, so each kids list keeps that order.
    index[st.i64(0)] = nodes.size();
    // parentId is emitted as decimal text, so 12 becomes "12".
    nodes.push_back({{{"id", st.i64(0)},
                      {"bookId", bookId},
                      {"parentId", std::to_string(st.i64(1))},
                      {"nodeType", st.i64(2)},
                      {"title", st.str(3)},
                      {"content", st.str(4)},
                      {"sortNo", st.i64(5)},
                      {"createTime", st.str(6)},
                      {"updateTime", st.str(7)}},
                     st.i64(1),
                     {}});
  }
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto p = index.find(nodes[i].parent);
    // A node becomes a root when its parent is 0, is not among this book's rows, or is the node
    // itself. The last two cases report parentId as "0".
    if (nodes[i].parent == 0 || p == index.end() || p->second == i) {
      if (nodes[i].parent != 0) nodes[i].j["parentId"] = "0";
      roots.push_back(i);
    } else {
      nodes[p->second].kids.push_back(i);
    }
  }
  // Built depth first from the roots; a node is placed once, so a damaged parent chain cannot loop.
  std::vector<bool> placed(nodes.size(), false);
  std::function<json(std::size_t)> build = [&](std::size_t i) -> json {
    placed[i] = true;
    // Copies the stored JSON and adds children to the copy, leaving nodes unchanged.
    json j = nodes[i].j;
    j["children"] = json::array();
    for (auto k : nodes[i].kids)
      if (!placed[k]) j["children"].push_back(build(k));
    return j;
  };
  json out = json::array();
  for (auto r : roots) out.push_back(build(r));
  return out;
}

namespace {

// 0, or a folder of the book; with `node`, also neither the node itself nor one inside it.
void checkParent(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t parentId,
                 std::optional<std::int64_t> node) {
  // 0 means the top level and needs no check.
  if (parentId == 0) return;
  auto type = c.scalar("SELECT nodeType FROM outlines WHERE id=?1 AND bookId=?2 AND userId=?3", parentId, bookId,
                       userId);
  if (!type) notFound("上级目录不存在");
  // Only node type 0 can be a parent; any other type is refused.
  if (*type != 0) badRequest("只能放进文件夹");
  // When adding, there is no existing subtree to guard.
  if (!node) return;
  std::set<std::int64_t> seen;
  // Walks up from the proposed parent. Meeting the node being moved means it would land inside its
  // own subtree. For example, moving 5 under 9, where 9's parent is 7 and 7's parent is 5, visits
  // 9, 7, 5 and refuses. seen stops a looping chain, and a missing row ends the walk through
  // value_or(0).
  for (std::int64_t p = parentId; p != 0 && seen.insert(p).second;) {
    if (p == *node) badRequest("不能把文件夹放进它自己里面");
    p = c.scalar("SELECT parentId FROM outlines WHERE id=?1 AND userId=?2", p, userId).value_or(0);
  }
}

}  // namespace

std::int64_t addOutline(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t parentId, int nodeType,
                        const std::string& title, const std::string& content, std::int64_t sortNo,
                        const std::string& now) {
  requireBook(c, userId, bookId);
  checkParent(c, userId, bookId, parentId, std::nullopt);
  auto count = c.scalar("SELECT count(*) FROM outlines WHERE bookId=?1", bookId).value_or(0);
  // Outlines share kMaxItemsPerBook with characters and settings.
  if (count >= kMaxItemsPerBook) badRequest("每本作品最多 5000 条大纲");
  c.run("INSERT INTO outlines(userId, bookId, parentId, nodeType, title, content, sortNo, createTime, updateTime) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        userId, bookId, parentId, nodeType, title, content, sortNo, now);
  return c.lastInsertId();
}

void updateOutline(Conn& c, std::int64_t userId, std::int64_t id, std::optional<std::int64_t> parentId,
                   const Columns& cols, const std::string& now) {
  // The node's book bounds where its new parent may be.
  auto bookId = requireRow(c, "outlines", userId, id, "大纲不存在");
  Columns all = cols;
  if (parentId) {
    // Passing id makes checkParent refuse the node itself or any node inside it as the new parent.
    checkParent(c, userId, bookId, *parentId, id);
    all.emplace_back("parentId", *parentId);
  }
  updateRow(c, "outlines", userId, id, all, now);
}

void deleteOutlines(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  for (auto id : ids) requireRow(c, "outlines", userId, id, "大纲不存在");
  for (auto id : ids) {
    // Children of the deleted node move to the top level (parentId 0) before its row is removed.
    c.run("UPDATE outlines SET parentId=0 WHERE parentId=?1 AND userId=?2", id, userId);
    c.run("DELETE FROM outlines WHERE id=?1 AND userId=?2", id, userId);
  }
}

}  // namespace mz::svc::store::bible
