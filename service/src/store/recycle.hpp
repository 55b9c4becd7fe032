// The book's recycle bin for volumes and chapters: what was deleted from the tree is listed,
// restored with its text and history, or purged for good (text and history go with it).
//
// A volume's deletion takes its live chapters along (marked as deleted with the volume); chapters
// deleted on their own before stay separate entries. Restoring a volume brings back the chapters
// that went with it. Restoring a chapter whose volume is deleted brings that volume back too
// (without its other chapters), so the chapter returns to its own place in the book.
#pragma once

#include <cstdint>
#include <vector>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store {

// { volumes: [...], chapters: [...] }, newest deletion first. A deleted volume lists the chapters
// that went with it; `chapters` holds the chapters deleted on their own.
json recycleList(Conn& c, std::int64_t userId, std::int64_t bookId);
// Each id must be a deleted volume or chapter of the author's, in a book that is not deleted
// (404, and nothing changed, otherwise).
void restoreVolumes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
void restoreChapters(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
// Purging a volume purges every chapter still in it (all of them are deleted).
void purgeVolumes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
void purgeChapters(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

}  // namespace mz::svc::store
