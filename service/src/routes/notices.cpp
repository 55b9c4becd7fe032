// Notices (global, with a read / cleared state per author), feedback, and the admin publish call.
// Requests are checked here; the notice store (store/notices) reads and writes.
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/notices.hpp"

namespace mz::svc {

void registerNoticeRoutes(App& app) {
  auto& r = app.router;

  // Signed out (author 0, who has no states) the page lists every published notice, unread.
  r.get("/notice/info/page", Auth::Optional, [&app](Ctx& c) -> json {
    // A token that no longer works is still answered 401, so the interface renews it.
    if (c.userId == 0 && !c.header("authorization").empty()) fail(401, "登录失效，请重新登录");
    auto p = field::queryPaging(c, 12, 100);
    return app.db.read([&](Conn& db) { return store::noticePage(db, c.userId, p); });
  });

  r.get("/notice/info/unreadCount", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) { return store::unreadNotices(db, c.userId); });
  });

  // Reading, read-all and clearing below change only the caller's own state for a notice; the
  // published notices themselves stay shared by every author.
  r.post("/notice/info/read", Auth::Required, [&app](Ctx& c) -> json {
    // The notice id comes from the JSON body through field::id, not from the query string.
    auto id = field::id(c.body(), "noticeId");
    app.db.writeCommitted([&](Conn& db) { store::readNotice(db, c.userId, id); });
    return nullptr;
  });

  r.post("/notice/info/readAll", Auth::Required, [&app](Ctx& c) -> json {
    app.db.writeCommitted([&](Conn& db) { store::readAllNotices(db, c.userId); });
    return nullptr;
  });

  r.post("/notice/info/clear", Auth::Required, [&app](Ctx& c) -> json {
    app.db.writeCommitted([&](Conn& db) { store::clearNotices(db, c.userId); });
    return nullptr;
  });

  r.post("/notice/feedback/submit", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    // Title, description and contact are each optional in the body, limited to 120, 5000 and 120
    // characters by optText, and trimmed; an absent field becomes empty text.
    auto title = trimmed(optText(b, "title", 120, "问题标题").value_or(""));
    auto description = trimmed(optText(b, "description", 5000, "问题描述").value_or(""));
    auto contact = trimmed(optText(b, "contact", 120, "联系方式").value_or(""));
    auto source = field::optStr(b, "source", 20).value_or("web");
    // Only these two sources are stored: any other value, such as "mobile", is stored as "web".
    if (source != "desktop" && source != "web") source = "web";
    // Checked after trimming, so a title of spaces only is refused just like a missing one.
    if (title.empty()) badRequest("请输入问题标题");
    if (description.empty()) badRequest("请输入问题描述");
    json context = json::array();
    // contextInfo may be absent or null, which leaves an empty list; otherwise it must be an array
    // of at most 50 objects.
    if (b.contains("contextInfo") && !b["contextInfo"].is_null()) {
      if (!b["contextInfo"].is_array() || b["contextInfo"].size() > 50) badRequest("contextInfo 格式不正确");
      for (auto& e : b["contextInfo"]) {
        if (!e.is_object()) badRequest("contextInfo 格式不正确");
        auto label = field::optStr(e, "label", 200).value_or("");
        std::string value;
        // A string value is kept as it is; any other non-null value is stored as its JSON text, so
        // the number 3 becomes "3"; a missing or null value becomes empty text.
        if (e.contains("value") && e["value"].is_string()) value = e["value"].get<std::string>();
        else if (e.contains("value") && !e["value"].is_null()) value = e["value"].dump();
        // The limit counts bytes of the converted value, so 700 three-byte characters (2100 bytes)
        // are already refused.
        if (value.size() > 2000) badRequest("contextInfo 内容过长");
        context.push_back({{"label", label}, {"value", value}});
      }
    }
    // The context is stored as JSON text; with no contextInfo that text is an empty array.
    store::Feedback f{title, description, contact, context.dump(), source};
    auto id = app.db.writeCommitted([&](Conn& db) { return store::addFeedback(db, c.userId, f); });
    return {{"id", id}};
  });

  r.get("/notice/feedback/myPage", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::queryPaging(c, 6, 100);
    return app.db.read([&](Conn& db) { return store::feedbackPage(db, c.userId, p); });
  });

  // Publishing a notice: guarded by the admin token from the settings; off when none is set.
  r.post("/admin/notice/publish", Auth::None, [&app](Ctx& c) -> json {
    if (app.settings.adminToken.empty()) notFound("接口不存在：/admin/notice/publish");
    // The token is looked for in x-admin-token first; only when that header is empty is an
    // Authorization header starting with "Bearer " used, with those first 7 characters cut off.
    auto given = c.header("x-admin-token");
    if (given.empty()) {
      auto a = c.header("authorization");
      if (a.rfind("Bearer ", 0) == 0) given = a.substr(7);
    }
    if (given.empty() || !sameSecret(given, app.settings.adminToken)) fail(403, "当前账号无权限访问");
    const auto& b = c.body();
    auto title = trimmed(optText(b, "title", 200, "标题").value_or(""));
    // Unlike the title and the link, the content keeps its surrounding whitespace.
    auto content = optText(b, "content", 10000, "内容").value_or("");
    auto link = trimmed(optText(b, "link", 2000, "链接").value_or(""));
    // type defaults to 0 and is narrowed to int for publishNotice.
    auto type = field::optId(b, "type").value_or(0);
    if (title.empty()) badRequest("请输入通知标题");
    // Storing comes first, then noteNoticePublished with the new id, then the broadcast, which is
    // attempted only when a broadcastNotice callback is set.
    auto id = publishNotice(app.db, title, content, static_cast<int>(type), link);
    app.noteNoticePublished(id);
    if (app.broadcastNotice) app.broadcastNotice();
    return {{"id", id}};
  });
}

}  // namespace mz::svc
