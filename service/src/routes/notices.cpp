// Notices (global, with a read / cleared state per author), feedback, and the admin publish call.
#include "core/util.hpp"
#include "routes/common.hpp"

namespace mz::svc {

void registerNoticeRoutes(App& app) {
  auto& r = app.router;

  // Signed out (author 0, who has no states) the page lists every published notice, unread.
  r.get("/notice/info/page", Auth::Optional, [&app](Ctx& c) -> json {
    // A token that no longer works is still answered 401, so the interface renews it.
    if (c.userId == 0 && !c.header("authorization").empty()) fail(401, "登录失效，请重新登录");
    auto p = field::queryPaging(c, 12, 100);
    return app.db.read([&](Conn& db) -> json {
      const char* visible =
          " FROM notices n LEFT JOIN noticeStates s ON s.noticeId=n.id AND s.userId=?1 "
          "WHERE coalesce(s.cleared,0)=0";
      auto total = db.scalar(std::string("SELECT count(*)") + visible, c.userId).value_or(0);
      auto st = db.prepare(std::string("SELECT n.id, n.title, n.content, n.type, n.link, n.publishTime, "
                                       "coalesce(s.read,0)") +
                           visible + " ORDER BY n.id DESC LIMIT ?2 OFFSET ?3");
      st.bindAll(c.userId, p.size, p.offset());
      json list = json::array();
      while (st.step())
        list.push_back({{"id", st.i64(0)},   {"title", st.str(1)},       {"content", st.str(2)},
                        {"type", st.i64(3)}, {"link", st.str(4)},        {"publishTime", st.str(5)},
                        {"read", st.i64(6) != 0}});
      return {{"list", list}, {"pagination", {{"page", p.page}, {"size", p.size}, {"total", total}}}};
    });
  });

  r.get("/notice/info/unreadCount", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) {
      return db
          .scalar(
              "SELECT count(*) FROM notices n LEFT JOIN noticeStates s ON s.noticeId=n.id AND s.userId=?1 "
              "WHERE coalesce(s.cleared,0)=0 AND coalesce(s.read,0)=0",
              c.userId)
          .value_or(0);
    });
  });

  r.post("/notice/info/read", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "noticeId");
    app.db.write([&](Conn& db) {
      if (!db.scalar("SELECT 1 FROM notices WHERE id=?1", id)) notFound("通知不存在");
      db.run(
          "INSERT INTO noticeStates(userId, noticeId, read) VALUES(?1, ?2, 1) "
          "ON CONFLICT(userId, noticeId) DO UPDATE SET read=1",
          c.userId, id);
    });
    return nullptr;
  });

  r.post("/notice/info/readAll", Auth::Required, [&app](Ctx& c) -> json {
    app.db.write([&](Conn& db) {
      db.run(
          "INSERT INTO noticeStates(userId, noticeId, read) SELECT CAST(?1 AS BIGINT), id, 1 FROM notices WHERE true "
          "ON CONFLICT(userId, noticeId) DO UPDATE SET read=1",
          c.userId);
    });
    return nullptr;
  });

  r.post("/notice/info/clear", Auth::Required, [&app](Ctx& c) -> json {
    app.db.write([&](Conn& db) {
      db.run(
          "INSERT INTO noticeStates(userId, noticeId, read, cleared) SELECT CAST(?1 AS BIGINT), id, 1, 1 FROM notices WHERE true "
          "ON CONFLICT(userId, noticeId) DO UPDATE SET read=1, cleared=1",
          c.userId);
    });
    return nullptr;
  });

  r.post("/notice/feedback/submit", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto title = trimmed(optText(b, "title", 120, "问题标题").value_or(""));
    auto description = trimmed(optText(b, "description", 5000, "问题描述").value_or(""));
    auto contact = trimmed(optText(b, "contact", 120, "联系方式").value_or(""));
    auto source = field::optStr(b, "source", 20).value_or("web");
    if (source != "desktop" && source != "web") source = "web";
    if (title.empty()) badRequest("请输入问题标题");
    if (description.empty()) badRequest("请输入问题描述");
    json context = json::array();
    if (b.contains("contextInfo") && !b["contextInfo"].is_null()) {
      if (!b["contextInfo"].is_array() || b["contextInfo"].size() > 50) badRequest("contextInfo 格式不正确");
      for (auto& e : b["contextInfo"]) {
        if (!e.is_object()) badRequest("contextInfo 格式不正确");
        auto label = field::optStr(e, "label", 200).value_or("");
        std::string value;
        if (e.contains("value") && e["value"].is_string()) value = e["value"].get<std::string>();
        else if (e.contains("value") && !e["value"].is_null()) value = e["value"].dump();
        if (value.size() > 2000) badRequest("contextInfo 内容过长");
        context.push_back({{"label", label}, {"value", value}});
      }
    }
    return app.db.write([&](Conn& db) -> json {
      db.run(
          "INSERT INTO feedback(userId, title, description, contact, contextInfo, source, createTime) "
          "VALUES(?1,?2,?3,?4,?5,?6,?7)",
          c.userId, title, description, contact, context.dump(), source, nowText());
      return {{"id", db.lastInsertId()}};
    });
  });

  r.get("/notice/feedback/myPage", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::queryPaging(c, 6, 100);
    return app.db.read([&](Conn& db) -> json {
      auto total = db.scalar("SELECT count(*) FROM feedback WHERE userId=?1", c.userId).value_or(0);
      auto st = db.prepare(
          "SELECT id, title, description, contact, status, reply, createTime, contextInfo, source FROM feedback "
          "WHERE userId=?1 ORDER BY id DESC LIMIT ?2 OFFSET ?3");
      st.bindAll(c.userId, p.size, p.offset());
      json list = json::array();
      while (st.step())
        list.push_back({{"id", st.i64(0)},         {"title", st.str(1)},  {"description", st.str(2)},
                        {"contact", st.str(3)},    {"status", st.i64(4)}, {"reply", st.str(5)},
                        {"createTime", st.str(6)}, {"contextInfo", storedJson(st.str(7))},
                        {"source", st.str(8)}});
      return {{"list", list}, {"pagination", {{"page", p.page}, {"size", p.size}, {"total", total}}}};
    });
  });

  // Publishing a notice: guarded by the admin token from the settings; off when none is set.
  r.post("/admin/notice/publish", Auth::None, [&app](Ctx& c) -> json {
    if (app.settings.adminToken.empty()) notFound("接口不存在：/admin/notice/publish");
    auto given = c.header("x-admin-token");
    if (given.empty()) {
      auto a = c.header("authorization");
      if (a.rfind("Bearer ", 0) == 0) given = a.substr(7);
    }
    if (given.empty() || !sameSecret(given, app.settings.adminToken)) fail(403, "当前账号无权限访问");
    const auto& b = c.body();
    auto title = trimmed(optText(b, "title", 200, "标题").value_or(""));
    auto content = optText(b, "content", 10000, "内容").value_or("");
    auto link = trimmed(optText(b, "link", 2000, "链接").value_or(""));
    auto type = field::optId(b, "type").value_or(0);
    if (title.empty()) badRequest("请输入通知标题");
    auto id = publishNotice(app.db, title, content, static_cast<int>(type), link);
    app.noteNoticePublished(id);
    if (app.broadcastNotice) app.broadcastNotice();
    return {{"id", id}};
  });
}

}  // namespace mz::svc
