// The book breakdown: uploading a book (or loading a demo book) as a project split into chapters,
// the history, estimates, starting the background analysis, chapter details and the report.
// Another author's project or chapter is answered exactly like a missing one.
#include <algorithm>
#include <set>

#include "store/account.hpp"
#include "breakdown/breakdown.hpp"
#include "breakdown/worker.hpp"
#include "core/util.hpp"
#include "importexport/importexport.hpp"
#include "routes/common.hpp"
#include "store/breakdown.hpp"

namespace mz::svc {

namespace {

namespace ie = mz::importexport;
namespace bd = breakdown;
namespace bs = store::breakdown;

// Caps both a listed chapterIds batch and a requested count.
constexpr std::int64_t kMaxBatch = 100;
// Chapters of a demo book that arrive analysed, so that its workbench shows results at once.
constexpr std::size_t kDemoAnalysed = 3;

// Precedence is processing, then all done, then any failed, then wait. With done 3 and failed 1
// the status is failed; with processing 1 and failed 2 it is processing; with no chapters it is
// wait.
std::string statusOf(const bs::StatusCounts& n) {
  if (n.processing > 0) return "processing";
  if (n.total() > 0 && n.done == n.total()) return "done";
  if (n.failed > 0) return "failed";
  return "wait";
}

// Only integer members are kept, sorted by count from high to low. stable_sort keeps the object's
// iteration order among equal counts.
std::vector<std::pair<std::string, int>> ranked(const json& counts) {
  std::vector<std::pair<std::string, int>> out;
  if (counts.is_object())
    for (auto it = counts.begin(); it != counts.end(); ++it)
      if (it->is_number_integer()) out.push_back({it.key(), it->get<int>()});
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second > b.second; });
  return out;
}

// Unparsable or non-object stats become an empty object. Tags list every distinct theme first,
// then the highest-ranked tags until five are present.
json projectJson(const bs::Project& p) {
  auto stats = storedJson(p.stats);
  if (!stats.is_object()) stats = json::object();
  json tags = json::array();
  std::set<std::string> seen;
  if (stats.contains("themes") && stats["themes"].is_array())
    for (const auto& t : stats["themes"])
      if (t.is_string() && seen.insert(t.get<std::string>()).second) tags.push_back(t);
  for (const auto& [tag, n] : ranked(stats.value("tags", json::object()))) {
    // The cap is checked before each ranked tag is added, so themes alone can exceed five. Six
    // themes keep all six and add no tags; four themes gain one tag.
    if (tags.size() >= 5) break;
    if (seen.insert(tag).second) tags.push_back(tag);
  }
  auto tones = ranked(stats.value("tones", json::object()));
  const auto names = ranked(stats.value("names", json::object()));
  const auto& n = p.counts;
  // progress is a whole percent rounded down, so 2 done of 3 gives 66, and 0 when there are no
  // chapters. characterCount is the number of distinct names, and mood comes from the most
  // frequent tone, or is empty when there is none.
  return {{"id", p.id},
          {"title", p.title},
          {"author", p.author},
          {"sample", p.sample},
          {"tags", tags},
          {"status", statusOf(n)},
          {"progress", n.total() ? n.done * 100 / n.total() : 0},
          {"wordCount", p.wordCount},
          {"chapterCount", n.total()},
          {"characterCount", names.size()},
          {"mood", tones.empty() ? std::string() : bd::moodOfTone(tones.front().first)},
          {"statusSummary",
           {{"wait", n.wait}, {"processing", n.processing}, {"done", n.done}, {"failed", n.failed}, {"total", n.total()}}},
          {"billing",
           {{"pointRate", bd::kPointRate}, {"tokenUnitChars", bd::kTokenUnitChars}, {"tokenUnitSize", bd::kTokenUnitSize}}},
          {"createTime", p.createTime},
          {"updateTime", p.updateTime}};
}

// Any empty answer from the store ends the request with notFound. Callers that only need the
// ownership check discard the returned copy.
bs::Project requireProject(App& app, std::int64_t userId, std::int64_t id) {
  auto p = app.db.read([&](Conn& c) { return bs::project(c, userId, id); });
  if (!p) notFound("拆书项目不存在");
  return *p;
}

// "作者：某某" among the lines before the first chapter.
std::string authorIn(const std::string& intro) {
  // Each paragraph is tested for one of three prefixes, with rfind(mark, 0) == 0 acting as a
  // starts-with test. A name longer than 40 code points is skipped and the search goes on; if
  // nothing matches, the result is empty.
  for (const auto& line : bd::paragraphsOf(intro)) {
    for (const char* mark : {"作者：", "作者:", "作者 ："}) {
      if (line.rfind(mark, 0) == 0) {
        auto name = trimmed(line.substr(std::string(mark).size()));
        if (codePointCount(name) <= 40) return name;
      }
    }
  }
  return {};
}

// Flattens all volumes into one list in their order, counting words per chapter. The analysis text
// starts empty.
std::vector<bs::NewChapter> chaptersOf(const ie::ImportResult& parsed) {
  std::vector<bs::NewChapter> out;
  for (const auto& v : parsed.volumes)
    for (const auto& ch : v.chapters) out.push_back({ch.title, ch.text, ie::countWords(ch.text), ""});
  return out;
}

std::int64_t totalWords(const std::vector<bs::NewChapter>& chapters) {
  std::int64_t n = 0;
  for (const auto& ch : chapters) n += ch.wordCount;
  return n;
}

// The chapters a request names: the next `count` still to analyse, or the listed `chapterIds`.
std::vector<bs::ChapterRow> selection(App& app, Ctx& c, std::int64_t projectId) {
  const json& b = c.body();
  // A non-null chapterIds takes precedence over count.
  if (b.contains("chapterIds") && !b["chapterIds"].is_null()) {
    auto ids = field::ids(b, "chapterIds");
    if (ids.empty()) badRequest("请选择要拆解的章节");
    // The cap is checked before duplicates are removed, so 101 ids are refused even if several
    // repeat.
    if (static_cast<std::int64_t>(ids.size()) > kMaxBatch) badRequest("一次最多拆解" + std::to_string(kMaxBatch) + "章");
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return app.db.read([&](Conn& db) {
      // If any listed id lies outside this author's project, the whole request is answered as a
      // missing chapter.
      if (!bs::allInProject(db, c.userId, projectId, ids)) notFound("章节不存在");
      return bs::analysableOf(db, c.userId, projectId, ids);
    });
  }
  // count defaults to 1 and must lie in 1..kMaxBatch.
  auto count = field::optId(b, "count").value_or(1);
  if (count < 1 || count > kMaxBatch) badRequest("拆解章数应在 1 到 " + std::to_string(kMaxBatch) + " 之间");
  return app.db.read([&](Conn& db) { return bs::analysable(db, c.userId, projectId, count); });
}

// The cost is summed per chapter through chapterCost, not computed from the total word count.
json estimateOf(const std::vector<bs::ChapterRow>& rows) {
  json ids = json::array();
  std::int64_t words = 0, cost = 0;
  for (const auto& r : rows) {
    ids.push_back(r.id);
    words += r.wordCount;
    cost += bd::chapterCost(r.wordCount);
  }
  return {{"chapterIds", ids}, {"chapterCount", rows.size()}, {"words", words}, {"cost", cost}, {"pointRate", bd::kPointRate}};
}

// Mood and tags are taken from projectJson so the report matches the project summary. An analysis
// is attached only to chapters whose status is done.
bd::Report reportOf(App& app, std::int64_t userId, const bs::Project& p) {
  auto pj = projectJson(p);
  bd::Report r;
  r.title = p.title;
  r.author = p.author;
  r.mood = pj["mood"].get<std::string>();
  for (const auto& t : pj["tags"]) r.tags.push_back(t.get<std::string>());
  r.wordCount = p.wordCount;
  auto chapters = app.db.read([&](Conn& c) { return bs::fullChapters(c, userId, p.id); });
  for (auto& ch : chapters) {
    bd::ReportChapter out;
    out.title = ch.row.title;
    out.status = ch.row.status;
    out.paragraphs = bd::paragraphsOf(ch.content);
    if (ch.row.status == "done") out.analysis = bd::fromJson(storedJson(ch.analysis));
    r.chapters.push_back(std::move(out));
  }
  return r;
}

// Removes every hyphen from todayText() for use in the export file name.
std::string stamp() {
  auto t = todayText();
  t.erase(std::remove(t.begin(), t.end(), '-'), t.end());
  return t;
}

}  // namespace

void registerBreakdownRoutes(App& app) {
  auto& r = app.router;

  r.post(
      "/breakdown/project/upload", Auth::Required,
      [&app](Ctx& c) -> json {
        auto* file = c.formPart("file");
        if (!file) badRequest("未选择文件");
        // A missing or empty scene, or "breakdown", is accepted. Any other scene is rejected,
        // echoing only its first 32 bytes.
        if (auto* scene = c.formPart("scene"); scene && !scene->value.empty() && scene->value != "breakdown")
          badRequest("未知的上传场景：" + scene->value.substr(0, 32));
        if (file->value.empty()) badRequest("文件是空的");
        // Empty and oversized files are refused before any parsing; an oversized one gets status
        // 413.
        if (file->value.size() > bd::kMaxBookFileBytes) fail(413, "文件过大，单个文件不能超过 50MB");
        ie::ImportResult parsed;
        // Only ImportError is turned into a 400 with its message; other exceptions pass through
        // unchanged.
        try {
          parsed = ie::parseBookFile(file->value, file->fileName, ie::ImportTarget::Book);
        } catch (const ie::ImportError& e) {
          badRequest(e.what());
        }
        auto chapters = chaptersOf(parsed);
        if (chapters.empty()) badRequest("没有找到可拆解的章节");
        const auto author = authorIn(parsed.intro);
        const auto words = totalWords(chapters);
        const auto now = nowText();
        auto id = app.db.write([&](Conn& db) {
          return bs::createProject(db, c.userId, parsed.title, author, false, words, chapters, "{}", now);
        });
        // The project is read back after the write so the reply has the same shape as history and
        // detail.
        return projectJson(requireProject(app, c.userId, id));
      },
      Lane::Transfer);

  r.get("/breakdown/project/history", Auth::Required, [&app](Ctx& c) -> json {
    auto list = app.db.read([&](Conn& db) { return bs::projects(db, c.userId); });
    json out = json::array();
    for (const auto& p : list) out.push_back(projectJson(p));
    return out;
  });

  r.post("/breakdown/project/createFromDemo", Auth::Required, [&app](Ctx& c) -> json {
    const auto demoId = field::id(c.body(), "demoId");
    // The id is clamped into 0..1000 before the int cast. The check below still rejects an
    // out-of-range id such as 5000, whose clamped value 1000 cannot equal it.
    const auto* demo = bd::findDemo(static_cast<int>(std::clamp<std::int64_t>(demoId, 0, 1000)));
    if (!demo || demoId != demo->id) notFound("案例不存在");
    auto parsed = ie::splitText(bd::demoText(*demo), demo->title);
    auto chapters = chaptersOf(parsed);
    // Themes come from the demo's tags. The name, tag and tone counters start empty and are filled
    // from the offline analyses.
    json stats = {{"themes", demo->tags}, {"names", json::object()}, {"tags", json::object()}, {"tones", json::object()}};
    // Only the first kDemoAnalysed (three) chapters, or fewer in a shorter demo, get an offline
    // analysis and feed the stats; the rest keep an empty analysis.
    for (std::size_t i = 0; i < chapters.size() && i < kDemoAnalysed; ++i) {
      auto a = bd::analyseOffline(chapters[i].title, chapters[i].content);
      for (const auto& n : a.names) stats["names"][n] = stats["names"].value(n, 0) + 1;
      for (const auto& in : a.outline)
        for (const auto& t : in.tags) {
          stats["tags"][t.text] = stats["tags"].value(t.text, 0) + 1;
          stats["tones"][t.tone] = stats["tones"].value(t.tone, 0) + 1;
        }
      chapters[i].analysis = bd::toJson(a).dump();
    }
    const auto now = nowText();
    auto id = app.db.write([&](Conn& db) {
      return bs::createProject(db, c.userId, demo->title, demo->author, true, totalWords(chapters), chapters,
                               stats.dump(), now);
    });
    return {{"projectId", id}, {"summary", projectJson(requireProject(app, c.userId, id))}};
  });

  r.post("/breakdown/project/delete", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    // A false result from deleteProject, meaning nothing was deleted, is answered as not found.
    if (!app.db.write([&](Conn& db) { return bs::deleteProject(db, c.userId, id); })) notFound("拆书项目不存在");
    return nullptr;
  });

  r.get("/breakdown/project/detail", Auth::Required, [&app](Ctx& c) -> json {
    return projectJson(requireProject(app, c.userId, field::queryId(c, "id")));
  });

  r.post("/breakdown/project/estimate", Auth::Required, [&app](Ctx& c) -> json {
    auto projectId = field::id(c.body(), "projectId");
    // The project is checked first, so another author's project gives a 404 before any chapter
    // lookup.
    requireProject(app, c.userId, projectId);
    return estimateOf(selection(app, c, projectId));
  });

  r.post("/breakdown/project/continue", Auth::Required, [&app](Ctx& c) -> json {
    auto projectId = field::id(c.body(), "projectId");
    requireProject(app, c.userId, projectId);
    auto rows = selection(app, c, projectId);
    if (rows.empty()) badRequest("暂无待拆章节");
    auto estimate = estimateOf(rows);
    const auto cost = estimate["cost"].get<std::int64_t>();
    const auto balance = app.db.read([&](Conn& db) { return store::account::balance(db, c.userId); });
    // The balance is compared with the cost of every selected chapter before anything is started.
    if (balance < cost)
      fail(403, "积分不足：本次需要 " + std::to_string(cost) + " 积分，当前余额 " + std::to_string(balance) + " 积分");
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    const auto now = nowText();
    // start returns only the ids it actually started, and an empty result is a bad request. The
    // worker is kicked only after start has returned.
    auto started = app.db.writeCommitted([&](Conn& db) { return bs::start(db, c.userId, ids, now); });
    if (started.empty()) badRequest("暂无待拆章节");
    app.breakdownWorker->kick();
    std::int64_t startedCost = 0;
    // The cost in the reply counts only the started chapters. For example, if three chapters
    // costing 10 each are selected and two start, it reports 20.
    for (const auto& row : rows)
      if (std::find(started.begin(), started.end(), row.id) != started.end()) startedCost += bd::chapterCost(row.wordCount);
    return {{"chapterIds", started}, {"cost", startedCost}};
  });

  r.post(
      "/breakdown/project/export", Auth::Required,
      [&app](Ctx& c) -> json {
        auto projectId = field::id(c.body(), "projectId");
        // Only "pdf" and "word" are accepted; "word" yields a .doc file with the msword content
        // type.
        auto format = field::str(c.body(), "format", 16);
        if (format != "pdf" && format != "word") badRequest("不支持的导出格式：" + format);
        auto p = requireProject(app, c.userId, projectId);
        auto report = reportOf(app, c.userId, p);
        // The name is safeFileName(title) with a fallback, then "-" and the date stamp.
        const std::string name = ie::safeFileName(p.title, "拆书报告") + "-" + stamp();
        // The file body goes in c.raw, and the JSON result is null.
        if (format == "pdf")
          c.raw = RawReply{"application/pdf", bd::reportPdf(report), name + ".pdf"};
        else
          c.raw = RawReply{"application/msword", bd::reportDoc(report), name + ".doc"};
        return nullptr;
      },
      Lane::Transfer);

  r.get("/breakdown/chapter/list", Auth::Required, [&app](Ctx& c) -> json {
    auto projectId = field::queryId(c, "projectId");
    requireProject(app, c.userId, projectId);
    // The list carries only id, title, status and word count, without the text.
    auto rows = app.db.read([&](Conn& db) { return bs::chapters(db, c.userId, projectId); });
    json out = json::array();
    for (const auto& row : rows)
      out.push_back({{"id", row.id}, {"title", row.title}, {"status", row.status}, {"wordCount", row.wordCount}});
    return out;
  });

  r.get("/breakdown/chapter/detail", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    auto ch = app.db.read([&](Conn& db) { return bs::chapter(db, c.userId, id); });
    // The chapter is looked up with the user id, so another author's chapter gives the same 404 as
    // a missing one.
    if (!ch) notFound("章节不存在");
    std::optional<bd::Analysis> analysis;
    if (ch->row.status == "done") analysis = bd::fromJson(storedJson(ch->analysis));
    json paragraphs = json::array();
    const auto texts = bd::paragraphsOf(ch->content);
    // Paragraph ids start at 1. insightId is the first outline entry whose first..last range holds
    // the paragraph; with ranges 1–3 and 4–6, paragraph 5 gets the second entry's id.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      json insightId = nullptr;
      const int at = static_cast<int>(i + 1);
      if (analysis)
        for (const auto& in : analysis->outline)
          if (at >= in.first && at <= in.last) {
            insightId = in.id;
            break;
          }
      paragraphs.push_back({{"id", at}, {"text", texts[i]}, {"insightId", insightId}});
    }
    json analysisJson = nullptr;
    // analysis stays null unless the chapter's status is done.
    if (analysis) {
      json outline = json::array();
      for (const auto& in : analysis->outline) {
        json tags = json::array();
        for (const auto& t : in.tags) tags.push_back({{"text", t.text}, {"tone", t.tone}});
        outline.push_back({{"id", in.id}, {"title", in.title}, {"range", in.range}, {"text", in.text}, {"tags", tags}});
      }
      analysisJson = {{"summary", analysis->summary}, {"outline", outline}};
    }
    return {{"id", ch->row.id},
            {"projectId", ch->row.projectId},
            {"title", ch->row.title},
            {"status", ch->row.status},
            {"wordCount", ch->row.wordCount},
            {"errorMsg", ch->errorMsg},
            {"paragraphs", paragraphs},
            {"analysis", analysisJson}};
  });

  r.post("/breakdown/chapter/delete", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    // A false result from deleteChapter is answered as not found.
    if (!app.db.write([&](Conn& db) { return bs::deleteChapter(db, c.userId, id); })) notFound("章节不存在");
    return nullptr;
  });
}

}  // namespace mz::svc
