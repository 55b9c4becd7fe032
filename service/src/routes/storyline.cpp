// Storylines, their nodes and relations, plot bindings and timeline events. Requests are checked
// here (lengths, kinds, ranges, id lists); store/storyline reads and writes. A reference given as
// null or "" clears it; an absent one leaves it.
#include <algorithm>
#include <cmath>

#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/storyline.hpp"

namespace mz::svc {

namespace {

namespace sl = store::storyline;
using sl::Columns;

// Request limits used below. kOrderLimit bounds sort and time orders on both sides (−1e9 to 1e9)
// and bounds selection anchors from zero. kPositionLimit bounds canvas coordinates from zero to
// 1e6.
constexpr std::size_t kTitleChars = 80;
constexpr std::size_t kTextChars = 20000;
constexpr std::size_t kMaxIdList = 1000;
constexpr std::size_t kMaxTags = 12;
constexpr std::size_t kTagChars = 30;
constexpr std::size_t kMaxPayloadBytes = 100000;
constexpr std::int64_t kOrderLimit = 1000000000;
constexpr std::int64_t kPositionLimit = 1000000;

// A whole number given as a JSON number (a fraction is rounded) or as decimal text.
std::optional<std::int64_t> optNumber(const json& b, std::string_view name, std::int64_t lo, std::int64_t hi,
                                      std::string_view label) {
  // An absent or null key yields nullopt, so callers leave that column out. Text must be
  // non-empty, shorter than 24 chars and wholly consumed by strtod. For example, "12.6" parses and
  // later rounds to 13, while "12x" stops at 'x', is rejected, and reaches the error.
  auto it = b.find(std::string(name));
  if (it == b.end() || it->is_null()) return std::nullopt;
  std::optional<double> v;
  if (it->is_number()) v = it->get<double>();
  else if (it->is_string()) {
    auto s = it->get<std::string>();
    char* end = nullptr;
    if (!s.empty() && s.size() < 24) {
      double d = std::strtod(s.c_str(), &end);
      if (end && *end == '\0') v = d;
    }
  }
  // isfinite rejects values strtod can produce from text such as "inf" or "nan", and huge numbers
  // that overflow to infinity.
  if (!v || !std::isfinite(*v)) badRequest(std::string(label) + "不正确");
  // Rounding is half away from zero, and the range is checked after rounding. With lo=1 and hi=5,
  // 5.4 is kept as 5 but 5.5 becomes 6 and fails; −2.5 becomes −3.
  double r = std::round(*v);
  if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) badRequest(std::string(label) + "不正确");
  return static_cast<std::int64_t>(r);
}

// Required form of optNumber: an absent or null field gets the same error message as an
// out-of-range one.
std::int64_t number(const json& b, std::string_view name, std::int64_t lo, std::int64_t hi, std::string_view label) {
  auto v = optNumber(b, name, lo, hi, label);
  if (!v) badRequest(std::string(label) + "不正确");
  return *v;
}

// Absent leaves nullopt (no change on update). A title that is only whitespace is rejected instead
// of stored empty. The length limit applies before trimming.
std::optional<std::string> title(const json& b, std::string_view label) {
  auto v = optText(b, "title", kTitleChars, label);
  if (v) {
    v = trimmed(*v);
    if (v->empty()) badRequest(std::string("请填写") + std::string(label));
  }
  return v;
}

// Returns nullopt when the field is absent. Otherwise the value must match one of the allowed
// words exactly, case included; any other value is rejected.
std::optional<std::string> oneOf(const json& b, std::string_view name, std::initializer_list<const char*> allowed,
                                 std::string_view label) {
  auto v = field::optStr(b, name, 64);
  if (!v) return v;
  for (const char* a : allowed)
    if (*v == a) return v;
  badRequest(std::string(label) + "不正确");
}

// Unlike title(), text that trims to nothing is still stored, as an empty string, so a client can
// blank these fields.
void putText(Columns& cols, const json& b, std::string_view name, std::size_t maxChars, std::string_view label) {
  if (auto v = optText(b, name, maxChars, label)) cols.emplace_back(std::string(name), trimmed(*v));
}

void putInt(Columns& cols, std::string_view name, std::optional<std::int64_t> v) {
  if (v) cols.emplace_back(std::string(name), *v);
}

// A list of ids as id texts; numbers and decimal texts are accepted.
void putIds(Columns& cols, const json& b, std::string_view name, std::string_view label) {
  auto it = b.find(std::string(name));
  if (it == b.end() || it->is_null()) return;
  if (!it->is_array() || it->size() > kMaxIdList) badRequest(std::string(label) + "不正确");
  json out = json::array();
  for (auto& e : *it) {
    std::string s;
    if (e.is_number_integer() && e.get<std::int64_t>() > 0) s = std::to_string(e.get<std::int64_t>());
    else if (e.is_string()) s = e.get<std::string>();
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      badRequest(std::string(label) + "不正确");
    if (std::find(out.begin(), out.end(), json(s)) == out.end()) out.push_back(s);
  }
  cols.emplace_back(std::string(name), out.dump());
}

// At most 12 entries, each a string of at most 30 code points measured before trimming. Entries
// that trim to empty are dropped, so the stored array can be shorter or empty. Duplicate tags are
// kept.
void putTags(Columns& cols, const json& b) {
  auto it = b.find("tags");
  if (it == b.end() || it->is_null()) return;
  if (!it->is_array()) badRequest("标签格式不正确");
  if (it->size() > kMaxTags) badRequest("标签最多 12 个");
  json out = json::array();
  for (auto& t : *it) {
    if (!t.is_string() || codePointCount(t.get<std::string>()) > kTagChars) badRequest("标签格式不正确");
    auto s = trimmed(t.get<std::string>());
    if (!s.empty()) out.push_back(s);
  }
  cols.emplace_back("tags", out.dump());
}

// Three cases: absent leaves the payload; null stores an empty string; an object is stored as its
// compact JSON dump, limited to 100000 bytes of that text. Arrays and scalars are rejected.
void putPayload(Columns& cols, const json& b) {
  auto it = b.find("payload");
  if (it == b.end()) return;
  if (it->is_null()) {
    cols.emplace_back("payload", std::string());
    return;
  }
  if (!it->is_object()) badRequest("节点附加信息不正确");
  auto text = it->dump();
  if (text.size() > kMaxPayloadBytes) badRequest("节点附加信息过大");
  cols.emplace_back("payload", std::move(text));
}

// Linear scan of column names; the add handlers use it to insist on a title that the shared
// builders leave optional.
bool has(const Columns& cols, std::string_view name) {
  for (auto& [n, _] : cols)
    if (n == name) return true;
  return false;
}

// Collects only the fields the body supplies, so add and update share it. Checks run in this
// order, so the first bad field decides the error returned.
Columns nodeColumns(const json& b) {
  Columns cols;
  if (auto v = title(b, "节点名称")) cols.emplace_back("title", std::move(*v));
  if (auto v = oneOf(b, "nodeType",
                     {"plot", "character", "clue", "location", "organization", "goal", "ability", "turning", "custom"},
                     "节点类型"))
    cols.emplace_back("nodeType", std::move(*v));
  if (auto v = oneOf(b, "status", {"active", "draft", "closed"}, "节点状态")) cols.emplace_back("status", std::move(*v));
  putText(cols, b, "summary", kTextChars, "事件摘要");
  putText(cols, b, "location", 80, "关联地点");
  putIds(cols, b, "chapterIds", "关联章节");
  putIds(cols, b, "characterIds", "关联角色");
  putIds(cols, b, "settingIds", "关联设定");
  putIds(cols, b, "predecessorNodeIds", "前置节点");
  putIds(cols, b, "successorNodeIds", "后置节点");
  putTags(cols, b);
  putInt(cols, "positionX", optNumber(b, "positionX", 0, kPositionLimit, "节点位置"));
  putInt(cols, "positionY", optNumber(b, "positionY", 0, kPositionLimit, "节点位置"));
  putInt(cols, "sortNo", optNumber(b, "sortNo", -kOrderLimit, kOrderLimit, "排序"));
  putPayload(cols, b);
  return cols;
}

// Same pattern as nodeColumns; storylineId and chapterId are not columns here but are read through
// ref() by the handlers.
Columns eventColumns(const json& b) {
  Columns cols;
  if (auto v = title(b, "事件标题")) cols.emplace_back("title", std::move(*v));
  if (auto v = oneOf(b, "lineType", {"main", "branch"}, "所属线型")) cols.emplace_back("lineType", std::move(*v));
  putText(cols, b, "timeLabel", 80, "时间标记");
  putText(cols, b, "timePoint", 80, "时间点");
  putInt(cols, "timeOrder", optNumber(b, "timeOrder", -kOrderLimit, kOrderLimit, "时间排序"));
  putText(cols, b, "location", 160, "地点");
  putText(cols, b, "summary", kTextChars, "事件概述");
  putText(cols, b, "cause", kTextChars, "前因");
  putText(cols, b, "effect", kTextChars, "后果");
  putText(cols, b, "note", kTextChars, "备注");
  putInt(cols, "conflictLevel", optNumber(b, "conflictLevel", 1, 5, "冲突强度"));
  putIds(cols, b, "characterIds", "关联角色");
  putIds(cols, b, "settingIds", "关联设定");
  putIds(cols, b, "relatedEventIds", "关联事件");
  return cols;
}

// given records whether the key exists at all, so the store can tell "leave as is" (absent) from
// "set or clear" (present, with id from field::optId).
sl::Ref ref(const json& b, std::string_view name) {
  sl::Ref r;
  if (!b.contains(std::string(name))) return r;
  r.given = true;
  r.id = field::optId(b, name);
  return r;
}

// One to 1000 ids; an empty selection is rejected instead of deleting nothing.
std::vector<std::int64_t> deleteIds(const json& b, const char* what) {
  auto ids = field::ids(b, "ids");
  if (ids.empty()) badRequest(std::string("请选择") + what);
  if (ids.size() > 1000) badRequest("一次最多删除 1000 项");
  return ids;
}

// An absent key and a non-array value both report the parameter as missing. Every element must be
// an object. The returned reference points into the request body, which the handlers use only
// while it is alive.
const json& list(const json& b, std::string_view name, std::size_t max, std::string_view label) {
  auto it = b.find(std::string(name));
  if (it == b.end() || !it->is_array()) badRequest(std::string("缺少参数 ") + std::string(name));
  if (it->size() > max) badRequest(std::string(label) + "过多");
  for (auto& e : *it)
    if (!e.is_object()) badRequest(std::string(label) + "不正确");
  return *it;
}

// With no parts query the default OverviewParts is used. With one, all flags start false and each
// named list is switched on. Segments split on commas; empty segments are skipped, and names are
// case-sensitive and untrimmed. So "nodes,,bindings," sets two flags, "nodes, bindings" fails on "
// bindings", and "" leaves all false.
sl::OverviewParts overviewParts(const std::optional<std::string>& text) {
  if (!text) return {};
  sl::OverviewParts p{false, false, false, false, false};
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty()) continue;
    bool* flag = name == "storylines"       ? &p.storylines
                 : name == "nodes"          ? &p.nodes
                 : name == "nodeRelations"  ? &p.nodeRelations
                 : name == "timelineEvents" ? &p.timelineEvents
                 : name == "bindings"       ? &p.bindings
                                            : nullptr;
    if (!flag) badRequest("参数 parts 不正确");
    *flag = true;
  }
  return p;
}

}  // namespace

// Each handler validates the body and builds its columns before entering app.db.read or write, so
// a bad request fails before any store access. The lambdas hold app by reference.
void registerStorylineRoutes(App& app) {
  auto& r = app.router;

  // `parts` (optional): the lists the caller reads, comma-separated; the timeline reads no
  // relations and has its own events.
  r.get("/writing/storyline/storylineList", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    auto parts = overviewParts(c.queryValue("parts"));
    return app.db.read([&](Conn& db) { return sl::overview(db, c.userId, bookId, parts); });
  });

  r.post("/writing/storyline/storylineAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    Columns cols;
    // Defaults when fields are absent: title "主线", lineType main, status active, and importance 5
    // for main or 3 otherwise. For example, {"lineType":"branch"} gets importance 3.
    cols.emplace_back("title", title(b, "故事线名称").value_or("主线"));
    auto lineType = oneOf(b, "lineType", {"main", "branch"}, "线型").value_or("main");
    cols.emplace_back("lineType", lineType);
    cols.emplace_back("status", oneOf(b, "status", {"active", "draft", "closed"}, "状态").value_or("active"));
    cols.emplace_back("importance",
                      optNumber(b, "importance", 1, 5, "重要程度").value_or(lineType == "main" ? 5 : 3));
    putText(cols, b, "summary", kTextChars, "故事线简介");
    auto now = nowText();
    return app.db.write([&](Conn& db) { return sl::addStoryline(db, c.userId, bookId, cols, now); });
  });

  r.post("/writing/storyline/storylineNodeAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    // optId gives nothing for absent, null or "", and all three get the same error: a node must
    // belong to a storyline.
    auto storylineId = field::optId(b, "storylineId");
    if (!storylineId) badRequest("请选择所属故事线");
    auto cols = nodeColumns(b);
    // Title is required on add only; nodeColumns alone would accept its absence.
    if (!has(cols, "title")) badRequest("请填写节点名称");
    auto now = nowText();
    return app.db.write([&](Conn& db) { return sl::addNode(db, c.userId, bookId, *storylineId, cols, now); });
  });

  r.post("/writing/storyline/storylineNodeUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    std::optional<std::int64_t> storylineId;
    // Absent keeps the current storyline. Present but null or "" is rejected, so a node cannot be
    // detached, unlike an event's storylineId.
    if (b.contains("storylineId")) {
      storylineId = field::optId(b, "storylineId");
      if (!storylineId) badRequest("请选择所属故事线");
    }
    auto cols = nodeColumns(b);
    auto now = nowText();
    return app.db.write([&](Conn& db) { return sl::updateNode(db, c.userId, id, storylineId, cols, now); });
  });

  r.post("/writing/storyline/storylineNodeDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = deleteIds(c.body(), "故事节点");
    app.db.write([&](Conn& db) { sl::deleteNodes(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/storyline/storylineNodePositionSave", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    std::vector<sl::Position> positions;
    // At most sl::kMaxNodes entries. Every entry is validated before the write, so one bad
    // coordinate rejects the whole batch.
    for (auto& p : list(b, "positions", sl::kMaxNodes, "节点位置"))
      positions.push_back({field::id(p, "id"), number(p, "positionX", 0, kPositionLimit, "节点位置"),
                           number(p, "positionY", 0, kPositionLimit, "节点位置")});
    auto now = nowText();
    app.db.write([&](Conn& db) { sl::savePositions(db, c.userId, bookId, positions, now); });
    return nullptr;
  });

  r.post("/writing/storyline/storylineNodeRelationSave", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    std::vector<sl::Relation> relations;
    for (auto& e : list(b, "relations", sl::kMaxRelations, "连线")) {
      // Per-relation defaults: type link, an empty trimmed description, and strength 3. Relations
      // with the same endpoints are not merged here.
      sl::Relation rel{field::id(e, "fromNodeId"), field::id(e, "toNodeId"),
                       oneOf(e, "relationType", {"branch", "peer", "link"}, "连线类型").value_or("link"),
                       trimmed(optText(e, "description", 200, "连线说明").value_or("")),
                       optNumber(e, "strength", 1, 5, "连线强度").value_or(3)};
      // Self-links are rejected here; other graph rules are left to saveRelations.
      if (rel.from == rel.to) badRequest("连线的两端不能是同一个节点");
      relations.push_back(std::move(rel));
    }
    return app.db.write([&](Conn& db) { return sl::saveRelations(db, c.userId, bookId, relations); });
  });

  r.post("/writing/storyline/plotBindingAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    sl::Binding bind;
    bind.nodeId = field::optId(b, "storylineNodeId");
    bind.eventId = field::optId(b, "timelineEventId");
    // A binding needs a story node, a timeline event, or both. The chapter is optional.
    if (!bind.nodeId && !bind.eventId) badRequest("请选择要绑定的故事节点或时间节点");
    bind.chapterId = field::optId(b, "chapterId");
    bind.anchorStart = optNumber(b, "anchorStart", 0, kOrderLimit, "选区位置");
    bind.anchorEnd = optNumber(b, "anchorEnd", 0, kOrderLimit, "选区位置");
    // Order is checked only when both anchors are given, and equality is allowed. For example,
    // start 10 with end 10 passes and end 9 fails. A lone anchor is accepted.
    if (bind.anchorStart && bind.anchorEnd && *bind.anchorEnd < *bind.anchorStart) badRequest("选区位置不正确");
    bind.anchorText = optText(b, "anchorText", kTextChars, "选区文本").value_or("");
    bind.anchorLabel = optText(b, "anchorLabel", 200, "选区标签").value_or("");
    auto now = nowText();
    auto id = app.db.write([&](Conn& db) { return sl::addBinding(db, c.userId, bookId, bind, now); });
    // Wraps the new binding id in an object instead of returning the store's value directly.
    return {{"id", id}};
  });

  r.post("/writing/storyline/plotBindingDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = deleteIds(c.body(), "绑定");
    app.db.write([&](Conn& db) { sl::deleteBindings(db, c.userId, ids); });
    return nullptr;
  });

  r.get("/writing/timeline/timelineEventList", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    return app.db.read([&](Conn& db) { return sl::events(db, c.userId, bookId); });
  });

  r.post("/writing/timeline/timelineEventAdd", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto cols = eventColumns(b);
    // As with nodes, only add requires a title; update accepts a body without one.
    if (!has(cols, "title")) badRequest("请填写事件标题");
    // Both references are read before the write, so an absent key reaches addEvent with
    // given=false.
    auto storyline = ref(b, "storylineId");
    auto chapter = ref(b, "chapterId");
    auto now = nowText();
    return app.db.write(
        [&](Conn& db) { return sl::addEvent(db, c.userId, bookId, storyline, chapter, cols, now); });
  });

  r.post("/writing/timeline/timelineEventUpdate", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    // Only supplied fields change. A supplied title that trims to empty is still rejected by
    // title().
    auto cols = eventColumns(b);
    auto storyline = ref(b, "storylineId");
    auto chapter = ref(b, "chapterId");
    auto now = nowText();
    return app.db.write(
        [&](Conn& db) { return sl::updateEvent(db, c.userId, id, storyline, chapter, cols, now); });
  });

  r.post("/writing/timeline/timelineEventDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = deleteIds(c.body(), "时间节点");
    app.db.write([&](Conn& db) { sl::deleteEvents(db, c.userId, ids); });
    return nullptr;
  });

  r.post("/writing/timeline/timelineEventOrderSave", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    std::vector<sl::Order> orders;
    // At most sl::kMaxEvents entries. Each needs an id and a timeOrder in the same range
    // eventColumns enforces, and any bad entry rejects the batch.
    for (auto& o : list(b, "orders", sl::kMaxEvents, "时间顺序"))
      orders.push_back({field::id(o, "id"), number(o, "timeOrder", -kOrderLimit, kOrderLimit, "时间排序")});
    auto now = nowText();
    app.db.write([&](Conn& db) { sl::saveOrder(db, c.userId, bookId, orders, now); });
    return nullptr;
  });
}

}  // namespace mz::svc
