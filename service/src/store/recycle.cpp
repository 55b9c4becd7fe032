/*
 * Queries and changes behind the recycle bin. Every change first checks all ids through
 * requireDeletedVolume or requireDeletedChapter, then checks each id again as it acts to get its
 * book id, updates or deletes rows, and calls touchBook with one timestamp per call. recycleList
 * nests chapters under a deleted volume only when they were deleted together with it.
 */
#include "store/recycle.hpp"

#include <map>

#include "core/util.hpp"
#include "store/chapters.hpp"

namespace mz::svc::store {

namespace {

// Returns the book id when the volume and its book both belong to userId, the volume is deleted
// and the book is not; otherwise notFound.
std::int64_t requireDeletedVolume(Conn& c, std::int64_t userId, std::int64_t id) {
  auto b = c.scalar(
      "SELECT v.bookId FROM volumes v JOIN books b ON b.id=v.bookId "
      "WHERE v.id=?1 AND v.userId=?2 AND b.userId=?2 AND v.deleted=1 AND b.deleted=0",
      id, userId);
  if (!b) notFound("回收站中没有该分卷");
  return *b;
}

std::int64_t requireDeletedChapter(Conn& c, std::int64_t userId, std::int64_t id) {
  auto b = c.scalar(
      "SELECT ch.bookId FROM chapters ch JOIN books b ON b.id=ch.bookId "
      "WHERE ch.id=?1 AND ch.userId=?2 AND b.userId=?2 AND ch.deleted=1 AND b.deleted=0",
      id, userId);
  if (!b) notFound("回收站中没有该章节");
  return *b;
}

}  // namespace

json recycleList(Conn& c, std::int64_t userId, std::int64_t bookId) {
  requireBook(c, userId, bookId);
  json volumes = json::array();
  // Maps a volume id to its position in volumes, so chapters can be attached below it.
  std::map<std::int64_t, std::size_t> index;
  auto vs = c.prepare(
      "SELECT id, title, summary, sortNo, updateTime FROM volumes WHERE bookId=?1 AND userId=?2 AND deleted=1 "
      "ORDER BY updateTime DESC, id DESC");
  vs.bindAll(bookId, userId);
  while (vs.step()) {
    index[vs.i64(0)] = volumes.size();
    volumes.push_back({{"id", vs.i64(0)},
                       {"title", vs.str(1)},
                       {"summary", vs.str(2)},
                       {"sortNo", vs.i64(3)},
                       {"deleteTime", vs.str(4)},
                       {"wordCount", 0},
                       {"children", json::array()}});
  }
  json chapters = json::array();
  auto cs = c.prepare(
      "SELECT ch.id, ch.volumeId, ch.title, ch.wordCount, ch.updateTime, ch.deletedWithVolume, "
      "coalesce(v.title, ''), coalesce(v.deleted, 1) FROM chapters ch LEFT JOIN volumes v ON v.id=ch.volumeId "
      "WHERE ch.bookId=?1 AND ch.userId=?2 AND ch.deleted=1 ORDER BY ch.updateTime DESC, ch.sortNo, ch.id DESC");
  cs.bindAll(bookId, userId);
  while (cs.step()) {
    json node = {{"id", cs.i64(0)},         {"volumeId", cs.i64(1)},   {"title", cs.str(2)},
                 {"wordCount", cs.i64(3)},  {"deleteTime", cs.str(4)}, {"volumeTitle", cs.str(6)},
                 {"volumeDeleted", cs.i64(7) != 0}};
    auto it = index.find(cs.i64(1));
    // A chapter nests only when it went with its volume and that volume is in the bin; one deleted
    // on its own earlier stays top-level. The volume's wordCount is the sum of its nested
    // chapters.
    if (it != index.end() && cs.i64(5)) {
      auto& v = volumes[it->second];
      v["wordCount"] = v["wordCount"].get<std::int64_t>() + cs.i64(3);
      v["children"].push_back(std::move(node));
    } else {
      chapters.push_back(std::move(node));
    }
  }
  return {{"volumes", volumes}, {"chapters", chapters}};
}

void restoreVolumes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // All ids are checked before anything changes, so one bad id leaves every row as it was.
  for (auto id : ids) requireDeletedVolume(c, userId, id);
  auto now = nowText();
  for (auto id : ids) {
    auto bookId = requireDeletedVolume(c, userId, id);
    c.run("UPDATE volumes SET deleted=0, updateTime=?1 WHERE id=?2", now, id);
    // Only the chapters deleted together with the volume come back; chapters deleted on their own
    // earlier stay in the bin.
    c.run("UPDATE chapters SET deleted=0, deletedWithVolume=0, updateTime=?1 WHERE volumeId=?2 AND deleted=1 "
          "AND deletedWithVolume=1",
          now, id);
    touchBook(c, bookId, now);
  }
}

void restoreChapters(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  for (auto id : ids) requireDeletedChapter(c, userId, id);
  auto now = nowText();
  for (auto id : ids) {
    auto bookId = requireDeletedChapter(c, userId, id);
    auto volumeId = c.scalar("SELECT volumeId FROM chapters WHERE id=?1", id).value_or(0);
    // Its volume comes back with it, empty but for this chapter; a volume that is gone (older data)
    // gives way to the book's last volume.
    if (c.scalar("SELECT 1 FROM volumes WHERE id=?1 AND bookId=?2", volumeId, bookId)) {
      // Only the volume row is restored. Its other chapters that went with it stay deleted, and
      // because the volume is no longer listed, they show up as chapters on their own.
      c.run("UPDATE volumes SET deleted=0, updateTime=?1 WHERE id=?2 AND deleted=1", now, volumeId);
    } else {
      volumeId = defaultVolume(c, userId, bookId, now);
      // The chapter is appended after the last chapter of that volume.
      c.run("UPDATE chapters SET volumeId=?1, sortNo=?2 WHERE id=?3", volumeId, nextChapterSortNo(c, volumeId), id);
    }
    c.run("UPDATE chapters SET deleted=0, deletedWithVolume=0, updateTime=?1 WHERE id=?2", now, id);
    touchBook(c, bookId, now);
  }
}

void purgeVolumes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  for (auto id : ids) requireDeletedVolume(c, userId, id);
  auto now = nowText();
  for (auto id : ids) {
    auto bookId = requireDeletedVolume(c, userId, id);
    // History goes with each chapter (foreign keys cascade).
    c.run("DELETE FROM chapters WHERE volumeId=?1 AND bookId=?2 AND deleted=1", id, bookId);
    c.run("DELETE FROM volumes WHERE id=?1", id);
    touchBook(c, bookId, now);
  }
}

void purgeChapters(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  for (auto id : ids) requireDeletedChapter(c, userId, id);
  auto now = nowText();
  for (auto id : ids) {
    auto bookId = requireDeletedChapter(c, userId, id);
    c.run("DELETE FROM chapters WHERE id=?1", id);
    touchBook(c, bookId, now);
  }
}

}  // namespace mz::svc::store
