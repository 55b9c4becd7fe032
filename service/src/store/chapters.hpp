// Volumes and chapters of a book: the tree, ordering, soft deletion, chapter content with its
// version check, and restores from history. Every function takes the author's id and answers a
// missing chapter and another author's chapter alike (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api.hpp"
#include "core/db.hpp"
#include "store/history.hpp"

namespace mz::svc::store {

// Ownership checks; each returns the book id (404 otherwise).
void requireBook(Conn& c, std::int64_t userId, std::int64_t bookId);
std::int64_t requireVolume(Conn& c, std::int64_t userId, std::int64_t volumeId);
std::int64_t requireChapter(Conn& c, std::int64_t userId, std::int64_t chapterId);
void touchBook(Conn& c, std::int64_t bookId, const std::string& now);

// A plan change: nullopt keeps the stored plan, an empty inner value clears it, otherwise the
// plan's JSON text (an object).
using PlanChange = std::optional<std::optional<std::string>>;

json volumeTree(Conn& c, std::int64_t userId, std::int64_t bookId);
json addVolume(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& title, const std::string& summary);
json updateVolume(Conn& c, std::int64_t userId, std::int64_t id, const std::optional<std::string>& title,
                  const std::optional<std::string>& summary, const PlanChange& planMeta = std::nullopt);
void deleteVolumes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
void sortVolumes(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<std::int64_t>& ids);
// The last volume of a book, created as "正文" when the book has none.
std::int64_t defaultVolume(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& now);
std::int64_t addVolumeRow(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& title,
                          std::int64_t sortNo, const std::string& now);
std::int64_t nextVolumeSortNo(Conn& c, std::int64_t bookId);

json addChapter(Conn& c, std::int64_t userId, std::int64_t bookId, std::optional<std::int64_t> volumeId,
                const std::string& title, const std::string& summary);
json updateChapter(Conn& c, std::int64_t userId, std::int64_t id, const std::optional<std::string>& title,
                   const std::optional<std::string>& summary, std::optional<std::int64_t> volumeId,
                   const PlanChange& planMeta = std::nullopt);
void deleteChapters(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
void sortChapters(Conn& c, std::int64_t userId, std::int64_t volumeId, const std::vector<std::int64_t>& ids);
json chapterDetail(Conn& c, std::int64_t userId, std::int64_t id);

// The sort number after the last chapter of a volume.
std::int64_t nextChapterSortNo(Conn& c, std::int64_t volumeId);
// Adds a chapter with content (chapter import too) at the given sort number or after the last
// chapter of its volume; content is kept as an import version. Returns the new id.
std::int64_t insertChapter(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t volumeId,
                           const std::string& title, const std::string& text, const std::string& now,
                           std::optional<std::int64_t> sortNo);

struct ContentSave {
  std::int64_t userId = 0, chapterId = 0, expectedVersion = 0;
  std::optional<std::string> title;  // trimmed; nullopt keeps the title
  std::string_view text;
  std::optional<std::string> doc;
  std::int64_t words = 0;
  bool explicitSave = false;
  std::string source;
  std::string clientKey;
  std::int64_t at = 0;  // when, in seconds (0: now)
};
// Saves content when expectedVersion is the chapter's version (409 with the service's copy
// otherwise); the version rises by one on every save.
json saveContent(Conn& c, const ContentSave& s);
// The most saves one batch may carry.
constexpr std::size_t kMaxBatchSaves = 200;
// Runs each save as saveContent would, each in its own savepoint: a refused one (ApiError) is
// undone alone and answered as {id, code, msg, data} (data: the 409's copy of the service), an
// accepted one as {id, code 200, msg, data}; in the order given. Any other failure is thrown and
// undoes the whole batch.
json saveContents(Conn& c, const std::vector<ContentSave>& saves);
json restoreVersion(Conn& c, std::int64_t userId, std::int64_t historyId, const std::string& clientKey);

}  // namespace mz::svc::store
