// Books, book groups and the recycle bin.
#include <set>

#include "core/util.hpp"
#include "routes/common.hpp"

namespace mz::svc {

namespace {

const char* kBookColumns =
    "b.id, b.title, b.platform, b.perspective, b.audience, b.category, b.groupId, b.tags, b.intro, "
    "b.coverUrl, b.status, b.createTime, b.updateTime, "
    "(SELECT coalesce(sum(ch.wordCount),0) FROM chapters ch JOIN volumes v ON v.id=ch.volumeId "
    " WHERE ch.bookId=b.id AND ch.deleted=0 AND v.deleted=0) AS wordCount, "
    "(SELECT count(*) FROM chapters ch JOIN volumes v ON v.id=ch.volumeId "
    " WHERE ch.bookId=b.id AND ch.deleted=0 AND v.deleted=0) AS chapterCount";

json bookRow(Stmt& st) {
  json tags = storedJson(st.str(7));
  if (!tags.is_array()) tags = json::array();
  json group = st.isNull(6) ? json(nullptr) : json(st.i64(6));
  return {{"id", st.i64(0)},          {"title", st.str(1)},     {"platform", st.str(2)},
          {"perspective", st.str(3)}, {"audience", st.str(4)},  {"category", st.str(5)},
          {"groupId", group},         {"tags", tags},           {"intro", st.str(8)},
          {"coverUrl", st.str(9)},    {"status", st.i64(10)},   {"createTime", st.str(11)},
          {"updateTime", st.str(12)}, {"wordCount", st.i64(13)}, {"chapterCount", st.i64(14)}};
}

json bookById(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kBookColumns +
                      " FROM books b WHERE b.id=?1 AND b.userId=?2 AND b.deleted=0");
  st.bindAll(id, userId);
  if (!st.step()) notFound("作品不存在");
  return bookRow(st);
}

// Reads the editable book fields present in the body; absent fields are left out.
struct BookFields {
  std::optional<std::string> title, platform, perspective, audience, category, intro, coverUrl, tags;
  bool groupGiven = false;
  std::optional<std::int64_t> groupId;
  std::optional<std::int64_t> status;
};

BookFields readBookFields(const json& b) {
  BookFields f;
  f.title = optText(b, "title", 100, "书名");
  if (f.title) {
    *f.title = trimmed(*f.title);
    if (f.title->empty()) badRequest("请输入作品名称");
  }
  f.platform = optText(b, "platform", 20, "首发平台");
  f.perspective = optText(b, "perspective", 20, "作品视角");
  f.audience = optText(b, "audience", 20, "目标读者");
  f.category = optText(b, "category", 40, "分类");
  f.intro = optText(b, "intro", 500, "作品简介");
  f.coverUrl = optText(b, "coverUrl", 1000, "封面地址");
  if (b.contains("tags") && !b["tags"].is_null()) {
    json tags = b["tags"];
    if (tags.is_string()) {
      // A comma-separated text is accepted as well.
      json arr = json::array();
      std::string s = tags.get<std::string>(), cur;
      for (char ch : s + ",") {
        if (ch == ',') {
          auto t = trimmed(cur);
          if (!t.empty()) arr.push_back(t);
          cur.clear();
        } else {
          cur += ch;
        }
      }
      tags = arr;
    }
    if (!tags.is_array() || tags.size() > 50) badRequest("标签格式不正确");
    for (auto& t : tags)
      if (!t.is_string() || codePointCount(t.get<std::string>()) > 20) badRequest("标签格式不正确");
    f.tags = tags.dump();
  }
  if (b.contains("groupId")) {
    f.groupGiven = true;
    f.groupId = field::optId(b, "groupId");
  }
  if (b.contains("status") && !b["status"].is_null()) f.status = field::id(b, "status");
  return f;
}

void checkGroup(Conn& c, std::int64_t userId, const std::optional<std::int64_t>& groupId) {
  if (groupId && !c.scalar("SELECT 1 FROM bookGroups WHERE id=?1 AND userId=?2", *groupId, userId))
    notFound("分组不存在");
}

// Checks that every id is one of the author's books in the given state; all or nothing.
void requireBooks(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids, int deleted) {
  if (ids.empty()) badRequest("请选择作品");
  for (auto id : ids)
    if (!c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2 AND deleted=?3", id, userId, deleted))
      notFound(deleted ? "回收站中没有该作品" : "作品不存在");
}

json page(Conn& c, std::int64_t userId, int deleted, const field::Paging& p) {
  auto total = c.scalar("SELECT count(*) FROM books WHERE userId=?1 AND deleted=?2", userId, deleted).value_or(0);
  auto st = c.prepare(std::string("SELECT ") + kBookColumns +
                      " FROM books b WHERE b.userId=?1 AND b.deleted=?2 ORDER BY b.updateTime DESC, b.id DESC "
                      "LIMIT ?3 OFFSET ?4");
  st.bindAll(userId, deleted, p.size, p.offset());
  json list = json::array();
  while (st.step()) list.push_back(bookRow(st));
  return {{"list", list}, {"pagination", {{"page", p.page}, {"size", p.size}, {"total", total}}}};
}

std::string likePattern(const std::string& s) {
  std::string out = "%";
  for (char ch : s) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

}  // namespace

void registerBookRoutes(App& app) {
  auto& r = app.router;

  r.post("/writing/book/bookList", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    static const std::map<std::string, std::string> sortColumns = {
        {"updateTime", "b.updateTime"}, {"createTime", "b.createTime"}, {"wordCount", "wordCount"},
        {"title", "b.title"}, {"id", "b.id"}};
    auto sortBy = field::optStr(b, "sortBy", 40).value_or("updateTime");
    auto order = field::optStr(b, "sortOrder", 10).value_or("DESC");
    auto col = sortColumns.find(sortBy);
    if (col == sortColumns.end()) badRequest("不支持的排序字段");
    std::string dir = order == "ASC" || order == "asc" ? "ASC" : "DESC";
    auto keyword = trimmed(field::optStr(b, "keyWord", 200).value_or(""));
    bool ungrouped = field::optBool(b, "ungrouped").value_or(false);
    std::optional<std::int64_t> groupId;
    if (b.contains("groupId") && b["groupId"].is_string() &&
        (b["groupId"] == "all" || b["groupId"] == "" )) {
      // the "all" filter
    } else if (b.contains("groupId") && b["groupId"].is_string() && b["groupId"] == "ungrouped") {
      ungrouped = true;
    } else {
      groupId = field::optId(b, "groupId");
    }
    // Every filter is always in the statement and switched by its parameter.
    std::string sql = std::string("SELECT ") + kBookColumns +
                      " FROM books b WHERE b.userId=?1 AND b.deleted=0"
                      " AND (?2 = '' OR b.title LIKE ?5 ESCAPE '\\' OR b.category LIKE ?5 ESCAPE '\\'"
                      "      OR b.intro LIKE ?5 ESCAPE '\\')"
                      " AND (?4 = 0 OR b.groupId IS NULL OR b.groupId NOT IN (SELECT id FROM bookGroups WHERE userId=?1))"
                      " AND (?4 = 1 OR ?3 IS NULL OR b.groupId=?3)";
    sql += " ORDER BY " + col->second + " " + dir + ", b.id " + dir;
    return app.db.read([&](Conn& db) {
      auto st = db.prepare(sql);
      st.bindAll(c.userId, keyword, groupId, ungrouped ? 1 : 0, likePattern(keyword));
      json list = json::array();
      while (st.step()) list.push_back(bookRow(st));
      return list;
    });
  });

  r.post("/writing/book/bookPage", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::paging(c.body(), 10, 200);
    return app.db.read([&](Conn& db) { return page(db, c.userId, 0, p); });
  });

  r.get("/writing/book/bookDetail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) { return bookById(db, c.userId, id); });
  });

  r.post("/writing/book/bookAdd", Auth::Required, [&app](Ctx& c) -> json {
    auto f = readBookFields(c.body());
    if (!f.title) badRequest("请输入作品名称");
    return app.db.write([&](Conn& db) {
      checkGroup(db, c.userId, f.groupId);
      auto now = nowText();
      db.run(
          "INSERT INTO books(userId, title, platform, perspective, audience, category, groupId, tags, intro, "
          "coverUrl, status, createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?12)",
          c.userId, *f.title, f.platform.value_or("起点"), f.perspective.value_or("third"),
          f.audience.value_or("male"), f.category.value_or(""), f.groupId, f.tags.value_or("[]"),
          f.intro.value_or(""), f.coverUrl.value_or(""), f.status.value_or(0), now);
      return bookById(db, c.userId, db.lastInsertId());
    });
  });

  r.post("/writing/book/bookUpdate", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    auto f = readBookFields(c.body());
    return app.db.write([&](Conn& db) {
      requireBook(db, c.userId, id);
      if (f.groupGiven) checkGroup(db, c.userId, f.groupId);
      auto set = [&](const char* col, const std::optional<std::string>& v) {
        if (v) db.run(std::string("UPDATE books SET ") + col + "=?1 WHERE id=?2", *v, id);
      };
      set("title", f.title);
      set("platform", f.platform);
      set("perspective", f.perspective);
      set("audience", f.audience);
      set("category", f.category);
      set("intro", f.intro);
      set("coverUrl", f.coverUrl);
      set("tags", f.tags);
      if (f.groupGiven) db.run("UPDATE books SET groupId=?1 WHERE id=?2", f.groupId, id);
      if (f.status) db.run("UPDATE books SET status=?1 WHERE id=?2", *f.status, id);
      touchBook(db, id, nowText());
      return bookById(db, c.userId, id);
    });
  });

  r.post("/writing/book/bookDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    app.db.write([&](Conn& db) {
      requireBooks(db, c.userId, ids, 0);
      auto now = nowText();
      for (auto id : ids) db.run("UPDATE books SET deleted=1, updateTime=?1 WHERE id=?2", now, id);
    });
    return nullptr;
  });

  r.post("/writing/book/bookRecyclePage", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::paging(c.body(), 10, 200);
    return app.db.read([&](Conn& db) { return page(db, c.userId, 1, p); });
  });

  r.post("/writing/book/bookRestore", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    app.db.write([&](Conn& db) {
      requireBooks(db, c.userId, ids, 1);
      auto now = nowText();
      for (auto id : ids) db.run("UPDATE books SET deleted=0, updateTime=?1 WHERE id=?2", now, id);
    });
    return nullptr;
  });

  r.post("/writing/book/bookHardDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    app.db.write([&](Conn& db) {
      requireBooks(db, c.userId, ids, 1);
      // Volumes, chapters and history go with the book (foreign keys cascade).
      for (auto id : ids) db.run("DELETE FROM books WHERE id=?1 AND userId=?2", id, c.userId);
    });
    return nullptr;
  });

  // --- groups ---
  r.get("/writing/book_group/bookGroupList", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) {
      auto st = db.prepare(
          "SELECT g.id, g.title, g.createTime, g.updateTime, "
          "(SELECT count(*) FROM books b WHERE b.groupId=g.id AND b.deleted=0) FROM bookGroups g "
          "WHERE g.userId=?1 ORDER BY g.sortNo, g.id");
      st.bindAll(c.userId);
      json list = json::array();
      while (st.step())
        list.push_back({{"id", st.i64(0)}, {"title", st.str(1)}, {"createTime", st.str(2)},
                        {"updateTime", st.str(3)}, {"bookCount", st.i64(4)}});
      return list;
    });
  });

  auto groupTitle = [](const json& b) {
    auto t = trimmed(optText(b, "title", 40, "分组名称").value_or(""));
    if (t.empty()) badRequest("分组名称不能为空");
    return t;
  };

  r.post("/writing/book_group/bookGroupAdd", Auth::Required, [&app, groupTitle](Ctx& c) -> json {
    auto title = groupTitle(c.body());
    return app.db.write([&](Conn& db) -> json {
      auto now = nowText();
      auto next = db.scalar("SELECT coalesce(max(sortNo),0)+1 FROM bookGroups WHERE userId=?1", c.userId).value_or(1);
      db.run("INSERT INTO bookGroups(userId, title, sortNo, createTime, updateTime) VALUES(?1,?2,?3,?4,?4)",
             c.userId, title, next, now);
      return {{"id", db.lastInsertId()}, {"title", title}};
    });
  });

  r.post("/writing/book_group/bookGroupUpdate", Auth::Required, [&app, groupTitle](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    auto title = groupTitle(c.body());
    app.db.write([&](Conn& db) {
      checkGroup(db, c.userId, id);
      db.run("UPDATE bookGroups SET title=?1, updateTime=?2 WHERE id=?3", title, nowText(), id);
    });
    return nullptr;
  });

  r.post("/writing/book_group/bookGroupDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择分组");
    app.db.write([&](Conn& db) {
      for (auto id : ids) checkGroup(db, c.userId, id);
      for (auto id : ids) {
        // Books of a deleted group become ungrouped (also those in the recycle bin).
        db.run("UPDATE books SET groupId=NULL WHERE groupId=?1 AND userId=?2", id, c.userId);
        db.run("DELETE FROM bookGroups WHERE id=?1 AND userId=?2", id, c.userId);
      }
    });
    return nullptr;
  });
}

}  // namespace mz::svc
