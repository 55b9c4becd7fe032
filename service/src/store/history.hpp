// Chapter history: the versions an author can open and restore. Kept bounded: autosaves from one
// client within a few minutes share one version (it holds the newest text), while versions made
// by an explicit save, a restore, a conflict resolution, a local-copy save or an import are
// always kept. Text and document are stored compressed.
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

// A version's stored form: compressed text and document, and its excerpt. Built before the write
// (packHistory), so the compression runs beside other saves instead of inside the transaction.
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
  const PackedHistory* packed = nullptr;  // packHistory(text, doc) when made before; else made here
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

// Records a save in the chapter's history (adds a version or refreshes the newest).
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

// zlib, exposed for tests.
std::string compressText(std::string_view text);
std::string decompressText(std::string_view z);

}  // namespace mz::svc::store
