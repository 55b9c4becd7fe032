/*
 * Stores parsed import results as books, volumes and chapters, and gathers the text of a book or
 * of chosen chapters for export. importBook creates a new book. chapterImportPlaces and
 * importChapters share targetOf, so the preview describes the volume each parsed volume is sent
 * to. Both export paths add up text bytes as they read and fail with 413 once the limit is passed.
 */
#include "store/transfer.hpp"

#include <optional>

#include "core/api.hpp"
#include "core/util.hpp"
#include "store/chapters.hpp"

namespace mz::svc::store {

namespace ie = mz::importexport;

namespace {

// Raised as soon as the running total passes the limit, so no further rows are read.
[[noreturn]] void exportTooLarge() { fail(413, "导出内容过大，请分批导出"); }

// Counts only chapters that are not deleted and sit in a volume that is not deleted; with none,
// the sum is 0.
std::int64_t bookWords(Conn& c, std::int64_t bookId) {
  return c
      .scalar(
          "SELECT coalesce(sum(ch.wordCount),0) FROM chapters ch JOIN volumes v ON v.id=ch.volumeId "
          "WHERE ch.bookId=?1 AND ch.deleted=0 AND v.deleted=0",
          bookId)
      .value_or(0);
}

}  // namespace

ImportedBook importBook(Conn& c, std::int64_t userId, const std::string& title, const std::string& intro,
                        const ie::ImportResult& parsed) {
  auto now = nowText();
  c.run(
      "INSERT INTO books(userId, title, intro, category, tags, createTime, updateTime) "
      "VALUES(?1,?2,?3,?4,'[]',?5,?5)",
      userId, title, intro, parsed.category, now);
  ImportedBook out;
  out.bookId = c.lastInsertId();
  // Volumes get sort numbers 1, 2, 3… in parse order, and chapter numbers restart at 1 in each
  // volume.
  std::int64_t sort = 0;
  // Every volume the parser kept is stored, an empty one of our own export included.
  for (auto& v : parsed.volumes) {
    auto volumeId =
        addVolumeRow(c, userId, out.bookId, v.title.empty() ? std::string("正文") : v.title, ++sort, now);
    ++out.volumes;
    std::int64_t chapterSort = 0;
    for (auto& ch : v.chapters) {
      insertChapter(c, userId, out.bookId, volumeId, ch.title, ch.text, now, ++chapterSort);
      ++out.chapters;
      // Words are counted from the parsed text of each chapter.
      out.words += wordCount(ch.text);
    }
  }
  return out;
}

namespace {

struct Target {
  std::optional<std::int64_t> volumeId;  // nullopt: a new volume
  std::string title;                     // of the volume the chapters go to
};

// Chapters outside any volume go to the end of the book (its last volume); a volume heading
// goes to the volume of that name ("正文": the book's untitled volume), or to a new volume
// after the last.
Target targetOf(Conn& c, std::int64_t bookId, const ie::ImportedVolume& v) {
  // An untitled parsed volume goes to the book's last volume by sortNo, then id, whose empty title
  // reads as 正文. A book with no volumes gets a new 正文 volume.
  if (v.title.empty()) {
    auto st = c.prepare("SELECT id, title FROM volumes WHERE bookId=?1 AND deleted=0 ORDER BY sortNo DESC, id DESC LIMIT 1");
    st.bindAll(bookId);
    if (st.step()) return {st.i64(0), st.str(1).empty() ? std::string("正文") : st.str(1)};
    return {std::nullopt, "正文"};
  }
  // A title of 正文 also matches a volume stored with an empty title. Of several matches, the first
  // by sortNo, then id, wins, and no match leaves volumeId empty, meaning a new volume.
  auto existing = c.scalar(
      "SELECT id FROM volumes WHERE bookId=?1 AND deleted=0 AND (title=?2 OR (?2='正文' AND title='')) "
      "ORDER BY sortNo, id LIMIT 1",
      bookId, v.title);
  return {existing, v.title};
}

}  // namespace

std::vector<std::string> chapterImportPlaces(Conn& c, std::int64_t userId, std::int64_t bookId,
                                             const ie::ImportResult& parsed) {
  requireBook(c, userId, bookId);
  std::vector<std::string> out;
  // Nothing is created here, so a repeated new title is reported as appending to the volume its
  // first occurrence would create.
  std::set<std::string> created;
  for (auto& v : parsed.volumes) {
    auto t = targetOf(c, bookId, v);
    if (t.volumeId)
      out.push_back("追加到分卷“" + t.title + "”的末尾");
    else if (created.insert(t.title).second)
      out.push_back("新建分卷“" + t.title + "”，排在最后");
    else
      out.push_back("追加到新建分卷“" + t.title + "”的末尾");
  }
  return out;
}

ImportedChapters importChapters(Conn& c, std::int64_t userId, std::int64_t bookId, const ie::ImportResult& parsed) {
  requireBook(c, userId, bookId);
  auto now = nowText();
  ImportedChapters out;
  for (auto& v : parsed.volumes) {
    // Parsed volumes without chapters are skipped, so no empty volume is created.
    if (v.chapters.empty()) continue;
    // Earlier volumes are already written by now, so a second parsed volume with the same new
    // title finds the volume the first one created.
    auto t = targetOf(c, bookId, v);
    std::int64_t volumeId;
    if (t.volumeId) {
      volumeId = *t.volumeId;
    } else {
      // A new volume takes the next sort number and lands after the last volume.
      volumeId = addVolumeRow(c, userId, bookId, t.title, nextVolumeSortNo(c, bookId), now);
      ++out.volumes;
    }
    // Sort numbers follow the volume's last chapter, counted once (not per chapter).
    auto chapterSort = nextChapterSortNo(c, volumeId);
    for (auto& ch : v.chapters) {
      insertChapter(c, userId, bookId, volumeId, ch.title, ch.text, now, chapterSort++);
      ++out.chapters;
      out.words += wordCount(ch.text);
    }
  }
  // The book is touched once after every insert, and its total words are read back from the stored
  // chapters.
  touchBook(c, bookId, now);
  out.bookWords = bookWords(c, bookId);
  return out;
}

ie::ExportBook exportBook(Conn& c, std::int64_t userId, std::int64_t bookId, const std::set<std::int64_t>* only,
                          std::size_t maxTextBytes) {
  requireBook(c, userId, bookId);
  ie::ExportBook book;
  auto bs = c.prepare("SELECT title, category, intro FROM books WHERE id=?1");
  bs.bindAll(bookId);
  if (bs.step()) {
    book.title = bs.str(0);
    book.category = bs.str(1);
    book.intro = bs.str(2);
  }
  // The whole book keeps its volumes without chapters too; a choice of chapters only their volumes.
  auto st = c.prepare(
      "SELECT v.id, v.title, ch.id, ch.title, ch.textContent FROM volumes v "
      "LEFT JOIN chapters ch ON ch.volumeId=v.id AND ch.deleted=0 "
      "WHERE v.bookId=?1 AND v.deleted=0 ORDER BY v.sortNo, v.id, ch.sortNo, ch.id");
  st.bindAll(bookId);
  // Rows arrive grouped by volume, so a new volume entry opens each time v.id changes.
  std::int64_t lastVolume = -1;
  std::size_t bytes = 0;
  while (st.step()) {
    const bool hasChapter = !st.isNull(2);
    // With a selection, rows for volumes without chapters and unselected chapters are skipped
    // before the volume check, so a volume appears only when one of its chapters is chosen.
    if (only && (!hasChapter || !only->count(st.i64(2)))) continue;
    if (st.i64(0) != lastVolume) {
      lastVolume = st.i64(0);
      auto title = st.str(1);
      // A volume named 正文 is exported with an empty title, the reverse of the import mapping.
      book.volumes.push_back({title == "正文" ? std::string() : title, {}});
    }
    // A volume without chapters yields one row with NULL chapter columns, which opens its entry
    // and adds nothing.
    if (!hasChapter) continue;
    book.volumes.back().chapters.push_back({st.str(3), st.str(4)});
    // Only chapter text counts toward maxTextBytes; titles do not.
    bytes += book.volumes.back().chapters.back().text.size();
    if (bytes > maxTextBytes) exportTooLarge();
  }
  return book;
}

std::vector<std::int64_t> bookChapterIds(Conn& c, std::int64_t userId, std::int64_t bookId,
                                         const std::vector<std::int64_t>& ids) {
  requireBook(c, userId, bookId);
  // Never more ids than the book holds chapters, whatever the request repeats.
  auto chapterCount = c.scalar("SELECT count(*) FROM chapters WHERE bookId=?1 AND deleted=0", bookId).value_or(0);
  std::vector<std::int64_t> unique;
  std::set<std::int64_t> seen;
  for (auto id : ids) {
    // Repeats are skipped before the count check, so [5, 5, 5] counts as one id.
    if (!seen.insert(id).second) continue;
    if (static_cast<std::int64_t>(unique.size()) >= chapterCount) notFound("章节不存在");
    unique.push_back(id);
  }
  // Each kept id must be a chapter whose book, as given by requireChapter, is this one.
  for (auto id : unique)
    if (requireChapter(c, userId, id) != bookId) notFound("章节不存在");
  return unique;
}

ExportedChapters exportChapters(Conn& c, std::int64_t userId, std::int64_t bookId,
                                const std::vector<std::int64_t>& ids, std::size_t maxTextBytes) {
  auto unique = bookChapterIds(c, userId, bookId, ids);
  ExportedChapters out;
  auto bs = c.prepare("SELECT title FROM books WHERE id=?1");
  bs.bindAll(bookId);
  if (bs.step()) out.bookTitle = bs.str(0);
  std::size_t bytes = 0;
  // Chapters are read in the order bookChapterIds returned, one query each, and the size check
  // runs after every chapter.
  for (auto id : unique) {
    auto st = c.prepare("SELECT title, textContent FROM chapters WHERE id=?1");
    st.bindAll(id);
    st.step();
    out.chapters.push_back({st.str(0), st.str(1)});
    bytes += out.chapters.back().text.size();
    if (bytes > maxTextBytes) exportTooLarge();
  }
  return out;
}

}  // namespace mz::svc::store
