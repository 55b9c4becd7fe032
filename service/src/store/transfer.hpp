// Import and export of books and chapters: what the parsers in importexport/ found is stored in
// the caller's transaction, and books / chapters are gathered for the export files.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "importexport/importexport.hpp"

namespace mz::svc::store {

struct ImportedBook {
  std::int64_t bookId = 0, volumes = 0, chapters = 0, words = 0;
};
// A new book holding every volume (that has chapters) of the parsed file.
ImportedBook importBook(Conn& c, std::int64_t userId, const std::string& title, const std::string& intro,
                        const importexport::ImportResult& parsed);

// Where each volume of the parsed file would go, in the author's words ("追加到分卷“第二卷”的末尾").
std::vector<std::string> chapterImportPlaces(Conn& c, std::int64_t userId, std::int64_t bookId,
                                             const importexport::ImportResult& parsed);

struct ImportedChapters {
  std::int64_t volumes = 0, chapters = 0, words = 0, bookWords = 0;
};
// Adds the parsed chapters to one of the author's books (404 otherwise): volumes with the same
// name take them, chapters outside any volume go to the end of the book (its last volume), new
// volumes are added after the last.
ImportedChapters importChapters(Conn& c, std::int64_t userId, std::int64_t bookId,
                                const importexport::ImportResult& parsed);

// The author's book (404 otherwise) as export input: volumes and chapters in tree order, only the
// chapters in `only` when given. More than maxTextBytes of text is answered 413.
importexport::ExportBook exportBook(Conn& c, std::int64_t userId, std::int64_t bookId,
                                    const std::set<std::int64_t>* only, std::size_t maxTextBytes);

struct ExportedChapters {
  std::string bookTitle;
  std::vector<importexport::ExportChapter> chapters;  // in the order first asked for, each once
};
// Chapters of one of the author's books; an id that is not a chapter of that book is answered 404.
ExportedChapters exportChapters(Conn& c, std::int64_t userId, std::int64_t bookId,
                                const std::vector<std::int64_t>& ids, std::size_t maxTextBytes);
// The ids once each, in the order first asked for, after checking that each is a chapter of the
// author's book (404 otherwise).
std::vector<std::int64_t> bookChapterIds(Conn& c, std::int64_t userId, std::int64_t bookId,
                                         const std::vector<std::int64_t>& ids);

}  // namespace mz::svc::store
