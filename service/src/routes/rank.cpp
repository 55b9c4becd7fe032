// The novel rank lists and their analysis. Lists, platforms, sources and categories are public;
// the home trend, its pinned preference and the analysis need an author. Every answer is computed
// from the same store (store/rank), so lists, the home trend and the charts agree.
//
// A "whole list" of a platform, rank type and gender is its overall source, or, where the
// platform has category lists and no overall one (or is fanqie, whose page always merges), the
// merge of its category lists: each book once (its best row), ordered by metric, then rank. The
// store keeps the merges day by day (store/rank, "merged lists"); the calls read them.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/rank.hpp"
#include "store/rankSample.hpp"
#include "store/rankXlsx.hpp"

namespace mz::svc {

namespace rs = store::rank;

namespace {

// Keywords are cut to 50 characters (code points), and an export holds at most 10,000 rows.
constexpr std::size_t kMaxKeyword = 50;
constexpr std::size_t kMaxExportRows = 10000;

// ---- sample data: generated on the first call of the day that needs the store ----
std::mutex sampleMutex;
// The day for which the sample state was last brought up to date; it is read and written only
// under sampleMutex.
std::string sampleCheckedFor;

void ensureSample(App& app) {
  const auto today = todayText();
  {
    // A quick check under the lock, which is released before the write, so callers on an already
    // up-to-date day return at once.
    std::lock_guard<std::mutex> lock(sampleMutex);
    if (sampleCheckedFor == today) return;
  }
  // Checked again after taking the lock for the whole update: another caller may have finished the
  // work between the two locks, and later callers wait here until the write is done.
  std::lock_guard<std::mutex> lock(sampleMutex);
  if (sampleCheckedFor == today) return;
  const bool on = app.settings.rankSampleData;
  const auto update = [&](Conn& c) {
    // The "sample" meta state is "replaced" once real data was imported, which leaves everything
    // as it is; "off" after the sample rows were removed; or "on".
    const auto state = rs::meta(c, "sample");
    if (state == "replaced") return;  // real data was imported
    if (!on) {
      // Removal happens once; later days with the setting still off find "off" and skip it.
      if (state != "off") {
        rs::removeSample(c);
        rs::setMeta(c, "sample", "off");
        rs::setMeta(c, "sampleThrough", "");
      }
      return;
    }
    const auto day = *rs::dayNumber(today);
    // The sample covers the 90 days ending today; when it is on and already generated through some
    // day, only the days after that are made, so through today-3 gives from = today-2, three days.
    std::int64_t from = day - 89;
    if (auto through = rs::meta(c, "sampleThrough"); through && state == "on")
      if (auto t = rs::dayNumber(*through)) from = std::max(from, *t + 1);
    if (from > day) return;
    rs::sample::generate(c, rs::sample::defaultShape(), from, day);
    // Sample days older than the 90-day window are pruned, so the window stays fixed as days pass.
    rs::pruneSample(c, rs::dayText(day - 89));
    rs::setMeta(c, "sample", "on");
    rs::setMeta(c, "sampleThrough", today);
  };
  app.db.write([&](Conn& c) {
    update(c);
    // The merged lists are refreshed in the same write, also when update returned early.
    rs::refreshMerged(c);
  });
  // Recorded only after the write returns; if the write throws, the next call tries again.
  sampleCheckedFor = today;
}

// ---- parameters: from the query, or from a JSON body (export) ----
struct Params {
  const Ctx& c;
  // When set, the body is read first; the query is used only for names the body lacks or sets to
  // null.
  const json* body = nullptr;

  std::optional<std::string> str(std::string_view name, std::size_t maxChars = 64) const {
    std::optional<std::string> v;
    if (body && body->contains(name) && !(*body)[std::string(name)].is_null()) {
      const auto& j = (*body)[std::string(name)];
      // A JSON string or integer is accepted, the integer as decimal text; any other type, such as
      // true or 1.5, is a 400.
      if (j.is_string())
        v = j.get<std::string>();
      else if (j.is_number_integer())
        v = std::to_string(j.get<std::int64_t>());
      else
        badRequest(std::string(name) + " 格式错误");
    } else {
      v = c.queryValue(name);
    }
    // An empty value counts as not given, and this is decided before the UTF-8 and length checks,
    // which count code points, not bytes.
    if (v && v->empty()) return std::nullopt;
    if (v && !validUtf8(*v)) badRequest(std::string(name) + " 格式错误");
    if (v && codePointCount(*v) > maxChars) badRequest(std::string(name) + " 过长");
    return v;
  }
  std::optional<std::int64_t> num(std::string_view name, std::int64_t min, std::int64_t max) const {
    // str allows at most 20 code points, then at most 19 characters are accepted here with an
    // optional leading '-'; "-" alone and any non-digit are refused, and "-42" parses to 42 and
    // then turns into -42.
    auto v = str(name, 20);
    if (!v) return std::nullopt;
    std::int64_t n = 0;
    bool neg = (*v)[0] == '-';
    if (v->size() == static_cast<std::size_t>(neg) || v->size() > 19) badRequest(std::string(name) + " 格式错误");
    for (std::size_t i = neg; i < v->size(); ++i) {
      if ((*v)[i] < '0' || (*v)[i] > '9') badRequest(std::string(name) + " 格式错误");
      n = n * 10 + ((*v)[i] - '0');
    }
    if (neg) n = -n;
    // The range is checked after parsing, so "0" for a field with a minimum of 1 is a 400, not
    // treated as missing.
    if (n < min || n > max) badRequest(std::string(name) + " 超出范围");
    return n;
  }
  std::optional<std::string> date(std::string_view name) const {
    auto v = str(name, 10);
    // Dates are validated by rs::dayNumber; the text itself is returned as given.
    if (v && !rs::dayNumber(*v)) badRequest(std::string(name) + " 应为 YYYY-MM-DD 日期");
    return v;
  }
  std::string gender() const {
    // An absent gender means male; any value other than the two is refused.
    auto g = str("gender", 10).value_or("male");
    if (g != "male" && g != "female") badRequest("gender 只能是 male 或 female");
    return g;
  }
};

// ---- lists ----
struct Item {
  rs::Row row;
  // Rank and metric of the book on the comparison day; empty when the book was not on that day's
  // list.
  std::optional<std::int64_t> prevRank;
  std::optional<std::int64_t> prevMetric;
};

struct ListView {
  bool found = false;  // a snapshot exists
  std::string statDate;
  std::optional<std::string> compareDate;
  std::string cutoff;
  std::string metricName;
  std::string metricMode = "value";
  std::vector<Item> items;
  // A merged list read a page at a time: `items` is the page, `total` the list's books.
  bool paged = false;
  std::size_t total = 0;
};

// Ranks from..to (inclusive) of a page.
using RankWindow = std::pair<std::int64_t, std::int64_t>;

// Several sources are always the merged list of their group, which the store keeps merged.
std::vector<rs::Row> dayRows(Conn& c, const std::vector<rs::Source>& srcs, const std::vector<std::int64_t>& ids,
                             const std::string& date) {
  // A group is read through its first source; with one source, the plain rows of its id are read.
  if (srcs.size() > 1) return rs::mergedRows(c, srcs.front(), date);
  return rs::rows(c, ids, date);
}

ListView buildList(Conn& c, const std::vector<rs::Source>& srcs, const std::optional<std::string>& statDate,
                   const std::optional<std::string>& compareDate, const std::optional<std::string>& categoryCode,
                   const std::optional<RankWindow>& window = std::nullopt) {
  ListView v;
  // No sources, or no snapshot date, leaves found false and items empty.
  if (srcs.empty()) return v;
  // Metric name and mode are taken from the first source only, also for a merged list of several
  // sources.
  v.metricName = srcs.front().metricName;
  v.metricMode = srcs.front().metricMode;
  std::vector<std::int64_t> ids;
  for (const auto& s : srcs) ids.push_back(s.id);
  auto date = statDate ? rs::latestDate(c, ids, *statDate) : rs::latestDate(c, ids);
  if (!date) return v;
  v.found = true;
  v.statDate = *date;
  // Without an explicit compare date, the comparison is the previous snapshot day from
  // rs::previousDate; an explicit one is resolved the same way as the stat date.
  v.compareDate = compareDate ? rs::latestDate(c, ids, *compareDate) : rs::previousDate(c, ids, *date);
  // Comparing a day with itself is dropped, so every item then has no previous rank and its deltas
  // come out null.
  if (v.compareDate == v.statDate) v.compareDate.reset();
  // The cutoff text is taken from the first source id only.
  v.cutoff = rs::cutoffText(c, ids.front(), *date).value_or("");
  // Only a merged list of several sources without a category code is read as a page; a category
  // filter needs all the rows.
  if (window && srcs.size() > 1 && !categoryCode) {
    // One page of a merged list: its rows, and the comparison day's rows of its books.
    v.paged = true;
    // total is the merged list's book count for the day, not the page size, so the page controls
    // see the whole list.
    v.total = static_cast<std::size_t>(rs::mergedBookCount(c, srcs.front(), *date));
    auto rows = rs::mergedRows(c, srcs.front(), *date, window->first, window->second);
    std::unordered_map<std::string, rs::SlimRow> prev;
    if (v.compareDate) {
      std::vector<std::string> bookIds;
      for (const auto& r : rows) bookIds.push_back(r.book.bookId);
      // Only the page's books are looked up on the comparison day, which keeps this read the size
      // of the page.
      for (auto& r : rs::mergedRowsOf(c, srcs.front(), *v.compareDate, bookIds)) prev.emplace(r.bookId, std::move(r));
    }
    for (auto& r : rows) {
      Item it;
      if (auto p = prev.find(r.book.bookId); p != prev.end()) {
        it.prevRank = p->second.rankNo;
        it.prevMetric = p->second.metricValue;
      }
      it.row = std::move(r);
      v.items.push_back(std::move(it));
    }
    return v;
  }
  std::unordered_map<std::string, std::pair<std::int64_t, std::optional<std::int64_t>>> prev;
  if (v.compareDate)
  {
    // The comparison day needs ranks and metrics only.
    auto prevRows = srcs.size() > 1 ? rs::mergedSlimRows(c, srcs.front(), *v.compareDate, *v.compareDate)
                                    : rs::slimRows(c, ids, *v.compareDate, *v.compareDate, false);
    // The comparison day was read as a range from that day to itself; emplace keeps the first row
    // of a bookId that appears twice.
    for (auto& r : prevRows) prev.emplace(r.bookId, std::make_pair(r.rankNo, r.metricValue));
  }
  for (auto& r : dayRows(c, srcs, ids, *date)) {
    // The category filter drops the other rows without renumbering, so the ranks keep their places
    // on the whole list, e.g. 3, 7, 12.
    if (categoryCode && r.book.categoryCode != *categoryCode) continue;
    Item it;
    if (auto p = prev.find(r.book.bookId); p != prev.end()) {
      it.prevRank = p->second.first;
      it.prevMetric = p->second.second;
    }
    it.row = std::move(r);
    v.items.push_back(std::move(it));
  }
  return v;
}

std::vector<rs::Source> ofRankType(const std::vector<rs::Source>& all, const std::string& rankType) {
  std::vector<rs::Source> out;
  for (const auto& s : all)
    if (s.rankType == rankType) out.push_back(s);
  return out;
}

// The sources latestAll merges: the category lists of the rank type, else its overall list.
std::vector<rs::Source> mergedSources(const std::vector<rs::Source>& ofType) {
  std::vector<rs::Source> cats, overall;
  for (const auto& s : ofType) (s.overall() ? overall : cats).push_back(s);
  // Category lists win: the overall list is used only when there are none, and then only the first
  // overall list.
  if (!cats.empty()) return cats;
  if (!overall.empty()) overall.resize(1);
  return overall;
}

// The sources of the whole list the page shows for "全部".
std::vector<rs::Source> wholeSources(const std::string& site, const std::vector<rs::Source>& ofType) {
  // Fanqie never takes its overall source here, so it gets its category merge when it has category
  // lists; with only overall lists it still gets the first overall one through mergedSources.
  for (const auto& s : ofType)
    if (s.overall() && site != "fanqie") return {s};
  return mergedSources(ofType);
}

bool matchesKeyword(const rs::Row& r, const std::string& kw) {
  // A byte-wise, case-sensitive substring test on the title or the author name.
  return r.book.title.find(kw) != std::string::npos || r.book.authorName.find(kw) != std::string::npos;
}

json rowJson(const Item& it, const ListView& v) {
  const auto& r = it.row;
  // rankChangeDelta is the previous rank minus the current one, so moving from 8 to 3 gives 5, a
  // rise, and it is null for a book without a previous rank; categoryName repeats the main
  // category, and metricDelta needs metrics on both days.
  json j = {{"rankNo", r.rankNo},
            {"prevRankNo", it.prevRank ? json(*it.prevRank) : json(nullptr)},
            {"rankChangeDelta", it.prevRank ? json(*it.prevRank - r.rankNo) : json(nullptr)},
            {"bookId", r.book.bookId},
            {"bookUrl", r.book.bookUrl},
            {"bookTitle", r.book.title},
            {"coverUrl", r.book.coverUrl},
            {"intro", r.book.intro},
            {"categoryMainName", r.book.categoryMain},
            {"categorySubName", r.book.categorySub},
            {"categoryName", r.book.categoryMain},
            {"categoryCode", r.book.categoryCode},
            {"authorName", r.book.authorName},
            {"statusText", r.book.statusText},
            {"metricValue", r.metricValue ? json(*r.metricValue) : json(nullptr)},
            {"metricText", r.metricText},
            {"metricName", v.metricName},
            {"metricDelta", r.metricValue && it.prevMetric ? json(*r.metricValue - *it.prevMetric) : json(nullptr)},
            {"lastUpdateTimeText", r.lastUpdate},
            {"tags", r.book.tags},
            {"sourceId", r.sourceId}};
  return j;
}

json snapshotJson(const ListView& v) {
  // Without a snapshot the snapshot field is null, while the list and total are still sent.
  if (!v.found) return nullptr;
  return {{"statDate", v.statDate},
          {"cutoffText", v.cutoff},
          {"meta",
           {{"metricName", v.metricName},
            {"metricMode", v.metricMode},
            {"compareDate", v.compareDate ? json(*v.compareDate) : json(nullptr)}}}};
}

std::vector<const Item*> filtered(const ListView& v, const std::optional<std::string>& keyword) {
  // The pointers point into v.items and are valid only while v lives and is not changed.
  std::vector<const Item*> out;
  for (const auto& it : v.items)
    if (!keyword || matchesKeyword(it.row, *keyword)) out.push_back(&it);
  return out;
}

std::optional<std::string> keywordOf(const Params& p) {
  auto kw = p.str("keyword", 200);
  if (!kw) return std::nullopt;
  auto t = trimmed(*kw);
  // At most 50 characters, cut at a character boundary.
  std::size_t n = 0, at = 0;
  // UTF-8 continuation bytes (10xxxxxx) are skipped together with the byte that starts their
  // character, so 60 three-byte characters are cut to the first 50, 150 bytes.
  while (at < t.size() && n < kMaxKeyword) {
    ++n;
    ++at;
    while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
  }
  t.resize(at);
  // A keyword of only spaces counts as no keyword.
  if (t.empty()) return std::nullopt;
  return t;
}

std::pair<std::int64_t, std::int64_t> pageAndSize(const Params& p) {
  // page runs from 1 to field::kMaxPage with a default of 1; size is accepted up to 1,000,000 with
  // a default of 20 but capped at 100, so size=500 reads 100 rows.
  return {p.num("page", 1, field::kMaxPage).value_or(1), std::min<std::int64_t>(p.num("size", 1, 1000000).value_or(20), 100)};
}

json pageJson(const ListView& v, const Params& p) {
  const auto [page, size] = pageAndSize(p);
  json list = json::array();
  // A paged list already holds just the page and its total, and no keyword is applied to it, since
  // latestAll reads by page only when there is no keyword.
  if (v.paged) {
    for (const auto& it : v.items) list.push_back(rowJson(it, v));
    return {{"snapshot", snapshotJson(v)}, {"list", list}, {"total", v.total}};
  }
  auto items = filtered(v, keywordOf(p));
  // The keyword filter comes first and total counts the matches; page 3 with size 20 covers
  // matches 40 to 59 by index, and a page past the end gives an empty list with the real total.
  const auto from = static_cast<std::size_t>((page - 1) * size);
  for (std::size_t i = from; i < items.size() && i < from + static_cast<std::size_t>(size); ++i)
    list.push_back(rowJson(*items[i], v));
  return {{"snapshot", snapshotJson(v)}, {"list", list}, {"total", items.size()}};
}

// The list a request names: a source (with a code in code mode), or a platform's whole list.
ListView listFor(Conn& c, const Params& p, bool merged, const std::optional<RankWindow>& window = std::nullopt) {
  const auto statDate = p.date("statDate");
  const auto compareDate = p.date("compareDate");
  // A sourceId counts only in the single-list mode; the merged mode ignores it.
  if (!merged) {
    if (auto sid = p.num("sourceId", 1, INT64_MAX)) {
      auto s = rs::source(c, *sid);
      if (!s) notFound("榜单来源不存在");
      return buildList(c, {*s}, statDate, compareDate, p.str("categoryCode"));
    }
  }
  const auto site = p.str("siteCode", 32);
  if (!site) badRequest("缺少 siteCode 或 sourceId");
  // rankType defaults to "reading"; only sources of the given site and gender are considered.
  const auto ofType = ofRankType(rs::sources(c, *site, p.gender()), p.str("rankType", 32).value_or("reading"));
  // The merged mode drops the category code and passes the page window; the whole-list mode keeps
  // the code and never pages.
  return buildList(c, merged ? mergedSources(ofType) : wholeSources(*site, ofType), statDate, compareDate,
                   merged ? std::nullopt : p.str("categoryCode"), merged ? window : std::nullopt);
}

// ---- the home trend filter ----
json normaliseFilter(const json& b) {
  auto site = field::optStr(b, "siteCode", 64);
  auto rankType = field::optStr(b, "rankType", 64);
  auto gender = field::optStr(b, "gender", 16);
  // siteCode, rankType and gender are required; the result always has all six keys, with a
  // sourceId of 0 and an empty code or name stored as null.
  if (!site || site->empty()) badRequest("缺少平台");
  if (!rankType || rankType->empty()) badRequest("缺少榜单类型");
  if (!gender || (*gender != "male" && *gender != "female")) badRequest("gender 只能是 male 或 female");
  json f = {{"siteCode", *site}, {"rankType", *rankType}, {"gender", *gender}};
  auto sid = field::optId(b, "sourceId");
  if (sid && *sid < 0) badRequest("sourceId 格式错误");
  f["sourceId"] = sid && *sid > 0 ? json(*sid) : json(nullptr);
  auto code = optText(b, "categoryCode", 50, "分类编码");
  f["categoryCode"] = code && !code->empty() ? json(*code) : json(nullptr);
  auto name = optText(b, "categoryName", 50, "分类名");
  f["categoryName"] = name && !name->empty() ? json(*name) : json(nullptr);
  return f;
}

std::string changeText(const Item& it) {
  if (!it.prevRank) return "新上榜";
  const auto d = *it.prevRank - it.row.rankNo;
  if (d == 0) return "持平";
  // A previous rank of 10 and a current rank of 4 gives "↑6位".
  return (d > 0 ? "↑" : "↓") + std::to_string(std::llabs(d)) + "位";
}

json homeTrend(Conn& c, std::int64_t userId, const Params& p) {
  json filter;
  std::string basis = "default";
  // The filter comes from the stored preference, else from the query when it names a siteCode,
  // else the default; a stored value that is not a JSON object falls through to the next choice.
  if (auto pref = rs::preference(c, userId)) {
    filter = storedJson(*pref);
    basis = "preference";
  }
  if (!filter.is_object() && p.str("siteCode", 32)) {
    json q = {{"siteCode", *p.str("siteCode", 32)},
              {"rankType", p.str("rankType", 32).value_or("reading")},
              {"gender", p.gender()}};
    if (auto sid = p.num("sourceId", 0, INT64_MAX)) q["sourceId"] = *sid;
    if (auto code = p.str("categoryCode")) q["categoryCode"] = *code;
    if (auto name = p.str("categoryName")) q["categoryName"] = *name;
    // The query goes through the same normalisation as a stored preference, so a bad gender or a
    // negative sourceId is a 400 here too.
    filter = normaliseFilter(q);
    basis = "lastFilter";
  }
  if (!filter.is_object()) {
    filter = {{"siteCode", "fanqie"}, {"rankType", "reading"}, {"gender", "male"}, {"sourceId", nullptr},
              {"categoryCode", nullptr}, {"categoryName", nullptr}};
    basis = "default";
  }
  const std::string site = filter.value("siteCode", "fanqie");
  const std::string rankType = filter.value("rankType", "reading");
  const std::string gender = filter.value("gender", "male");
  std::optional<std::string> code;
  if (filter["categoryCode"].is_string()) code = filter["categoryCode"].get<std::string>();
  const auto ofType = ofRankType(rs::sources(c, site, gender), rankType);
  std::vector<rs::Source> srcs;
  // A sourceId is looked for only among the sources of the filter's site, gender and rank type;
  // when nothing matches, the whole list is used instead.
  if (filter["sourceId"].is_number_integer())
    for (const auto& s : ofType)
      if (s.id == filter["sourceId"].get<std::int64_t>()) srcs = {s};
  std::optional<std::string> listCode;
  // The category code filters the whole list or an overall source; a chosen category source is
  // shown as it is, without the code.
  if (srcs.empty()) {
    srcs = wholeSources(site, ofType);
    listCode = code;
  } else if (srcs.front().overall()) {
    listCode = code;
  }
  // The latest snapshot, compared with the previous snapshot day.
  auto v = buildList(c, srcs, std::nullopt, std::nullopt, listCode);

  std::string platformName = site;
  for (const auto& pl : rs::platforms(c))
    if (pl.code == site) platformName = pl.name;
  const std::string rankTitle = ofType.empty() ? rankType : ofType.front().title;
  std::string category = filter["categoryName"].is_string() ? filter["categoryName"].get<std::string>() : "全部分类";
  json items = json::array();
  // Only the first three items, in the list's order, are returned.
  for (std::size_t i = 0; i < v.items.size() && i < 3; ++i) {
    const auto& it = v.items[i];
    items.push_back({{"rank", it.row.rankNo},
                     {"name", it.row.book.title},
                     {"bookTitle", it.row.book.title},
                     {"bookId", it.row.book.bookId},
                     {"rankChangeDelta", it.prevRank ? json(*it.prevRank - it.row.rankNo) : json(nullptr)},
                     {"deltaText", changeText(it)}});
  }
  std::string tip;
  if (!v.items.empty()) {
    int up = 0, fresh = 0;
    // This counts over the whole list: a rise is a smaller rank than before, and a book without a
    // previous rank counts as new; falls and unchanged books are in neither count.
    for (const auto& it : v.items) {
      if (!it.prevRank)
        ++fresh;
      else if (*it.prevRank > it.row.rankNo)
        ++up;
    }
    tip = "共 " + std::to_string(v.items.size()) + " 本上榜，" + std::to_string(up) + " 本上升，" +
          std::to_string(fresh) + " 本新上榜。";
  }
  json routeQuery = {{"siteCode", site}, {"rankType", rankType}, {"gender", gender}};
  if (filter["sourceId"].is_number_integer()) routeQuery["sourceId"] = filter["sourceId"];
  if (code) routeQuery["categoryCode"] = *code;
  if (filter["categoryName"].is_string()) routeQuery["categoryName"] = filter["categoryName"];
  json out = {{"title", "我的赛道风向"},
              {"contextText", platformName + " · " + rankTitle + " · " + (gender == "female" ? "女频" : "男频") +
                                  " · " + category},
              {"items", items},
              {"tip", tip.empty() ? json(nullptr) : json(tip)},
              {"routeQuery", routeQuery},
              {"filter", filter},
              {"basis", basis}};
  if (v.found) {
    out["statDate"] = v.statDate;
    // The year part is dropped, so a statDate of YYYY-MM-DD shows as "MM-DD 更新".
    out["updatedAt"] = v.statDate.substr(5) + " 更新";
  }
  return out;
}

// ---- analysis ----
std::int64_t daysParam(const Params& p) { return p.num("days", 1, 90).value_or(7); }

json categoryDistribution(Conn& c, const Params& p);

// Day by day rows of a list over the `days` snapshot days ending at `end` (else the latest).
std::vector<std::pair<std::string, std::vector<rs::SlimRow>>> history(Conn& c, const std::vector<rs::Source>& srcs,
                                                                   const std::optional<std::string>& end,
                                                                   std::int64_t days) {
  std::vector<std::pair<std::string, std::vector<rs::SlimRow>>> out;
  std::vector<std::int64_t> ids;
  for (const auto& s : srcs) ids.push_back(s.id);
  auto last = end ? rs::latestDate(c, ids, *end) : rs::latestDate(c, ids);
  if (!last) return out;
  // The range is counted in calendar days back from the last snapshot: 7 days ending on day N
  // start at N-6, and days without a snapshot are simply missing from the result.
  const auto from = rs::dayText(*rs::dayNumber(*last) - days + 1);
  // One list, or a merged list over a few days: its books come along with a join. A merged list
  // over many days: one pass over the platform's books is cheaper than a join per row.
  const bool many = ids.size() > 1;
  // A single source always joins; a merged list joins only for at most 3 days, and otherwise its
  // tags and categories are filled from rs::bookFacts of the site, leaving a book without facts as
  // the store row had it.
  const bool join = !many || days <= 3;
  auto all = many ? rs::mergedSlimRows(c, srcs.front(), from, *last, join) : rs::slimRows(c, ids, from, *last, true);
  if (!join) {
    const auto facts = rs::bookFacts(c, srcs.front().siteCode);
    for (auto& r : all)
      if (auto f = facts.find(r.bookId); f != facts.end()) {
        r.tags = f->second.tags;
        r.categoryCode = f->second.categoryCode;
        r.categoryMain = f->second.categoryMain;
      }
  }
  std::size_t at = 0;
  // Rows of one date must be adjacent: each run of equal statDate values becomes one entry, so a
  // date split into two runs would appear twice.
  while (at < all.size()) {
    std::size_t e = at;
    while (e < all.size() && all[e].statDate == all[at].statDate) ++e;
    std::vector<rs::SlimRow> day(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(at)),
                             std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(e)));
    const auto date = day.front().statDate;
    out.emplace_back(date, std::move(day));
    at = e;
  }
  return out;
}

json categoryDistribution(Conn& c, const Params& p) {
  const auto site = p.str("siteCode", 32);
  if (!site) badRequest("缺少 siteCode");
  const auto ofType = ofRankType(rs::sources(c, *site, p.gender()), p.str("rankType", 32).value_or("reading"));
  // A one-day history of the whole list, taken from the snapshot resolved for statDate.
  auto days = history(c, wholeSources(*site, ofType), p.date("statDate"), 1);
  std::map<std::string, std::int64_t> counts;
  // Books without a main category are counted under "未分类".
  if (!days.empty())
    for (const auto& r : days.back().second) ++counts[r.categoryMain.empty() ? std::string("未分类") : r.categoryMain];
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  // Largest counts come first; the stable sort keeps equal counts in the map's name order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json list = json::array();
  for (const auto& [name, n] : sorted) list.push_back({{"categoryName", name}, {"count", n}});
  return {{"statDate", days.empty() ? json(nullptr) : json(days.back().first)}, {"list", list}};
}

json tagTrends(Conn& c, const Params& p) {
  const auto site = p.str("siteCode", 32);
  if (!site) badRequest("缺少 siteCode");
  const auto ofType = ofRankType(rs::sources(c, *site, p.gender()), p.str("rankType", 32).value_or("reading"));
  // topN runs from 1 to 50 and defaults to 6.
  const auto topN = p.num("topN", 1, 50).value_or(6);
  const auto srcs = wholeSources(*site, ofType);
  const auto span = daysParam(p);
  std::vector<std::string> days;
  std::map<std::string, std::map<std::string, std::int64_t>> byTag;  // tag -> date -> count
  std::map<std::string, std::int64_t> totals;
  // A merged list takes its per-day tag counts and dates from the store; a single list counts the
  // tags of its own rows, one for each row and tag.
  if (srcs.size() > 1) {
    // A merged list: the store keeps its tag counts day by day.
    std::vector<std::int64_t> ids;
    for (const auto& s : srcs) ids.push_back(s.id);
    const auto end = p.date("statDate");
    if (auto last = end ? rs::latestDate(c, ids, *end) : rs::latestDate(c, ids)) {
      const auto from = rs::dayText(*rs::dayNumber(*last) - span + 1);
      days = rs::mergedDates(c, srcs.front(), from, *last);
      for (auto& t : rs::mergedTagCounts(c, srcs.front(), from, *last)) {
        byTag[t.tag][t.statDate] += t.count;
        totals[t.tag] += t.count;
      }
    }
  } else {
    for (const auto& [date, rows] : history(c, srcs, p.date("statDate"), span)) {
      days.push_back(date);
      for (const auto& r : rows)
        for (const auto& t : rs::splitTags(r.tags)) {
          ++byTag[t][date];
          ++totals[t];
        }
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> order(totals.begin(), totals.end());
  // Tags with the largest totals come first, ties stay in name order, and the list is cut to topN.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (order.size() > static_cast<std::size_t>(topN)) order.resize(static_cast<std::size_t>(topN));
  json list = json::array();
  for (const auto& [tag, total] : order) {
    json series = json::array();
    // Each series has one point per snapshot day, with 0 where the tag did not appear, so all
    // series line up on the same dates.
    for (const auto& d : days) {
      auto it = byTag[tag].find(d);
      series.push_back({{"date", d}, {"count", it == byTag[tag].end() ? 0 : it->second}});
    }
    list.push_back({{"tag", tag}, {"total", total}, {"series", series}});
  }
  return {{"list", list}};
}

json rankChange(Conn& c, const Params& p) {
  auto sid = p.num("sourceId", 1, INT64_MAX);
  if (!sid) badRequest("缺少 sourceId");
  auto s = rs::source(c, *sid);
  if (!s) notFound("榜单来源不存在");
  // This always uses a single source, with the comparison day chosen as in buildList.
  auto v = buildList(c, {*s}, p.date("statDate"), p.date("compareDate"), std::nullopt);
  std::vector<const Item*> items;
  for (const auto& it : v.items) items.push_back(&it);
  // A book without a previous rank counts as 0 for sorting, so it sorts among the unmoved books,
  // yet its rankChange is sent as null; a rise of 5 and a fall of 5 sort as equal.
  auto change = [](const Item* it) { return it->prevRank ? *it->prevRank - it->row.rankNo : 0; };
  // The largest moves first, then by rank.
  std::stable_sort(items.begin(), items.end(),
                   [&](const Item* a, const Item* b) { return std::llabs(change(a)) > std::llabs(change(b)); });
  json list = json::array();
  for (const auto* it : items)
    list.push_back({{"rankNo", it->row.rankNo},
                    {"bookId", it->row.book.bookId},
                    {"bookTitle", it->row.book.title},
                    {"rankChange", it->prevRank ? json(change(it)) : json(nullptr)}});
  // The source is named by its category name, or by its title when it has none.
  return {{"statDate", v.found ? json(v.statDate) : json(nullptr)},
          {"compareDate", v.compareDate ? json(*v.compareDate) : json(nullptr)},
          {"sourceName", s->categoryName.empty() ? s->title : s->categoryName},
          {"list", list}};
}

json competitorCompare(Conn& c, const Params& p) {
  const auto site = p.str("siteCode", 32);
  if (!site) badRequest("缺少 siteCode");
  const auto ofType = ofRankType(rs::sources(c, *site, p.gender()), p.str("rankType", 32).value_or("reading"));
  const auto idsText = p.str("bookIds", 2000);
  if (!idsText) badRequest("缺少 bookIds");
  std::vector<std::string> bookIds;
  // Commas are turned into "|" before the text is split by rs::splitTags.
  for (const auto& part : rs::splitTags([&] {
         auto t = *idsText;
         std::replace(t.begin(), t.end(), ',', '|');
         return t;
       }())) {
    auto id = trimmed(part);
    // Parts are trimmed, empty ones are dropped, and a repeated id is kept once, in the order it
    // was first given.
    if (!id.empty() && std::find(bookIds.begin(), bookIds.end(), id) == bookIds.end()) bookIds.push_back(id);
  }
  if (bookIds.empty()) badRequest("缺少 bookIds");
  // At most 20 books are allowed after de-duplication.
  if (bookIds.size() > 20) badRequest("对比作品过多");
  const auto code = p.str("categoryCode");
  std::vector<rs::Source> srcs;
  bool byCode = false;
  // A code that names one of the type's category sources selects that list, and its own ranks are
  // used; otherwise the whole list is read and, when a code was given, ranks are counted within
  // that code.
  if (code)
    for (const auto& s : ofType)
      if (!s.overall() && s.categoryCode == *code) srcs = {s};
  if (srcs.empty()) {
    srcs = wholeSources(*site, ofType);
    byCode = code.has_value();
  }
  auto days = history(c, srcs, p.date("endDate"), daysParam(p));
  json list = json::array();
  for (const auto& id : bookIds) {
    std::string title;
    json series = json::array();
    for (const auto& [date, rows] : days) {
      json rank = nullptr;
      for (const auto& r : rows)
        if (r.bookId == id) {
          // In code mode the rank is the book's place among the code's books.
          if (byCode) {
            // The rank counts the rows with the code up to and including this book: codes A, B, A
            // with the book third give 2.
            std::int64_t n = 0;
            for (const auto& o : rows) {
              if (o.categoryCode == *code) ++n;
              if (&o == &r) break;
            }
            rank = n;
          } else {
            rank = r.rankNo;
          }
          break;
        }
      // A day without the book gets a null rank, which keeps one point per day.
      series.push_back({{"date", date}, {"rankNo", rank}});
    }
    // Without a stored title, the book id is shown.
    title = rs::bookTitle(c, *site, id).value_or(id);
    list.push_back({{"bookId", id}, {"bookTitle", title}, {"series", series}});
  }
  return {{"list", list}};
}

// ---- export ----
std::string exportXlsx(const ListView& v, const std::optional<std::string>& keyword) {
  // The metric columns appear only for a named metric whose mode is not "none".
  const bool metric = v.metricMode != "none" && !v.metricName.empty();
  std::vector<std::string> header = {"排名", "排名变化", "作品", "作者", "分类", "状态", "最近更新"};
  if (metric) {
    header.push_back(v.metricName);
    header.push_back(v.metricName + "变化");
  }
  header.insert(header.end(), {"标签", "简介", "作品ID", "链接"});
  std::vector<std::vector<rs::XlsxCell>> rows;
  for (const auto* it : filtered(v, keyword)) {
    // Rows stop at 10,000, counted after the keyword filter.
    if (rows.size() >= kMaxExportRows) break;
    const auto& r = it->row;
    std::vector<rs::XlsxCell> row;
    row.emplace_back(r.rankNo);
    // The change column is empty when there is no comparison day, rather than "新上榜" for every
    // book.
    row.emplace_back(v.compareDate ? changeText(*it) : std::string());
    row.emplace_back(r.book.title);
    row.emplace_back(r.book.authorName);
    const auto& m = r.book.categoryMain;
    const auto& s = r.book.categorySub;
    // When both categories are present and differ, the cell is "main-sub"; otherwise it is the
    // subcategory when present, else the main one.
    row.emplace_back(!m.empty() && !s.empty() && m != s ? m + "-" + s : (!s.empty() ? s : m));
    row.emplace_back(r.book.statusText);
    row.emplace_back(r.lastUpdate);
    if (metric) {
      // A numeric metric is written as a number, else as its text; the delta cell is left empty
      // unless both days have a value.
      row.push_back(r.metricValue ? rs::XlsxCell(*r.metricValue) : rs::XlsxCell(r.metricText));
      if (r.metricValue && it->prevMetric)
        row.emplace_back(*r.metricValue - *it->prevMetric);
      else
        row.emplace_back(std::monostate{});
    }
    row.emplace_back(rs::joinTags(r.book.tags));
    row.emplace_back(r.book.intro);
    row.emplace_back(r.book.bookId);
    row.emplace_back(r.book.bookUrl);
    rows.push_back(std::move(row));
  }
  // The stat date is passed to rs::xlsx, or "榜单" when no snapshot was found.
  return rs::xlsx(v.found ? v.statDate : std::string("榜单"), header, rows);
}

}  // namespace

void registerRankRoutes(App& app) {
  auto& r = app.router;
  r.get("/statistics/novelRank/platforms", Auth::Optional, [&app](Ctx&) -> json {
    // The rank and analysis calls bring the sample data up to today before their own read; the
    // preference calls skip this.
    ensureSample(app);
    json out = json::array();
    for (const auto& p : app.db.read([](Conn& c) { return rs::platforms(c); }))
      out.push_back({{"code", p.code}, {"name", p.name}});
    return out;
  });
  r.get("/statistics/novelRank/sources", Auth::Optional, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    const auto site = p.str("siteCode", 32);
    if (!site) badRequest("缺少 siteCode");
    const auto gender = p.gender();
    json list = json::array();
    for (const auto& s : app.db.read([&](Conn& conn) { return rs::sources(conn, *site, gender); }))
      list.push_back({{"id", s.id},
                      {"siteCode", s.siteCode},
                      {"gender", s.gender},
                      {"rankType", s.rankType},
                      {"scope", s.scope},
                      {"title", s.title},
                      {"categoryName", s.categoryName},
                      {"categoryCode", s.categoryCode},
                      {"metricName", s.metricName},
                      {"metricMode", s.metricMode}});
    return {{"list", list}};
  });
  r.get("/statistics/novelRank/categories", Auth::Optional, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    const auto site = p.str("siteCode", 32);
    if (!site) badRequest("缺少 siteCode");
    const auto gender = p.gender();
    json out = json::array();
    for (const auto& cat : app.db.read([&](Conn& conn) { return rs::categories(conn, *site, gender); }))
      out.push_back({{"code", cat.code}, {"name", cat.name}});
    return out;
  });
  r.get("/statistics/novelRank/latest", Auth::Optional, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    // A single list needs a sourceId of at least 1; without one the answer is 400.
    if (!p.num("sourceId", 1, INT64_MAX)) badRequest("缺少 sourceId");
    auto v = app.db.read([&](Conn& conn) { return listFor(conn, p, false); });
    return pageJson(v, p);
  });
  r.get("/statistics/novelRank/latestAll", Auth::Optional, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    // Without a keyword only the page is read.
    std::optional<RankWindow> window;
    if (!keywordOf(p)) {
      const auto [page, size] = pageAndSize(p);
      // Page 3 with size 20 reads ranks 41 to 60 of the merged list.
      window = RankWindow{(page - 1) * size + 1, page * size};
    }
    auto v = app.db.read([&](Conn& conn) { return listFor(conn, p, true, window); });
    return pageJson(v, p);
  });
  r.post("/statistics/novelRank/export", Auth::Optional, [&app](Ctx& c) -> json {
    ensureSample(app);
    const auto& body = c.body();
    // Export parameters come from the JSON body, with the query as the fallback.
    Params p{c, &body};
    auto v = app.db.read([&](Conn& conn) {
      // With a sourceId the single list is exported; otherwise the whole merged list is exported
      // without a page window, up to the export's row cap.
      if (p.num("sourceId", 1, INT64_MAX)) return listFor(conn, p, false);
      return listFor(conn, p, true);
    });
    // The reply is the raw workbook, and the file name carries the stat date, or today when no
    // snapshot was found.
    c.raw = RawReply{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", exportXlsx(v, keywordOf(p)),
                     "novel-rank-" + (v.found ? v.statDate : todayText()) + ".xlsx"};
    return nullptr;
  });
  r.get("/statistics/novelRank/homePreference", Auth::Required, [&app](Ctx& c) -> json {
    auto pref = app.db.read([&](Conn& conn) { return rs::preference(conn, c.userId); });
    return pref ? storedJson(*pref) : json(nullptr);
  });
  r.post("/statistics/novelRank/homePreference", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    // clear: true removes the preference and ignores the other fields.
    if (field::optBool(b, "clear").value_or(false)) {
      app.db.write([&](Conn& conn) { rs::clearPreference(conn, c.userId); });
      return nullptr;
    }
    // The normalised filter is stored as JSON text and returned, so the caller sees what homeTrend
    // will read.
    auto f = normaliseFilter(b);
    app.db.write([&](Conn& conn) { rs::setPreference(conn, c.userId, f.dump(), nowText()); });
    return f;
  });
  r.get("/statistics/novelRank/homeTrend", Auth::Required, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    return app.db.read([&](Conn& conn) { return homeTrend(conn, c.userId, p); });
  });
  r.get("/statistics/analysis/categoryDistribution", Auth::Required, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    return app.db.read([&](Conn& conn) { return categoryDistribution(conn, p); });
  });
  r.get("/statistics/analysis/tagTrends", Auth::Required, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    return app.db.read([&](Conn& conn) { return tagTrends(conn, p); });
  });
  r.get("/statistics/analysis/rankChange", Auth::Required, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    return app.db.read([&](Conn& conn) { return rankChange(conn, p); });
  });
  r.get("/statistics/analysis/competitorCompare", Auth::Required, [&app](Ctx& c) -> json {
    ensureSample(app);
    Params p{c};
    return app.db.read([&](Conn& conn) { return competitorCompare(conn, p); });
  });
}

}  // namespace mz::svc
