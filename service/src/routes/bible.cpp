// The story bible: characters and their groups, world settings and their groups, outlines, and the
// sensitive-word check of a chapter's text. Requests are checked here; store/bible reads and
// writes. A group id given as null takes an item out of its group; an absent one leaves it.
#include <memory>

#include "check/words.hpp"
#include "core/json_member.hpp"
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/bible.hpp"

namespace mz::svc {

namespace {

using store::bible::Columns;
using store::bible::GroupRef;
using store::bible::Kind;

// Maximum length that name() passes to optText for any name or title field.
constexpr std::size_t kNameChars = 100;
constexpr std::size_t kTextChars = 20000;     // a character's descriptive texts
constexpr std::size_t kHtmlChars = 200000;    // a setting's detail, an outline's content
// sortNo() accepts values from -1000000000 to 1000000000 inclusive. Anything outside that range is
// a bad request.
constexpr std::int64_t kSortLimit = 1000000000;

// An absent key returns a default GroupRef with given false. Any present key sets given to true,
// so a null or empty id is told apart from a missing key.
GroupRef groupRef(const json& b) {
  GroupRef g;
  auto it = b.find("groupId");
  if (it == b.end()) return g;
  g.given = true;
  g.id = field::optId(b, "groupId");  // null or "" → no group
  return g;
}

// Returns nullopt only when the member is absent or null. A present value must be an integer, or a
// string of decimal digits, and must lie in [lo, hi]; anything else stops the request with a bad
// request built from label.
std::optional<std::int64_t> optInt(const json& b, std::string_view name, std::int64_t lo, std::int64_t hi,
                                   std::string_view label) {
  auto it = b.find(std::string(name));
  if (it == b.end() || it->is_null()) return std::nullopt;
  std::optional<std::int64_t> v;
  // A float such as 1.5, a boolean or an array is not an integer, so v stays empty and the request
  // is rejected below.
  if (it->is_number_integer()) v = it->get<std::int64_t>();
  else if (it->is_string()) {
    // Example inputs: "-12" parses to -12. "1-2" fails the second find, "-" and "" are excluded,
    // and "+5" fails the character set.
    auto s = it->get<std::string>();
    // Limiting the text to 11 characters keeps std::stoll in range, since even "-9999999999" fits
    // in int64. Ruling out a lone "-" keeps stoll from throwing on text with no digits.
    if (!s.empty() && s.size() < 12 && s.find_first_not_of("-0123456789") == std::string::npos &&
        s.find('-', 1) == std::string::npos && s != "-")
      v = std::stoll(s);
  }
  if (!v || *v < lo || *v > hi) badRequest(std::string(label) + "不正确");
  return v;
}

std::optional<std::int64_t> sortNo(const json& b) { return optInt(b, "sortNo", -kSortLimit, kSortLimit, "排序"); }

// The length limit is checked on the raw text before trimming. A name that is all whitespace is
// rejected, while an absent one returns nullopt so callers can apply their own default.
std::optional<std::string> name(const json& b, std::string_view field, std::string_view label) {
  auto v = optText(b, field, kNameChars, label);
  if (v) {
    v = trimmed(*v);
    if (v->empty()) badRequest(std::string(label) + "不能为空");
  }
  return v;
}

// The column name is the JSON field name, and a column is only added when the field is present.
void putText(Columns& cols, const json& b, std::string_view field, std::size_t maxChars, std::string_view label) {
  if (auto v = optText(b, field, maxChars, label)) cols.emplace_back(std::string(field), std::move(*v));
}

void putInt(Columns& cols, std::string_view field, std::optional<std::int64_t> v) {
  if (v) cols.emplace_back(std::string(field), *v);
}

// The fields of a character a request gives (only those present).
Columns characterColumns(const json& b) {
  Columns cols;
  if (auto v = name(b, "name", "角色名称")) cols.emplace_back("name", std::move(*v));
  putInt(cols, "role", optInt(b, "role", 0, 3, "角色身份"));
  putInt(cols, "gender", optInt(b, "gender", 0, 2, "性别"));
  // The age is free text capped at 20, not a number checked by optInt.
  putText(cols, b, "age", 20, "年龄");
  putText(cols, b, "appearance", kTextChars, "外貌特征");
  putText(cols, b, "personality", kTextChars, "性格特点");
  putText(cols, b, "background", kTextChars, "背景故事");
  putText(cols, b, "ability", kTextChars, "能力");
  // A null tags member counts as absent. Otherwise tags must be an array of at most 50 strings,
  // each at most 30 code points, and it is stored as its JSON text.
  if (auto it = b.find("tags"); it != b.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > 50) badRequest("标签格式不正确");
    for (auto& t : *it)
      if (!t.is_string() || codePointCount(t.get<std::string>()) > 30) badRequest("标签格式不正确");
    cols.emplace_back("tags", it->dump());
  }
  putInt(cols, "sortNo", sortNo(b));
  return cols;
}

// Mirrors characterColumns for world settings: type must be 0..5 and the detail may be HTML-sized
// text.
Columns settingColumns(const json& b) {
  Columns cols;
  if (auto v = name(b, "name", "设定名称")) cols.emplace_back("name", std::move(*v));
  putInt(cols, "type", optInt(b, "type", 0, 5, "设定类型"));
  putText(cols, b, "detail", kHtmlChars, "设定详情");
  putInt(cols, "sortNo", sortNo(b));
  return cols;
}

// Linear search over the collected columns. The add routes use it to supply a default name only
// when the request gave none.
bool hasColumn(const Columns& cols, std::string_view name) {
  for (auto& [n, _] : cols)
    if (n == name) return true;
  return false;
}

// Shared by every delete route in this file. Both an empty list and a list of more than 1000 ids
// stop the request before any database work.
std::vector<std::int64_t> idList(const json& b, const char* what) {
  auto ids = field::ids(b, "ids");
  if (ids.empty()) badRequest(std::string("请选择") + what);
  if (ids.size() > 1000) badRequest("一次最多删除 1000 项");
  return ids;
}

// The group routes of one list (characters or settings) under `prefix`.
void registerGroupRoutes(App& app, Kind k, const std::string& prefix, const std::string& listPath) {
  auto& r = app.router;
  // k is captured by value because it is a parameter of this registration call. The list route
  // reads bookId from the query string, while the others read the JSON body.
  r.get(listPath, Auth::Required, [&app, k](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) { return store::bible::groups(db, k, c.userId, bookId); });
  });
  r.post(prefix + "Add", Auth::Required, [&app, k](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    // Adding a group needs no title or sort number: it falls back to a default title and sort 0.
    auto title = name(b, "title", "分组名称").value_or("新建分组");
    auto sort = sortNo(b).value_or(0);
    auto now = nowText();
    auto id = app.db.write(
        [&](Conn& db) { return store::bible::addGroup(db, k, c.userId, bookId, title, sort, now); });
    return {{"id", id}};
  });
  // Unlike Add, title and sort are passed through as optionals, so an update request may carry
  // either, both or neither.
  r.post(prefix + "Update", Auth::Required, [&app, k](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto title = name(b, "title", "分组名称");
    auto sort = sortNo(b);
    auto now = nowText();
    app.db.write([&](Conn& db) { store::bible::updateGroup(db, k, c.userId, id, title, sort, now); });
    return nullptr;
  });
  r.post(prefix + "Delete", Auth::Required, [&app, k](Ctx& c) -> json {
    auto ids = idList(c.body(), "分组");
    app.db.write([&](Conn& db) { store::bible::deleteGroups(db, k, c.userId, ids); });
    return nullptr;
  });
}

// An empty sensitiveWordsFile setting selects the built-in list; otherwise the words come from
// that file.
std::shared_ptr<const check::WordMatcher> loadMatcher(const Settings& s) {
  auto words = s.sensitiveWordsFile.empty() ? check::builtinWords() : check::readWordList(s.sensitiveWordsFile);
  return std::make_shared<const check::WordMatcher>(words);
}

}  // namespace

void registerBibleRoutes(App& app) {
  auto& r = app.router;

  // --- characters ---
  registerGroupRoutes(app, Kind::Character, "/writing/character_group/characterGroup",
                      "/writing/character_group/characterGroupBook");

  r.post("/writing/character/characterPage", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto page = field::paging(b, 100, 500);
    return app.db.read(
        [&](Conn& db) { return store::bible::characterPage(db, c.userId, bookId, page.offset(), page.size); });
  });

  r.post("/writing/character/characterAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto group = groupRef(b);
    auto cols = characterColumns(b);
    // Only Add supplies a default name. Update sends just the columns present, so omitting name in
    // an update leaves it as it was.
    if (!hasColumn(cols, "name")) cols.emplace_back("name", std::string("未命名角色"));
    auto now = nowText();
    auto id = app.db.write(
        [&](Conn& db) { return store::bible::addItem(db, Kind::Character, c.userId, bookId, group, cols, now); });
    return {{"id", id}};
  });

  r.post("/writing/character/characterUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto group = groupRef(b);
    auto cols = characterColumns(b);
    auto now = nowText();
    app.db.write([&](Conn& db) { store::bible::updateItem(db, Kind::Character, c.userId, id, group, cols, now); });
    return nullptr;
  });

  r.post("/writing/character/characterDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = idList(c.body(), "角色");
    app.db.write([&](Conn& db) { store::bible::deleteItems(db, Kind::Character, c.userId, ids); });
    return nullptr;
  });

  // --- world settings ---
  registerGroupRoutes(app, Kind::Setting, "/writing/world_setting_group/worldSettingGroup",
                      "/writing/world_setting_group/worldSettingGroupBook");

  r.get("/writing/world_setting/worldSettingTree", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) { return store::bible::settingTree(db, c.userId, bookId); });
  });

  r.post("/writing/world_setting/worldSettingAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto group = groupRef(b);
    auto cols = settingColumns(b);
    if (!hasColumn(cols, "name")) cols.emplace_back("name", std::string("未命名设定"));
    auto now = nowText();
    auto id = app.db.write(
        [&](Conn& db) { return store::bible::addItem(db, Kind::Setting, c.userId, bookId, group, cols, now); });
    return {{"id", id}};
  });

  r.post("/writing/world_setting/worldSettingUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto group = groupRef(b);
    auto cols = settingColumns(b);
    auto now = nowText();
    app.db.write([&](Conn& db) { store::bible::updateItem(db, Kind::Setting, c.userId, id, group, cols, now); });
    return nullptr;
  });

  r.post("/writing/world_setting/worldSettingDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = idList(c.body(), "设定");
    app.db.write([&](Conn& db) { store::bible::deleteItems(db, Kind::Setting, c.userId, ids); });
    return nullptr;
  });

  // --- outlines ---
  r.get("/writing/outline/outlineTree", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) { return store::bible::outlineTree(db, c.userId, bookId); });
  });

  r.post("/writing/outline/outlineAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    // An absent, null or empty parentId becomes 0 here.
    auto parentId = field::optId(b, "parentId").value_or(0);
    // nodeType must be 0 or 1 and defaults to 1. It also picks the default title on the next line,
    // with 0 getting the folder-style title.
    auto nodeType = optInt(b, "nodeType", 0, 1, "节点类型").value_or(1);
    auto title = name(b, "title", "大纲标题").value_or(nodeType == 0 ? "新建文件夹" : "新大纲");
    auto content = optText(b, "content", kHtmlChars, "大纲内容").value_or("");
    auto sort = sortNo(b).value_or(0);
    auto now = nowText();
    auto id = app.db.write([&](Conn& db) {
      return store::bible::addOutline(db, c.userId, bookId, parentId, static_cast<int>(nodeType), title, content,
                                      sort, now);
    });
    return {{"id", id}};
  });

  r.post("/writing/outline/outlineUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    Columns cols;
    if (auto v = name(b, "title", "大纲标题")) cols.emplace_back("title", std::move(*v));
    putText(cols, b, "content", kHtmlChars, "大纲内容");
    putInt(cols, "sortNo", sortNo(b));
    std::optional<std::int64_t> parentId;
    // Here both an absent and a null parentId give nullopt, so null does not detach the node the
    // way a null groupId does. Any other value that optId reads as no id becomes 0.
    if (b.contains("parentId") && !b["parentId"].is_null()) parentId = field::optId(b, "parentId").value_or(0);
    auto now = nowText();
    app.db.write([&](Conn& db) { store::bible::updateOutline(db, c.userId, id, parentId, cols, now); });
    return nullptr;
  });

  r.post("/writing/outline/outlineDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = idList(c.body(), "大纲");
    app.db.write([&](Conn& db) { store::bible::deleteOutlines(db, c.userId, ids); });
    return nullptr;
  });

  // --- the sensitive-word check ---
  auto matcher = loadMatcher(app.settings);
  r.post("/writing/utility/check", Auth::Required, [matcher](Ctx& c) -> json {
    // The body is the chapter's text and little else: it is checked where it lies in the request,
    // without building a document of it.
    auto text = rawTextMember(c.rawBody, "content");
    // A body with no string member named content is rejected before any matching.
    if (!text) badRequest("缺少参数 content");
    auto res = matcher->checkJsonString(*text);
    json words = json::array();
    json matches = json::array();
    // words lists only the matched words. matches repeats each word with its typeLabel and count,
    // and total is passed through from the matcher.
    for (auto& m : res.matches) {
      words.push_back(m.word);
      matches.push_back({{"word", m.word}, {"typeLabel", m.typeLabel}, {"count", m.count}});
    }
    return {{"words", std::move(words)}, {"matches", std::move(matches)}, {"total", res.total}};
  });
}

}  // namespace mz::svc
