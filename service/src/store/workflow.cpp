/*
 * Keeps one author's book drafts in the workflowDrafts table and turns a finished draft into a
 * book with volumes and chapters. Every public call filters by both draft id and user id, so
 * another author's draft looks missing. draftJson maps a row selected in kColumns order to JSON
 * and parses the stored JSON parts back. history turns those objects into list entries through
 * historyEntry. build checks the outline's shape and size before anything is written, then creates
 * the book, one volume row per outline volume and one chapter row per outline chapter, attaches
 * the plans from volumePlan and chapterPlan, and marks the draft completed. lockModel sets
 * modelLockedAt once, and save changes the model only while that column is still empty.
 */
#include "store/workflow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <mz/text.hpp>

#include "store/books.hpp"
#include "store/chapters.hpp"

namespace mz::svc::store::workflow {

namespace {

// The order here must match the indexes draftJson reads, 0 through 15, so adding a column means
// changing both places.
constexpr const char* kColumns =
    "id, currentStep, ideaText, ideaMeta, genreData, marketData, worldData, rolesData, outlineData, modelCode, "
    "modelName, modelLockedAt, status, bookId, createTime, updateTime";

// A NULL column and text that parseJson returns as discarded both give null, so a damaged part
// reads as absent instead of throwing.
json part(Stmt& st, int col) {
  if (st.isNull(col)) return nullptr;
  auto j = parseJson(st.str(col));
  return j.is_discarded() ? json(nullptr) : j;
}

// modelCode, modelName and modelLockedAt are stored as '' when unset and are reported as null
// here. A NULL bookId also stays null.
json draftJson(Stmt& st) {
  auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
  return {{"id", st.i64(0)},
          {"currentStep", st.i64(1)},
          {"ideaText", st.str(2)},
          {"ideaMeta", part(st, 3)},
          {"genreData", part(st, 4)},
          {"marketData", part(st, 5)},
          {"worldData", part(st, 6)},
          {"rolesData", part(st, 7)},
          {"outlineData", part(st, 8)},
          {"modelCode", orNull(st.str(9))},
          {"modelName", orNull(st.str(10))},
          {"modelLockedAt", orNull(st.str(11))},
          {"status", st.str(12)},
          {"bookId", st.isNull(13) ? json(nullptr) : json(st.i64(13))},
          {"createTime", st.str(14)},
          {"updateTime", st.str(15)}};
}

// Both id and userId are in the WHERE clause, so a draft that belongs to another user takes the
// same notFound path as a missing one.
json draft(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kColumns + " FROM workflowDrafts WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  if (!st.step()) notFound("草稿不存在或已被删除");
  return draftJson(st);
}

// Only checks existence. save and remove rely on it before they run statements that filter by id
// alone.
void requireDraft(Conn& c, std::int64_t userId, std::int64_t id) {
  if (!c.scalar("SELECT 1 FROM workflowDrafts WHERE id=?1 AND userId=?2", id, userId)) notFound("草稿不存在或已被删除");
}

// Returns a copy of the member, or null for a non-object or a missing key, so calls such as
// field(field(x, a), b) can be chained on any input.
json field(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? json(nullptr) : *it;
}

// A string is returned as is and a number as its JSON text (3 gives "3", 2.5 gives "2.5"). Arrays,
// objects, booleans and null give "".
std::string str(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// Trims only space, tab, CR and LF, so a string made only of these becomes "".
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The first `n` characters of a text.
std::string cut(const std::string& s, std::size_t n) {
  // The length is counted on what mz::text::decode returns, not in bytes. A text already within n
  // is returned unchanged, without re-encoding.
  auto t = mz::text::decode(s);
  if (t.size() <= n) return s;
  return mz::text::encode(t.substr(0, n));
}

// Changes only A–Z. Every other byte, including those of non-ASCII text, passes through unchanged,
// so Chinese keywords must match exactly.
std::string lowerAscii(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// The outline's volumes: the `volumes` of an object, or the list itself.
json outlineVolumes(const json& outline) {
  if (outline.is_array()) return outline;
  if (outline.is_object() && outline.contains("volumes") && outline["volumes"].is_array()) return outline["volumes"];
  // Any other shape, including a null outline, gives an empty list, which build refuses.
  return json::array();
}

// Uses the genre title first, then the idea text, then a fixed placeholder, and cuts the result to
// 20 characters. ideaText is always a string because draftJson reads it with st.str.
std::string titleOf(const json& d) {
  auto t = trim(str(d["genreData"], "title"));
  if (t.empty()) t = trim(d["ideaText"].get<std::string>());
  if (t.empty()) return "未命名脑洞";
  return cut(t, 20);
}

// Adds up the integer chapterBudget of each bookPlan volume, each clamped to 0..100000. Example:
// budgets 120 and 80 give 200. If the total is 0, it counts the outline's chapter lists instead:
// volumes with 30 and 25 chapters give 55.
std::int64_t plannedChapters(const json& outline) {
  std::int64_t budget = 0;
  {
    auto vs = field(field(outline, "bookPlan"), "volumes");
    if (vs.is_array())
      for (auto& v : vs)
        if (v.is_object() && v.contains("chapterBudget") && v["chapterBudget"].is_number_integer())
          budget += std::clamp<std::int64_t>(v["chapterBudget"].get<std::int64_t>(), 0, 100000);
  }
  if (budget > 0) return budget;
  std::int64_t n = 0;
  for (auto& v : outlineVolumes(outline))
    if (v.is_object() && v.contains("chapters") && v["chapters"].is_array()) n += static_cast<std::int64_t>(v["chapters"].size());
  return n;
}

// "约 14.4 万字" for the planned chapters at the usual 2,400 characters each.
std::string estimatedWords(const json& outline) {
  // Example: 3 planned chapters give 7200, which is under 10000 and so prints "约 7200 字". An
  // outline with no chapters gives "", an empty label.
  auto words = plannedChapters(outline) * 2400;
  if (words <= 0) return "";
  char buf[64];
  if (words < 10000)
    std::snprintf(buf, sizeof buf, "约 %lld 字", static_cast<long long>(words));
  else
    std::snprintf(buf, sizeof buf, "约 %.1f 万字", static_cast<double>(words) / 10000.0);
  return buf;
}

// The preview is the trimmed idea cut to 80 characters. modelName falls back to modelCode, and
// then to "" when both are null.
json historyEntry(const json& d) {
  auto market = d["marketData"];
  auto step = d["currentStep"].get<std::int64_t>();
  return {{"id", d["id"]},
          {"title", titleOf(d)},
          {"status", d["status"]},
          {"step", step},
          {"stepName", stepName(step)},
          {"preview", cut(trim(d["ideaText"].get<std::string>()), 80)},
          {"estimatedWordsLabel", estimatedWords(d["outlineData"])},
          {"updatedAt", d["updateTime"]},
          {"platformLabel", str(market, "platform")},
          {"categoryLabel", str(market, "category")},
          {"audienceLabel", str(market, "audience")},
          {"modelName", !d["modelName"].is_null() ? d["modelName"] : d["modelCode"].is_null() ? json("") : d["modelCode"]},
          {"bookId", d["bookId"]}};
}

// Accepts either the display label or the code itself. Anything else, including "", counts as
// "male".
std::string audienceCode(const std::string& label) {
  if (label == "女频" || label == "female") return "female";
  if (label == "出版" || label == "pub") return "pub";
  return "male";
}

// Copies only a non-empty value, cut to 2000 characters. A missing key leaves any earlier value in
// `to` untouched.
void copyText(json& to, const json& from, const char* key) {
  auto v = str(from, key);
  if (!v.empty()) to[key] = cut(v, 2000);
}

// An integer is returned as is and a float is rounded (2.5 gives 3). Strings such as "3", and
// missing keys, give the fallback.
std::int64_t intOr(const json& j, const char* key, std::int64_t fallback) {
  auto v = field(j, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) return static_cast<std::int64_t>(std::llround(v.get<double>()));
  return fallback;
}

// The plan of volume `no` (1-based): the current volume plan when it is that volume, the book
// plan's budget, and the outline volume's own text.
json volumePlan(const json& outline, const json& vol, std::int64_t no) {
  json plan = {{"volumeNo", no}};
  auto current = field(outline, "currentVolumePlan");
  // A currentVolumePlan without volumeNo counts as volume 1.
  if (current.is_object() && intOr(current, "volumeNo", 1) == no)
    for (auto key : {"title", "goal", "conflict", "payoff", "exitHook"}) copyText(plan, current, key);
  if (current.is_object() && intOr(current, "volumeNo", 1) == no && intOr(current, "chapterBudget", 0) > 0)
    plan["chapterBudget"] = intOr(current, "chapterBudget", 0);
  auto book = field(outline, "bookPlan");
  // A bookPlan entry needs an explicit volumeNo, because its fallback of 0 never equals a 1-based
  // number. When several entries match, the last one's budget is kept.
  if (!plan.contains("chapterBudget") && book.is_object() && book["volumes"].is_array())
    for (auto& v : book["volumes"])
      if (v.is_object() && intOr(v, "volumeNo", 0) == no && intOr(v, "chapterBudget", 0) > 0)
        plan["chapterBudget"] = intOr(v, "chapterBudget", 0);
  auto chapters = field(vol, "chapters");
  // With no positive budget from either plan, the volume's own chapter count is used, and 0 when
  // it has no chapter list.
  if (!plan.contains("chapterBudget")) plan["chapterBudget"] = chapters.is_array() ? chapters.size() : 0;
  auto meta = str(vol, "meta");
  if (!meta.empty()) plan["summary"] = cut(meta, 2000);
  // The volume's meta serves as the goal only when the current plan gave none.
  if (!plan.contains("goal") && !meta.empty()) plan["goal"] = cut(meta, 2000);
  return plan;
}

// The segment of the first volume that holds chapter `no`, as planned by the outline.
struct Segment {
  // `function` is set only from futureSegmentsPreview. The current segment plan fills the other
  // four fields.
  std::string goal, conflict, payoff, hook, function;
};

// Only the volume named by currentVolumePlan (volume 1 by default) gets segment data; every other
// volume gets an empty Segment. Missing bounds default to start 0 and end -1, so an entry without
// chapterEnd matches nothing. Example: with a current segment covering 1–10 and a preview covering
// 11–20, chapter 7 takes the current segment's goal, conflict, payoff and hook, and chapter 12
// takes the preview's segmentFunction as both goal and function. If several previews match, the
// last one wins.
Segment segmentOf(const json& outline, std::int64_t volumeNo, std::int64_t no) {
  Segment s;
  auto current = field(outline, "currentVolumePlan");
  if (volumeNo != (current.is_object() ? intOr(current, "volumeNo", 1) : 1)) return s;
  auto seg = field(field(outline, "currentSegmentPlan"), "segment");
  if (seg.is_object() && no >= intOr(seg, "chapterStart", 0) && no <= intOr(seg, "chapterEnd", -1)) {
    s.goal = str(seg, "segmentGoal");
    s.conflict = str(seg, "segmentConflict");
    s.payoff = str(seg, "segmentPayoff");
    s.hook = str(seg, "segmentHook");
    return s;
  }
  auto future = field(outline, "futureSegmentsPreview");
  if (future.is_array())
    for (auto& f : future)
      if (f.is_object() && no >= intOr(f, "chapterStart", 0) && no <= intOr(f, "chapterEnd", -1))
        s.goal = s.function = str(f, "segmentFunction");
  return s;
}

// A chapter's plan: its own `planMeta` from the outline when it brings one, else one made from
// its summary, tag and segment.
json chapterPlan(const json& outline, const json& ch, std::int64_t volumeNo, std::int64_t no, const std::string& volumeGoal) {
  auto own = field(ch, "planMeta");
  // A planMeta that comes with the outline is returned as is, with no cutting or defaults.
  if (own.is_object()) return own;
  auto seg = segmentOf(outline, volumeNo, no);
  auto title = trim(str(ch, "title"));
  auto summary = trim(str(ch, "summary"));
  auto tag = trim(str(ch, "tag"));
  json beats = json::array();
  auto given = field(ch, "sceneBeats");
  // Scene beats from the outline are kept unchanged. Otherwise one opening beat is built from the
  // title, the summary and the segment.
  if (given.is_array() && !given.empty()) {
    beats = given;
  } else {
    beats.push_back({{"beatNo", 1},
                     {"title", title.empty() ? "开场" : cut(title, 60)},
                     {"objective", summary.empty() ? cut(title, 200) : cut(summary, 400)},
                     {"conflict", cut(seg.conflict, 400)},
                     {"payoff", cut(seg.payoff, 400)},
                     {"exitHook", cut(seg.hook, 400)}});
  }
  // targetWords defaults to 2400 and is clamped to 800..20000, so 500 becomes 800. segmentGoal
  // falls back to the volume goal, and chapterFunction prefers the chapter's tag over the segment
  // function.
  return {{"targetWords", std::clamp<std::int64_t>(intOr(ch, "targetWords", 2400), 800, 20000)},
          {"sceneBeats", beats},
          {"currentBeatIndex", 0},
          {"segmentGoal", cut(seg.goal.empty() ? volumeGoal : seg.goal, 400)},
          {"chapterFunction", cut(tag.empty() ? seg.function : tag, 100)},
          {"mustPayoff", cut(seg.payoff, 400)},
          {"mustHook", cut(seg.hook, 400)},
          {"forbiddenDrift", json::array()},
          {"chapterStatus", "drafting"}};
}

// error_handler_t::replace swaps invalid UTF-8 for a replacement character instead of throwing, so
// a bad byte in outline text cannot make dump fail.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

const char* stepName(std::int64_t step) {
  static const char* kNames[] = {"灵感萌芽", "题材定调", "平台定向", "世界设定", "角色卡池", "生成大纲"};
  // Any step outside 1..6 is shown with the first label.
  return step >= 1 && step <= 6 ? kNames[step - 1] : "灵感萌芽";
}

json create(Conn& c, std::int64_t userId, const std::string& model, const std::string& modelName,
            const std::string& now) {
  // The count is checked before the insert, so an author already at kMaxDrafts gets badRequest and
  // no row is added.
  if (c.scalar("SELECT count(*) FROM workflowDrafts WHERE userId=?1", userId).value_or(0) >= kMaxDrafts)
    badRequest("草稿数量已达上限（" + std::to_string(kMaxDrafts) + "），请先删除不需要的草稿");
  c.run(
      "INSERT INTO workflowDrafts(userId, modelCode, modelName, createTime, updateTime) VALUES(?1,?2,?3,?4,?4)",
      userId, model, model.empty() ? std::string() : modelName, now);
  return draft(c, userId, c.lastInsertId());
}

json info(Conn& c, std::int64_t userId, std::int64_t id) { return draft(c, userId, id); }

json save(Conn& c, std::int64_t userId, std::int64_t id, const DraftPatch& p, const std::string& now) {
  requireDraft(c, userId, id);
  // Each present field gets its own UPDATE by id alone. requireDraft has already confirmed the
  // owner.
  if (p.currentStep) c.run("UPDATE workflowDrafts SET currentStep=?1 WHERE id=?2", *p.currentStep, id);
  if (p.ideaText) c.run("UPDATE workflowDrafts SET ideaText=?1 WHERE id=?2", *p.ideaText, id);
  // Column names come from this fixed list; values are bound.
  auto set = [&](const char* col, const std::optional<std::optional<std::string>>& v) {
    if (v) c.run(std::string("UPDATE workflowDrafts SET ") + col + "=?1 WHERE id=?2", *v, id);
  };
  set("ideaMeta", p.ideaMeta);
  set("genreData", p.genreData);
  set("marketData", p.marketData);
  set("worldData", p.worldData);
  set("rolesData", p.rolesData);
  set("outlineData", p.outlineData);
  // The modelLockedAt='' condition makes a model change on a locked draft update nothing, without
  // any error.
  if (p.model)
    c.run("UPDATE workflowDrafts SET modelCode=?1, modelName=?2 WHERE id=?3 AND modelLockedAt=''", *p.model,
          p.model->empty() ? std::string() : p.modelName, id);
  // updateTime is bumped even when the patch is empty, which moves the draft to the top of
  // history.
  c.run("UPDATE workflowDrafts SET updateTime=?1 WHERE id=?2", now, id);
  return draft(c, userId, id);
}

// Loads every draft of the author and filters in memory. Only "completed" and "progress" filter by
// status; any other value keeps all drafts.
json history(Conn& c, std::int64_t userId, const std::string& keyword, const std::string& status) {
  auto st = c.prepare(std::string("SELECT ") + kColumns +
                      " FROM workflowDrafts WHERE userId=?1 ORDER BY updateTime DESC, id DESC");
  st.bindAll(userId);
  auto key = lowerAscii(keyword);
  json out = json::array();
  while (st.step()) {
    auto e = historyEntry(draftJson(st));
    if (status == "completed" && e["status"] != "completed") continue;
    if (status == "progress" && e["status"] == "completed") continue;
    if (!key.empty()) {
      std::string all;
      // The fields are joined with newlines, so a keyword without a newline cannot match across
      // two fields. Both sides are lower-cased only in ASCII.
      for (auto k : {"title", "preview", "platformLabel", "categoryLabel", "audienceLabel", "stepName"})
        all += e[k].get<std::string>() + "\n";
      if (lowerAscii(all).find(key) == std::string::npos) continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

void remove(Conn& c, std::int64_t userId, std::int64_t id) {
  // Without this check, a DELETE of a missing or foreign draft would silently succeed.
  requireDraft(c, userId, id);
  c.run("DELETE FROM workflowDrafts WHERE id=?1 AND userId=?2", id, userId);
}

std::optional<std::string> lockedModel(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare("SELECT modelCode, modelLockedAt FROM workflowDrafts WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  if (!st.step()) notFound("草稿不存在或已被删除");
  // A draft counts as locked only when both modelLockedAt and modelCode are non-empty. Otherwise
  // the caller uses the request's model.
  if (st.str(1).empty() || st.str(0).empty()) return std::nullopt;
  return st.str(0);
}

void lockModel(Conn& c, std::int64_t userId, std::int64_t id, const std::string& code, const std::string& name,
               const std::string& now) {
  // The WHERE keeps the first lock: two generations finishing together lock once.
  c.run(
      "UPDATE workflowDrafts SET modelCode=?1, modelName=?2, modelLockedAt=?3 "
      "WHERE id=?4 AND userId=?5 AND modelLockedAt=''",
      code, name, now, id, userId);
}

json build(Conn& c, std::int64_t userId, std::int64_t id, const std::string& now) {
  auto d = draft(c, userId, id);
  // A completed draft returns its book only while that book is undeleted. If the book was deleted,
  // the draft is built again into a new book.
  if (d["status"] == "completed" && d["bookId"].is_number_integer()) {
    auto bookId = d["bookId"].get<std::int64_t>();
    if (c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2 AND deleted=0", bookId, userId))
      return {{"id", bookId}, {"bookId", bookId}};
  }
  auto outline = d["outlineData"];
  auto volumes = outlineVolumes(outline);
  if (volumes.empty()) badRequest("请先生成大纲");
  if (volumes.size() > kMaxVolumes) badRequest("大纲的分卷不能超过" + std::to_string(kMaxVolumes) + "个");
  // Every check runs before addBook, so an outline that is refused writes no rows. A volume
  // without chapters is allowed, but one whose chapters are not a list is refused.
  std::size_t chapterCount = 0;
  for (auto& v : volumes) {
    if (!v.is_object()) badRequest("大纲格式不正确");
    auto chs = field(v, "chapters");
    if (!chs.is_null() && !chs.is_array()) badRequest("大纲格式不正确");
    chapterCount += chs.is_array() ? chs.size() : 0;
  }
  if (chapterCount > kMaxChapters) badRequest("大纲的章节不能超过" + std::to_string(kMaxChapters) + "个");

  auto genre = d["genreData"];
  auto market = d["marketData"];
  BookFields f;
  f.title = cut(titleOf(d), 100);
  auto platform = trim(str(market, "platform"));
  if (!platform.empty()) f.platform = cut(platform, 20);
  auto perspective = str(genre, "perspective");
  // Only "first" gives first person; any other value, including a missing one, gives "third".
  f.perspective = perspective == "first" ? "first" : "third";
  f.audience = audienceCode(trim(str(market, "audience")));
  auto category = trim(str(market, "category"));
  if (!category.empty()) f.category = cut(category, 40);
  auto intro = trim(str(genre, "intro"));
  if (intro.empty()) intro = trim(d["ideaText"].get<std::string>());
  f.intro = cut(intro, 500);
  json tags = json::array();
  auto genreTags = field(genre, "tags");
  // Tags may be plain strings or objects with a label. Blank ones are skipped, at most 10 are
  // kept, and each is cut to 20 characters.
  if (genreTags.is_array())
    for (auto& t : genreTags) {
      auto label = t.is_string() ? t.get<std::string>() : str(t, "label");
      label = trim(label);
      if (!label.empty() && tags.size() < 10) tags.push_back(cut(label, 20));
    }
  f.tags = dump(tags);
  auto book = addBook(c, userId, f);
  auto bookId = book["id"].get<std::int64_t>();

  std::int64_t volumeNo = 0;
  for (auto& v : volumes) {
    ++volumeNo;
    auto title = trim(str(v, "title"));
    // A volume without a title is named by its 1-based position.
    if (title.empty()) title = "第" + std::to_string(volumeNo) + "卷";
    auto plan = volumePlan(outline, v, volumeNo);
    auto volumeId = addVolumeRow(c, userId, bookId, cut(title, 100), volumeNo, now);
    c.run("UPDATE volumes SET summary=?1, planMeta=?2 WHERE id=?3", cut(str(v, "meta"), 2000), dump(plan), volumeId);
    auto chs = field(v, "chapters");
    if (!chs.is_array()) continue;
    // Chapter numbers restart at 1 in each volume, and segmentOf and chapterPlan match segment
    // ranges against this per-volume number.
    std::int64_t no = 0;
    for (auto& ch : chs) {
      ++no;
      auto chTitle = trim(ch.is_string() ? ch.get<std::string>() : str(ch, "title"));
      if (chTitle.empty()) chTitle = "第" + std::to_string(no) + "章";
      auto chapterId = insertChapter(c, userId, bookId, volumeId, cut(chTitle, 200), "", now, no);
      // A chapter given as a plain string becomes its title, and its plan is built from an empty
      // object, so it takes its content only from the segment and volume goal.
      auto cp = chapterPlan(outline, ch.is_object() ? ch : json::object(), volumeNo, no, str(plan, "goal"));
      c.run("UPDATE chapters SET summary=?1, planMeta=?2 WHERE id=?3", cut(trim(str(ch, "summary")), 2000), dump(cp),
            chapterId);
    }
  }
  // currentStep is set to 6, the last step, together with the book id. A later build call then
  // returns this book.
  c.run("UPDATE workflowDrafts SET status='completed', bookId=?1, currentStep=6, updateTime=?2 WHERE id=?3", bookId,
        now, id);
  return {{"id", bookId}, {"bookId", bookId}};
}

}  // namespace mz::svc::store::workflow
