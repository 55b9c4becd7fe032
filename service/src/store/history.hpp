// Chapter history: the versions an author can open and restore. Kept bounded: autosaves from one
// client within a few minutes share one version (it holds the newest text), while versions made
// by an explicit save, a restore, a conflict resolution, a local-copy save or an import are
// always kept. Text and document are stored compressed. The newest version is held by the
// chapter: its text and document are the chapter's own content (same contentVersion), so a save
// stores its text once; they are compressed into the version when the content moves on to a new
// version (beginHistory), and read from the chapter until then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store {

// Autosaves from one client within this many seconds of a version's first save join it. Below
// five minutes, so that any text that stood for five minutes or more keeps its own version.
constexpr std::int64_t kHistoryJoinSeconds = 180;

// A version's stored form: compressed text and document, and its excerpt.
struct PackedHistory {
  std::string textZ;
  std::optional<std::string> docZ;
  std::string preview;
};
PackedHistory packHistory(std::string_view text, const std::optional<std::string>& doc);

struct HistorySave {
  std::int64_t userId = 0, bookId = 0, chapterId = 0, version = 0;
  std::string title;
  std::string_view text;
  const std::optional<std::string>* doc = nullptr;
  std::int64_t words = 0;
  int type = 0;            // 1: an explicit save (the editor's post-processing save)
  std::string source;      // "", "conflict", "local_backup", "restore", "import"
  std::string remark;
  std::string clientKey;   // who saved (a digest of the client's sign-in), "" when unknown
  std::int64_t at = 0;     // seconds
  std::string now;         // the same time as text
};

// The newest version of a chapter as the joining rule sees it.
struct LastVersion {
  int type = 0;
  std::string source;
  std::string clientKey;
  std::int64_t startedAt = 0;
};

// True when a save joins the newest version instead of adding one.
bool joinsLastVersion(const std::optional<LastVersion>& last, const HistorySave& save,
                      std::int64_t window = kHistoryJoinSeconds);

// What beginHistory found: whether the save joins the newest version (and which row that is).
struct HistoryStep {
  std::int64_t lastId = 0;
  bool joins = false;
  // The newest version's own text, compressed, when the chapter held it and the save starts a new
  // version (stored by finishHistory, after the content write has taken the chapter's row).
  std::optional<PackedHistory> closing;
  // The chapter's content had already moved past the version that was newest when it was looked
  // at (another instance saved in between): the save meets the version check's refusal.
  bool movedOn = false;
};
// Before a change of a chapter's content: decides whether the save joins the newest version,
// and when it does not, reads and compresses the newest version's own text if the chapter still
// holds it. Writes nothing.
HistoryStep beginHistory(Conn& c, const HistorySave& save, std::int64_t window = kHistoryJoinSeconds);
// After the content write: stores the text of the version left behind, then refreshes the
// newest version (joined) or adds one; either way the version is held by the chapter's content.
void finishHistory(Conn& c, const HistorySave& save, const HistoryStep& step);
// Both, for a chapter whose content was just written for the first time (an import).
void recordHistory(Conn& c, const HistorySave& save, std::int64_t window = kHistoryJoinSeconds);

// A page of versions, newest first, with an excerpt each (no full text).
json historyPage(Conn& c, std::int64_t userId, std::int64_t chapterId, std::int64_t limit, std::int64_t offset);

// One version with its text; nullopt when it is not the author's.
std::optional<json> historyVersion(Conn& c, std::int64_t userId, std::int64_t id);

struct VersionContent {
  std::int64_t chapterId = 0;
  std::string title, text;
  std::optional<std::string> doc;
  std::int64_t words = 0, version = 0;
};
std::optional<VersionContent> versionContent(Conn& c, std::int64_t userId, std::int64_t id);

// Bytes of history stored for a chapter (compressed texts included), for the benchmark.
std::int64_t historyBytes(Conn& c, std::int64_t chapterId);

// zlib, exposed for tests. A version's document is compressed with its text as the preset
// dictionary (the document holds the same words, so they cost little room and time); reading it
// back needs that text. Documents stored before without a dictionary read without one.
std::string compressText(std::string_view text, std::string_view dictionary = {});
std::string decompressText(std::string_view z, std::string_view dictionary = {});

}  // namespace mz::svc::store
