// The author's inspirations (notes that belong to the account, not to a book) and their insights.
// Requests are checked here; store/inspiration reads and writes. Content and tag come apart: the
// interface splits the tag out of the text before sending. Every add and update, whichever view
// sends it, is held to the same length limit.
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/inspiration.hpp"

namespace mz::svc {

namespace {

namespace insp = store::inspiration;

// Bytes a field may carry before its characters are counted (well above any allowed text).
constexpr std::size_t kFieldBytes = 64 * 1024;

struct Note {
  std::string content;
  std::string tag;
  std::optional<bool> pinned;
};

Note checkedNote(const json& b) {
  Note n;
  n.content = field::optStr(b, "content", kFieldBytes).value_or("");
  if (codePointCount(n.content) > insp::kMaxContentChars)
    badRequest("内容请控制在" + std::to_string(insp::kMaxContentChars) + "字以内");
  n.tag = trimmed(field::optStr(b, "tag", kFieldBytes).value_or(""));
  if (n.tag == "__untagged__") n.tag.clear();
  if (codePointCount(n.tag) > insp::kMaxTagChars)
    badRequest("标签请控制在" + std::to_string(insp::kMaxTagChars) + "字以内");
  if (n.tag.find_first_of(" \t\r\n#") != std::string::npos) badRequest("标签格式不正确");
  n.pinned = field::optBool(b, "isPinned");
  return n;
}

}  // namespace

void registerInspirationRoutes(App& app) {
  auto& r = app.router;
  const std::string base = "/writing/inspiration/";

  r.get(base + "inspirationBook", Auth::Required, [&app](Ctx& c) -> json {
    auto keyword = trimmed(c.queryValue("keyword").value_or(""));
    if (codePointCount(keyword) > 100) badRequest("搜索内容不能超过100个字");
    return app.db.read([&](Conn& db) { return insp::list(db, c.userId, keyword); });
  });

  r.post(base + "inspirationAdd", Auth::Required, [&app](Ctx& c) -> json {
    auto n = checkedNote(c.body());
    auto now = nowText();
    return app.db.write(
        [&](Conn& db) { return insp::add(db, c.userId, n.content, n.tag, n.pinned.value_or(false), now); });
  });

  r.post(base + "inspirationUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto n = checkedNote(b);
    auto now = nowText();
    return app.db.write([&](Conn& db) { return insp::update(db, c.userId, id, n.content, n.tag, n.pinned, now); });
  });

  r.post(base + "inspirationDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择灵感");
    if (ids.size() > 1000) badRequest("一次最多删除 1000 项");
    app.db.write([&](Conn& db) { insp::remove(db, c.userId, ids); });
    return nullptr;
  });

  r.get(base + "inspirationInsights", Auth::Required, [&app](Ctx& c) -> json {
    auto today = todayText();
    return app.db.read([&](Conn& db) { return insp::insights(db, c.userId, today); });
  });

  r.post(base + "inspirationDailyRefresh", Auth::Required, [&app](Ctx& c) -> json {
    auto today = todayText();
    return app.db.write([&](Conn& db) { return insp::refreshDaily(db, c.userId, today); });
  });
}

}  // namespace mz::svc
