// Books, book groups and the recycle bin. Requests are checked here; the book store
// (store/books) reads and writes.
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/books.hpp"

namespace mz::svc {

namespace {

// Reads the editable book fields present in the body; absent fields are left out.
store::BookFields readBookFields(const json& b) {
  // Each optional stays empty when its field is absent, which lets bookUpdate change only the
  // fields that were sent.
  store::BookFields f;
  f.title = optText(b, "title", 100, "书名");
  // The 100-character limit is applied before trimming. A title that is only spaces is then
  // rejected.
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
  // A null tags member is treated as absent. A string is split on commas into an array, and the
  // array or split result is then checked the same way.
  if (b.contains("tags") && !b["tags"].is_null()) {
    json tags = b["tags"];
    if (tags.is_string()) {
      // A comma-separated text is accepted as well.
      json arr = json::array();
      std::string s = tags.get<std::string>(), cur;
      // Appending a comma flushes the last piece, and empty pieces are dropped. For example, "a,
      // b,,c" becomes ["a","b","c"].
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
    // At most 50 tags of at most 20 code points each. The tags are stored as JSON text.
    if (!tags.is_array() || tags.size() > 50) badRequest("标签格式不正确");
    for (auto& t : tags)
      if (!t.is_string() || codePointCount(t.get<std::string>()) > 20) badRequest("标签格式不正确");
    f.tags = tags.dump();
  }
  // contains() is also true for a null groupId, so null sets groupGiven with an empty id. Tags and
  // status, by contrast, treat null as absent.
  if (b.contains("groupId")) {
    f.groupGiven = true;
    f.groupId = field::optId(b, "groupId");
  }
  if (b.contains("status") && !b["status"].is_null()) f.status = field::id(b, "status");
  return f;
}

}  // namespace

void registerBookRoutes(App& app) {
  auto& r = app.router;

  // sortBy defaults to updateTime and must pass isBookSortKey before reaching the store. Only
  // "ASC" or "asc" sorts ascending; any other order text sorts descending.
  r.post("/writing/book/bookList", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    store::BookFilter f;
    f.sortBy = field::optStr(b, "sortBy", 40).value_or("updateTime");
    if (!store::isBookSortKey(f.sortBy)) badRequest("不支持的排序字段");
    auto order = field::optStr(b, "sortOrder", 10).value_or("DESC");
    f.ascending = order == "ASC" || order == "asc";
    f.keyword = trimmed(field::optStr(b, "keyWord", 200).value_or(""));
    f.ungrouped = field::optBool(b, "ungrouped").value_or(false);
    // The string "all" or "" means no group filter, and "ungrouped" forces the ungrouped flag. Any
    // other value goes through optId. A true ungrouped flag from the body is not cleared by "all".
    if (b.contains("groupId") && b["groupId"].is_string() &&
        (b["groupId"] == "all" || b["groupId"] == "" )) {
      // the "all" filter
    } else if (b.contains("groupId") && b["groupId"].is_string() && b["groupId"] == "ungrouped") {
      f.ungrouped = true;
    } else {
      f.groupId = field::optId(b, "groupId");
    }
    return app.db.read([&](Conn& db) { return store::bookList(db, c.userId, f); });
  });

  r.post("/writing/book/bookPage", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::paging(c.body(), 10, 200);
    // false asks for books that are not in the recycle bin; bookRecyclePage passes true.
    return app.db.read([&](Conn& db) { return store::bookPage(db, c.userId, false, p); });
  });

  r.get("/writing/book/bookDetail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) { return store::bookDetail(db, c.userId, id); });
  });

  r.post("/writing/book/bookAdd", Auth::Required, [&app](Ctx& c) -> json {
    auto f = readBookFields(c.body());
    // Only Add requires a title. Update keeps the current title when none is sent.
    if (!f.title) badRequest("请输入作品名称");
    return app.db.writeCommitted([&](Conn& db) { return store::addBook(db, c.userId, f); });
  });

  r.post("/writing/book/bookUpdate", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    auto f = readBookFields(c.body());
    return app.db.writeCommitted([&](Conn& db) { return store::updateBook(db, c.userId, id, f); });
  });

  r.post("/writing/book/bookDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择作品");
    // Delete and restore only set or clear the deleted flag through setBooksDeleted.
    // bookHardDelete uses a separate store call.
    app.db.writeCommitted([&](Conn& db) { store::setBooksDeleted(db, c.userId, ids, true); });
    return nullptr;
  });

  r.post("/writing/book/bookRecyclePage", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::paging(c.body(), 10, 200);
    return app.db.read([&](Conn& db) { return store::bookPage(db, c.userId, true, p); });
  });

  r.post("/writing/book/bookRestore", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择作品");
    app.db.writeCommitted([&](Conn& db) { store::setBooksDeleted(db, c.userId, ids, false); });
    return nullptr;
  });

  r.post("/writing/book/bookHardDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择作品");
    app.db.writeCommitted([&](Conn& db) { store::hardDeleteBooks(db, c.userId, ids); });
    return nullptr;
  });

  // --- groups ---
  r.get("/writing/book_group/bookGroupList", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) { return store::groupList(db, c.userId); });
  });

  // Shared by group add and rename. A missing title becomes "" and is rejected like one that is
  // blank after trimming, with at most 40 characters allowed.
  auto groupTitle = [](const json& b) {
    auto t = trimmed(optText(b, "title", 40, "分组名称").value_or(""));
    if (t.empty()) badRequest("分组名称不能为空");
    return t;
  };

  r.post("/writing/book_group/bookGroupAdd", Auth::Required, [&app, groupTitle](Ctx& c) -> json {
    auto title = groupTitle(c.body());
    return app.db.writeCommitted([&](Conn& db) { return store::addGroup(db, c.userId, title); });
  });

  r.post("/writing/book_group/bookGroupUpdate", Auth::Required, [&app, groupTitle](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    auto title = groupTitle(c.body());
    app.db.writeCommitted([&](Conn& db) { store::renameGroup(db, c.userId, id, title); });
    return nullptr;
  });

  r.post("/writing/book_group/bookGroupDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择分组");
    app.db.writeCommitted([&](Conn& db) { store::deleteGroups(db, c.userId, ids); });
    return nullptr;
  });
}

}  // namespace mz::svc
