/*
 * Turns an uploaded rank file into stored snapshots. A name ending in .csv or .CSV is read as CSV,
 * anything else as JSON lines, and either way each record becomes named text fields plus a tag
 * list. Each record is checked into a source definition and one row of a snapshot keyed by source
 * id and day. The snapshots are then written in one `db.write` call that first removes the sample
 * data. Every check throws `BadRow` with the line where its record starts, and `importFile` turns
 * that into the returned error, so a fault found while parsing stops the import before anything is
 * written.
 */
#include "store/rankImport.hpp"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util.hpp"
#include "store/rank.hpp"

namespace mz::svc::store::rank {

namespace {

using json = nlohmann::json;
using Fields = std::map<std::string, std::string>;

struct BadRow {
  std::size_t line;
  std::string what;
};

[[noreturn]] void bad(std::size_t line, std::string what) { throw BadRow{line, std::move(what)}; }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "ab中" is 5 bytes
// and counts 3, and every `maxChars` limit below is measured this way.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// `f` holds only non-empty fields, so a missing field and an empty one read the same; `tagsGiven`
// is set whenever a tags field was present.
struct Record {
  std::size_t line;
  Fields f;
  std::vector<std::string> tags;
  bool tagsGiven = false;
};

// CSV (RFC 4180: quoted fields may hold commas, quotes doubled, line breaks); each record keeps
// the line it starts on.
std::vector<Record> readCsv(std::string_view text) {
  // `recs` and `lines` run in parallel: `lines[k]` is the line record k starts on.
  std::vector<std::vector<std::string>> recs;
  std::vector<std::size_t> lines;
  std::vector<std::string> cur;
  std::string field;
  // `any` marks that the current record has content even when its field is empty, so a line
  // holding only "," yields two empty fields, while a blank line yields no record at all.
  bool quoted = false, any = false;
  std::size_t line = 1, start = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        // Line breaks inside quotes still advance `line`, so later records report the right line.
        if (ch == '\n') ++line;
        field += ch;
      }
      continue;
    }
    // A quote opens quoting only at the start of a field; a quote in mid-field is kept as a
    // literal character.
    if (ch == '"' && field.empty()) {
      quoted = true;
      any = true;
    } else if (ch == ',') {
      cur.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (ch == '\r') {
      continue;
    } else if (ch == '\n') {
      if (any || !field.empty()) {
        cur.push_back(std::move(field));
        recs.push_back(std::move(cur));
        lines.push_back(start);
      }
      cur.clear();
      field.clear();
      any = false;
      ++line;
      start = line;
    } else {
      field += ch;
      any = true;
    }
  }
  // An unclosed quote is reported at the line where its record starts.
  if (quoted) bad(start, "引号没有闭合");
  if (any || !field.empty()) {
    cur.push_back(std::move(field));
    recs.push_back(std::move(cur));
    lines.push_back(start);
  }
  // The first record is the header. Each later record must have exactly as many fields as the
  // header, and when two header names repeat, the later column wins.
  if (recs.empty()) bad(1, "文件是空的");
  const auto& head = recs[0];
  std::vector<Record> out;
  for (std::size_t r = 1; r < recs.size(); ++r) {
    if (recs[r].size() != head.size())
      bad(lines[r], "有 " + std::to_string(recs[r].size()) + " 列，表头有 " + std::to_string(head.size()) + " 列");
    Record rec{lines[r], {}, {}, false};
    for (std::size_t i = 0; i < head.size(); ++i)
      if (!recs[r][i].empty()) rec.f[head[i]] = recs[r][i];
    if (auto it = rec.f.find("tags"); it != rec.f.end()) {
      rec.tags = splitTags(it->second);
      rec.tagsGiven = true;
    }
    out.push_back(std::move(rec));
  }
  return out;
}

// Every physical line counts toward `line`, blank ones included, so errors point at the real line.
// `at <= size` lets a last line without a newline be read, and the `end == size` checks stop after
// it.
std::vector<Record> readJsonLines(std::string_view text) {
  std::vector<Record> out;
  std::size_t line = 0, at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    auto l = text.substr(at, end - at);
    at = end + 1;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty()) {
      if (end == text.size()) break;
      continue;
    }
    // Parsing without exceptions yields a discarded value on bad JSON instead of throwing.
    auto j = json::parse(l, nullptr, false);
    if (j.is_discarded() || !j.is_object()) bad(line, "不是一个 JSON 对象");
    Record rec{line, {}, {}, false};
    for (auto it = j.begin(); it != j.end(); ++it) {
      const auto& v = it.value();
      // Tags may be an array of strings, one '|'-joined string, or null.
      if (it.key() == "tags") {
        rec.tagsGiven = true;
        if (v.is_array()) {
          for (const auto& t : v) {
            if (!t.is_string()) bad(line, "tags 只能是文字");
            rec.tags.push_back(t.get<std::string>());
          }
        } else if (v.is_string()) {
          rec.tags = splitTags(v.get<std::string>());
        } else if (!v.is_null()) {
          bad(line, "tags 应是文字列表");
        }
      } else if (v.is_string()) {
        // Empty strings are dropped like empty CSV cells. Integers become decimal text so `number`
        // can parse them, and floats, booleans, arrays and objects are rejected.
        if (!v.get_ref<const std::string&>().empty()) rec.f[it.key()] = v.get<std::string>();
      } else if (v.is_number_integer()) {
        rec.f[it.key()] = std::to_string(v.get<std::int64_t>());
      } else if (v.is_number_unsigned()) {
        rec.f[it.key()] = std::to_string(v.get<std::uint64_t>());
      } else if (!v.is_null()) {
        bad(line, it.key() + " 应是文字或整数");
      }
    }
    out.push_back(std::move(rec));
    if (end == text.size()) break;
  }
  if (out.empty()) bad(1, "文件是空的");
  return out;
}

// Returns nullopt when the field is absent. It accepts an optional leading '-' followed only by
// digits, at most 19 characters counting the sign, so "+5" or " 5" fail. For example, "-12"
// checked against min 1 parses to -12 and fails the range check.
std::optional<std::int64_t> number(const Record& r, const std::string& key, std::int64_t min, std::int64_t max) {
  auto it = r.f.find(key);
  if (it == r.f.end()) return std::nullopt;
  const auto& s = it->second;
  bool neg = !s.empty() && s[0] == '-';
  if (s.size() == static_cast<std::size_t>(neg) || s.size() > 19) bad(r.line, key + " 不是整数：" + s);
  std::int64_t v = 0;
  for (std::size_t i = neg; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') bad(r.line, key + " 不是整数：" + s);
    v = v * 10 + (s[i] - '0');
  }
  if (neg) v = -v;
  if (v < min || v > max) bad(r.line, key + " 超出范围：" + s);
  return v;
}

// Absent fields give an empty string unless `required` is set. Control characters other than tab
// are rejected, so a line break inside a quoted CSV field fails here.
std::string text(const Record& r, const std::string& key, std::size_t maxChars, bool required = false) {
  auto it = r.f.find(key);
  if (it == r.f.end()) {
    if (required) bad(r.line, "缺少 " + key);
    return {};
  }
  if (chars(it->second) > maxChars) bad(r.line, key + " 超过 " + std::to_string(maxChars) + " 个字");
  for (unsigned char ch : it->second)
    if (ch < 0x20 && ch != '\t') bad(r.line, key + " 含有控制字符");
  return it->second;
}

// Book pages and covers must be web addresses; anything else would be opened or loaded as it is.
std::string address(const Record& r, const std::string& key) {
  // Empty is allowed, and the scheme check is case-sensitive.
  auto v = text(r, key, 2000);
  if (!v.empty() && v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0)
    bad(r.line, key + " 只能是 http 或 https 地址");
  return v;
}

// One per source and day: `ranks` and `books` catch a repeated rank or book within that snapshot.
struct SnapshotIn {
  std::size_t line;
  std::string cutoff;
  std::vector<RowIn> rows;
  std::set<std::int64_t> ranks;
  std::set<std::string> books;
};

}  // namespace

ImportResult importFile(Database& db, std::string_view name, std::string_view bytes) {
  ImportResult res;
  try {
    // The byte-order mark is stripped before the UTF-8 check, so it is never taken for field text.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!validUtf8(bytes)) bad(1, "文件不是 UTF-8 编码");
    const bool csv = name.size() >= 4 && (name.substr(name.size() - 4) == ".csv" || name.substr(name.size() - 4) == ".CSV");
    const auto records = csv ? readCsv(bytes) : readJsonLines(bytes);

    // `defined` maps a source id to the line of its first definition and the source itself;
    // `firstUse` keeps the first line using each id, for the error about sources defined nowhere.
    std::map<std::int64_t, std::pair<std::size_t, Source>> defined;
    std::map<std::string, std::string> platformNames;
    std::map<std::pair<std::int64_t, std::string>, SnapshotIn> snaps;
    std::map<std::int64_t, std::size_t> firstUse;
    for (const auto& r : records) {
      const auto sourceId = number(r, "sourceId", 1, 1000000000);
      if (!sourceId) bad(r.line, "缺少 sourceId");
      // A record with siteCode defines the source. Repeats must match the first definition in the
      // compared fields; metricName and categoryName may differ, and the first definition is the
      // one kept.
      if (r.f.count("siteCode")) {
        Source s;
        s.id = *sourceId;
        s.siteCode = text(r, "siteCode", 32);
        s.gender = text(r, "gender", 16, true);
        if (s.gender != "male" && s.gender != "female") bad(r.line, "gender 只能是 male 或 female");
        s.rankType = text(r, "rankType", 32, true);
        s.scope = text(r, "scope", 32);
        if (s.scope.empty()) s.scope = "all";
        s.title = text(r, "sourceTitle", 50, true);
        s.categoryName = text(r, "sourceCategoryName", 50);
        s.categoryCode = text(r, "sourceCategoryCode", 50);
        s.metricName = text(r, "metricName", 20);
        s.metricMode = text(r, "metricMode", 10);
        if (s.metricMode.empty()) s.metricMode = "value";
        if (s.metricMode != "value" && s.metricMode != "none") bad(r.line, "metricMode 只能是 value 或 none");
        // The sort order is the id itself, so merged and listed order follows source ids.
        s.sort = *sourceId;
        auto [it, fresh] = defined.emplace(*sourceId, std::make_pair(r.line, s));
        if (!fresh) {
          const auto& o = it->second.second;
          if (o.siteCode != s.siteCode || o.gender != s.gender || o.rankType != s.rankType || o.scope != s.scope ||
              o.title != s.title || o.categoryCode != s.categoryCode || o.metricMode != s.metricMode)
            bad(r.line, "来源 " + std::to_string(*sourceId) + " 与第 " + std::to_string(it->second.first) +
                            " 行的定义不同");
        }
        auto siteName = text(r, "siteName", 32);
        // The last non-empty siteName for a platform wins.
        if (!siteName.empty()) platformNames[s.siteCode] = siteName;
      }
      firstUse.emplace(*sourceId, r.line);
      const auto date = text(r, "statDate", 10, true);
      if (!dayNumber(date)) bad(r.line, "statDate 不是 YYYY-MM-DD 日期：" + date);
      auto& snap = snaps[{*sourceId, date}];
      if (snap.rows.empty()) snap.line = r.line;
      auto cutoff = text(r, "cutoffText", 200);
      // The last non-empty cutoffText of a snapshot wins.
      if (!cutoff.empty()) snap.cutoff = cutoff;
      // A line with only the source's definition and its day, without a book, keeps the day empty.
      if (!r.f.count("rankNo") && !r.f.count("bookId") && !r.f.count("bookTitle")) continue;
      RowIn row;
      const auto rankNo = number(r, "rankNo", 1, 100000);
      if (!rankNo) bad(r.line, "缺少 rankNo");
      row.rankNo = *rankNo;
      if (!snap.ranks.insert(row.rankNo).second)
        bad(r.line, "来源 " + std::to_string(*sourceId) + " 在 " + date + " 的第 " + std::to_string(row.rankNo) +
                        " 名重复");
      row.metricValue = number(r, "metricValue", -1000000000000000LL, 1000000000000000LL);
      row.metricText = text(r, "metricText", 50);
      row.lastUpdate = text(r, "lastUpdateTimeText", 50);
      auto& b = row.book;
      b.bookId = text(r, "bookId", 64, true);
      for (char ch : b.bookId)
        if (ch == ' ' || ch == ',') bad(r.line, "bookId 不能含空格或逗号");
      b.title = text(r, "bookTitle", 200, true);
      b.authorName = text(r, "authorName", 100);
      b.intro = text(r, "intro", 2000);
      b.categoryMain = text(r, "categoryMainName", 50);
      b.categorySub = text(r, "categorySubName", 50);
      b.categoryCode = text(r, "categoryCode", 50);
      b.statusText = text(r, "statusText", 20);
      b.bookUrl = address(r, "bookUrl");
      b.coverUrl = address(r, "coverUrl");
      for (const auto& t : r.tags) {
        if (chars(t) > 20) bad(r.line, "标签超过 20 个字：" + t);
        // Tags longer than 20 characters fail the import, while empty ones or those containing
        // '|', the stored separator, are silently dropped. The 20-tag limit counts only the tags
        // kept.
        if (t.find('|') == std::string::npos && !t.empty()) b.tags.push_back(t);
      }
      if (b.tags.size() > 20) bad(r.line, "标签多于 20 个");
      if (!snap.books.insert(b.bookId).second)
        bad(r.line, "作品 " + b.bookId + " 在来源 " + std::to_string(*sourceId) + " 的 " + date + " 出现了两次");
      snap.rows.push_back(std::move(row));
    }

    // The order matters: sample rows go first, then platforms before their sources, sources before
    // snapshots, and `refreshMerged` last so every changed day is merged again.
    db.write([&](Conn& c) {
      // Real data replaces the sample data for good.
      removeSample(c);
      setMeta(c, "sample", "replaced");
      std::map<std::int64_t, Source> known;
      for (const auto& [id, def] : defined) {
        const auto& s = def.second;
        bool haveSite = false;
        // Platforms are reread for each source, so one upserted earlier in this loop counts as
        // known. A platform is written when it is new or the file names it, and its name defaults
        // to the code.
        for (const auto& p : platforms(c)) haveSite = haveSite || p.code == s.siteCode;
        if (!haveSite || platformNames.count(s.siteCode)) {
          auto nm = platformNames.count(s.siteCode) ? platformNames[s.siteCode] : s.siteCode;
          upsertPlatform(c, {s.siteCode, nm}, false);
        }
        upsertSource(c, s, false);
        known[id] = s;
      }
      // Ids used without a definition in this file must already exist in the store; otherwise the
      // error points at their first line.
      for (const auto& [id, line] : firstUse) {
        if (known.count(id)) continue;
        auto s = source(c, id);
        if (!s) bad(line, "来源 " + std::to_string(id) + " 不存在，需要 siteCode、gender、rankType、sourceTitle 来定义它");
        known[id] = *s;
      }
      // Each book takes its platform from its source. A category is recorded only when both its
      // code and main name are given.
      for (auto& [key, snap] : snaps) {
        const auto& s = known[key.first];
        for (auto& r : snap.rows) {
          r.book.siteCode = s.siteCode;
          if (!r.book.categoryCode.empty() && !r.book.categoryMain.empty())
            upsertCategory(c, s.siteCode, s.gender, {r.book.categoryCode, r.book.categoryMain}, false);
        }
        // The whole day of that source is replaced, so a day listed without books ends up empty.
        replaceSnapshot(c, key.first, key.second, snap.cutoff, snap.rows, false);
      }
      refreshMerged(c);
    });
    res.ok = true;
    res.snapshots = static_cast<std::int64_t>(snaps.size());
    for (const auto& [k, s] : snaps) res.rows += static_cast<std::int64_t>(s.rows.size());
  } catch (const BadRow& b) {
    res.ok = false;
    // The message starts with the line number of the failing record.
    res.error = "第 " + std::to_string(b.line) + " 行：" + b.what;
  }
  return res;
}

}  // namespace mz::svc::store::rank
