// The ranking data store: platforms, the lists collected from them (sources: one per platform,
// gender, rank type and category), the categories of code-mode platforms, and daily snapshots of
// ranked books with their metrics and tags. Book details live once per platform and book id; a
// snapshot row keeps what changes from day to day (rank, metric, last update).
//
// Rows from the built-in sample data carry sample=1, so that an import of real data or the
// setting that turns sample data off removes exactly them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db.hpp"

namespace mz::svc::store::rank {

struct Platform {
  std::string code;
  std::string name;
};

struct Source {
  std::int64_t id = 0;
  std::string siteCode;
  std::string gender;  // "male" or "female"
  std::string rankType;
  std::string scope;  // "all" for a platform's overall list, else a category list
  std::string title;
  std::string categoryName;
  std::string categoryCode;
  std::string metricName;
  std::string metricMode;  // "value" or "none"
  std::int64_t sort = 0;
  bool overall() const { return scope == "all"; }
};

struct Category {
  std::string code;
  std::string name;
};

struct Book {
  std::string siteCode;
  std::string bookId;
  std::string title;
  std::string authorName;
  std::string intro;
  std::string categoryMain;
  std::string categorySub;
  std::string categoryCode;
  std::string statusText;
  std::string bookUrl;
  std::string coverUrl;
  std::vector<std::string> tags;
};

// One ranked book of one snapshot, with its book's details.
struct Row {
  std::int64_t sourceId = 0;
  std::string statDate;
  std::int64_t rankNo = 0;
  std::optional<std::int64_t> metricValue;
  std::string metricText;
  std::string lastUpdate;
  Book book;
};

// What a write of one snapshot row stores (the book's details are upserted beside it).
struct RowIn {
  std::int64_t rankNo = 0;
  std::optional<std::int64_t> metricValue;
  std::string metricText;
  std::string lastUpdate;
  Book book;
};

// ---- reads ----
std::vector<Platform> platforms(Conn& c);
std::vector<Source> sources(Conn& c, const std::string& siteCode, const std::string& gender);
std::optional<Source> source(Conn& c, std::int64_t id);
std::vector<Category> categories(Conn& c, const std::string& siteCode, const std::string& gender);
// The latest snapshot date of any of the sources on or before `onOrBefore` (empty: no limit).
std::optional<std::string> latestDate(Conn& c, const std::vector<std::int64_t>& sourceIds,
                                      const std::string& onOrBefore = "");
// The latest snapshot date of any of the sources strictly before `before`.
std::optional<std::string> previousDate(Conn& c, const std::vector<std::int64_t>& sourceIds, const std::string& before);
// Snapshot dates of any of the sources from `from` to `to`, ascending.
std::vector<std::string> datesBetween(Conn& c, const std::vector<std::int64_t>& sourceIds, const std::string& from,
                                      const std::string& to);
std::optional<std::string> cutoffText(Conn& c, std::int64_t sourceId, const std::string& date);
// The rows of the sources on one day, by source and rank.
std::vector<Row> rows(Conn& c, const std::vector<std::int64_t>& sourceIds, const std::string& date);
// The rows of the sources on every day from `from` to `to` (inclusive), by day, source and rank.
std::vector<Row> rowsBetween(Conn& c, const std::vector<std::int64_t>& sourceIds, const std::string& from,
                             const std::string& to);

// A ranked row without the book's texts, for merges and day-by-day analysis: much cheaper to read.
struct SlimRow {
  std::string statDate;
  std::int64_t sourceId = 0;
  std::int64_t rankNo = 0;
  std::optional<std::int64_t> metricValue;
  std::string bookId;
  std::string tags;          // joined by '|' (with `details`)
  std::string categoryCode;  // (with `details`)
  std::string categoryMain;  // (with `details`)
};
// With `details`, the book's tags and category come along (one join); without, only the rows.
std::vector<SlimRow> slimRows(Conn& c, const std::vector<std::int64_t>& sourceIds, const std::string& from,
                              const std::string& to, bool details);

struct BookFacts {
  std::string tags;
  std::string categoryCode;
  std::string categoryMain;
};
// Tags and category of every book of a platform, by book id (one pass over the platform's books,
// far cheaper than joining every row of many days).
std::unordered_map<std::string, BookFacts> bookFacts(Conn& c, const std::string& siteCode);
// The title of a platform's book, when the store knows it.
std::optional<std::string> bookTitle(Conn& c, const std::string& siteCode, const std::string& bookId);

// ---- merged lists ----
// The merged list of a platform, gender and rank type is the merge of its category lists (its
// overall list when it has none): each book once, at its best row (highest metric, then best
// rank, then the earlier source), renumbered. Where that takes two lists or more, the store keeps
// the merge day by day (its rows and tag counts), brought up to date by `refreshMerged` in the
// transaction that writes the rows; the calls below read it.

// The sources merged for a platform, gender and rank type (by sort, then id).
std::vector<std::int64_t> mergedSourceIds(Conn& c, const std::string& siteCode, const std::string& gender,
                                          const std::string& rankType);
// The merged rows of one day ranked `fromRank` to `toRank` with their books' details, by merged rank.
std::vector<Row> mergedRows(Conn& c, const Source& of, const std::string& date, std::int64_t fromRank = 1,
                            std::int64_t toRank = INT64_MAX);
// How many books the merged list has on a day.
std::int64_t mergedBookCount(Conn& c, const Source& of, const std::string& date);
// The merged rows of the named books on a day, without the books' texts.
std::vector<SlimRow> mergedRowsOf(Conn& c, const Source& of, const std::string& date,
                                  const std::vector<std::string>& bookIds);
// The merged rows from `from` to `to` without the books' texts, by day and merged rank; with
// `details`, the books' tags and categories come along (one join).
std::vector<SlimRow> mergedSlimRows(Conn& c, const Source& of, const std::string& from, const std::string& to,
                                    bool details = false);
// The days from `from` to `to` on which the merged list has books, ascending.
std::vector<std::string> mergedDates(Conn& c, const Source& of, const std::string& from, const std::string& to);
struct TagCount {
  std::string statDate;
  std::string tag;
  std::int64_t count = 0;
};
// How many books of the merged list carry each tag, day by day (a tag a book names twice counts twice).
std::vector<TagCount> mergedTagCounts(Conn& c, const Source& of, const std::string& from, const std::string& to);
// Merges again every day whose rows, sources or sample data changed in this transaction.
void refreshMerged(Conn& c);
// The merge of sorted rows, as the store keeps it (exposed for the list of rows not yet stored).
template <typename R, typename BookId>
std::vector<R> mergeRows(std::vector<R> rows, BookId bookIdOf);

// ---- writes ----
void upsertPlatform(Conn& c, const Platform& p, bool sample);
void upsertSource(Conn& c, const Source& s, bool sample);
void upsertCategory(Conn& c, const std::string& siteCode, const std::string& gender, const Category& cat,
                    bool sample);
// Replaces the snapshot of a source and day (its rows and cutoff text) and, with `books`, upserts
// the books of its rows (a caller that stored them already passes false).
void replaceSnapshot(Conn& c, std::int64_t sourceId, const std::string& date, const std::string& cutoff,
                     const std::vector<RowIn>& rows, bool sample, bool books = true);
void upsertBook(Conn& c, const Book& b, bool sample);
// Removes everything that came from the sample data.
void removeSample(Conn& c);
// Removes sample snapshots dated before `date`.
void pruneSample(Conn& c, const std::string& before);

// Small key/value facts of the store (the sample data's state).
std::optional<std::string> meta(Conn& c, const std::string& key);
void setMeta(Conn& c, const std::string& key, const std::string& value);

// ---- the home trend preference of an author (a JSON filter) ----
std::optional<std::string> preference(Conn& c, std::int64_t userId);
void setPreference(Conn& c, std::int64_t userId, const std::string& filterJson, const std::string& now);
void clearPreference(Conn& c, std::int64_t userId);

// Calendar days: "YYYY-MM-DD" and days since 1970-01-01 (nullopt for a text that is no real day).
std::optional<std::int64_t> dayNumber(std::string_view text);
std::string dayText(std::int64_t day);

// Tags are stored joined by '|'.
std::string joinTags(const std::vector<std::string>& tags);
std::vector<std::string> splitTags(const std::string& text);

template <typename R, typename BookId>
std::vector<R> mergeRows(std::vector<R> rows, BookId bookIdOf) {
  std::stable_sort(rows.begin(), rows.end(), [](const R& a, const R& b) {
    const auto am = a.metricValue.value_or(INT64_MIN), bm = b.metricValue.value_or(INT64_MIN);
    if (am != bm) return am > bm;
    if (a.rankNo != b.rankNo) return a.rankNo < b.rankNo;
    return a.sourceId < b.sourceId;
  });
  std::unordered_set<std::string> seen;
  std::vector<R> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    if (seen.insert(bookIdOf(r)).second) out.push_back(std::move(r));
  for (std::size_t i = 0; i < out.size(); ++i) out[i].rankNo = static_cast<std::int64_t>(i) + 1;
  return out;
}

}  // namespace mz::svc::store::rank
