// Book and chapter import/export for mz-service. No HTTP here: the routes hand in the uploaded
// bytes and the stored book, and send back what these functions return.
//
// Import reads TXT (UTF-8, GB18030/GBK, Big5, UTF-16), DOCX, ODT, EPUB, and the Word-compatible
// .doc that exportDoc writes; it splits the text into volumes ("第…卷") and chapters ("第…章",
// "Chapter 12", 序章/楔子/番外 …, heading styles of documents, and the 〖卷〗/〖章〗 marks of our
// own TXT export). Chapter text is always plain text, one line per paragraph. No text is dropped
// without a warning that names it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip_source;

namespace mz::importexport {

// Thrown for a file that cannot be read at all (unknown format, broken zip, undecodable text,
// no text in it). what() is a Chinese message fit to show the author as it is.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one import may hold: room for the longest serialised novels, far below what would strain
// the service. Beyond them the import is refused with an ImportError that says which.
constexpr std::size_t kMaxImportChapters = 10000;
constexpr std::size_t kMaxImportTextBytes = 32u << 20;  // the text once decoded (UTF-8)
constexpr std::size_t kMaxImportParagraphs = 1000000;   // lines of text, paragraphs of a document

struct ImportedChapter {
  std::string title;        // as found in the file, trimmed ("第一章 初入江湖")
  std::string text;         // plain text, paragraphs separated by '\n', no trailing newline
  std::int64_t wordCount{}; // non-whitespace UTF-16 code units of text (the program's word count)
};

struct ImportedVolume {
  // Empty title: chapters found before any volume heading (the interface calls that "正文").
  std::string title;
  std::vector<ImportedChapter> chapters;
};

// The longest intro a book keeps; a longer text before the first chapter becomes a chapter.
constexpr std::size_t kMaxIntroChars = 500;

struct ImportResult {
  // Book title found in the file: a first line 《…》, a "书名：" line, a Title-style paragraph,
  // or a short first line that reads as a title; else the file name.
  std::string title;
  std::string intro;                 // text before the first chapter, when it fits a blurb
  std::string category;              // a "分类：" line naming one of the program's categories
  std::string encoding;              // "UTF-8", "GB18030", "UTF-16LE", "UTF-16BE", "DOCX", "DOC", "ODT", "EPUB"
  // In file order. Volumes without chapters are dropped with a warning, except in our own
  // exports, where an empty volume is part of the book.
  std::vector<ImportedVolume> volumes;
  std::vector<std::string> warnings; // Chinese texts, shown to the author as they are

  std::size_t chapterCount() const;
  std::size_t volumeCount() const;  // every volume, the untitled one ("正文") included: as stored
  std::int64_t totalWordCount() const;
};

// What the file is imported into: a new book keeps the text before the first chapter as its
// intro (when it fits); chapters added to a book have no intro, so that text becomes a chapter.
enum class ImportTarget { Book, Chapters };

// One line of a document as the splitter reads it. Plain lines are recognised by their words
// (headings "第N章" …); documents with structure (heading styles, our own marks) say what a
// line is.
// Intro: text known to be the book's blurb (our Word export marks it).
enum class LineKind { Text, Title, Volume, Chapter, Footnote, Intro };
struct SourceLine {
  std::string text;  // UTF-8, one paragraph
  LineKind kind = LineKind::Text;
};

// A paragraph of a structured document (DOCX, ODT, EPUB) before headings are decided: the
// level of its heading style (1 = the top), whether it is the document's title, and the texts
// of the footnotes it refers to (kept at the end of the chapter).
struct StyledParagraph {
  std::string text;
  int headingLevel = 0;  // 0: body text
  bool title = false;
  std::vector<std::string> notes;
};

// Turns styled paragraphs into lines: with one heading level in use its headings are chapters;
// with more, the top level holds volumes unless its headings read as chapters, and the next
// level holds the chapters. Deeper headings are read as text.
std::vector<SourceLine> linesFromParagraphs(std::vector<StyledParagraph> paragraphs);

// Parses an uploaded book or chapter file. The format is taken from the bytes (zip signature for
// DOCX, the exported .doc's markers, otherwise text); fileName only supplies the fallback title
// and is never used as a path. Throws ImportError.
ImportResult parseBookFile(std::string_view bytes, std::string_view fileName,
                           ImportTarget target = ImportTarget::Book);

// The text of a DOCX's word/document.xml, one line per paragraph, read in pieces of pieceSize
// bytes as it is when unpacked (exposed for the tests and the fuzzer, which check that the
// pieces change nothing). Throws ImportError.
std::string docxDocumentText(std::string_view documentXml, std::size_t pieceSize = 256u << 10);

// Splits already decoded UTF-8 text into volumes and chapters (used by parseBookFile; exposed
// for the tests and for callers that already hold text).
ImportResult splitText(std::string_view utf8Text, std::string_view fallbackTitle,
                       ImportTarget target = ImportTarget::Book);
// `marked`: the lines come from our own export, whose headings are all marked: no other line is
// read as a heading, and volumes without chapters are kept.
ImportResult splitLines(const std::vector<SourceLine>& lines, std::string_view fallbackTitle,
                        ImportTarget target = ImportTarget::Book, bool marked = false);

// Detects the encoding of raw text bytes and converts them to UTF-8 (BOM-aware; uchardet for the
// rest, GB18030 for anything GBK-like). Sets `encoding` to the name used. UTF-8 with a few bad
// bytes is read with U+FFFD in their place, and `warnings` (when given) gets one naming how many
// and where. Throws ImportError.
std::string decodeText(std::string_view bytes, std::string* encoding = nullptr,
                       std::vector<std::string>* warnings = nullptr);

// Whether a line is a chapter / volume heading (exposed for the tests).
bool isChapterHeading(std::string_view line);
bool isVolumeHeading(std::string_view line);

// Chapter word count used everywhere in the service: UTF-16 code units that are not white space.
std::int64_t countWords(std::string_view utf8Text);

// --- Export -------------------------------------------------------------------------------

struct ExportChapter {
  std::string title;
  std::string text;  // plain text, one line per paragraph
};

struct ExportVolume {
  std::string title;  // empty: chapters outside any volume (written without a volume heading)
  std::vector<ExportChapter> chapters;
};

struct ExportBook {
  std::string title;
  std::string author;    // optional
  std::string category;  // optional
  std::string intro;     // optional
  std::vector<ExportVolume> volumes;
};

// Plain UTF-8 text (with BOM so that Windows editors pick the encoding): book header, then
// volume and chapter headings each on their own line, marked "〖卷〗" and "〖章〗" so that any
// title reads back as a heading, followed by the paragraphs.
std::string exportTxt(const ExportBook& book);

// A Word-compatible HTML document (save as .doc); parseBookFile reads it back.
std::string exportDoc(const ExportBook& book);

// Single chapters, for the chapter export when not merged.
std::string exportChapterTxt(const ExportChapter& chapter);
std::string exportChapterDoc(const ExportChapter& chapter);

struct ZipEntry {
  std::string name;   // path inside the archive (UTF-8); made unique and safe by exportZip
  std::string bytes;
};

// Builds a zip archive in memory. Names are cleaned (no directories, no "..", none of \/:*?"<>|)
// and made unique by appending " (2)", " (3)" …. Throws std::runtime_error on a libzip failure.
std::string exportZip(const std::vector<ZipEntry>& entries);

// Reads a finished archive out of its (in-memory) source, whole; throws std::runtime_error when
// any step fails. Used by exportZip; exposed for the tests.
std::string readArchive(zip_source* src);

// Lists the entry names of a zip archive in memory (for tests and checks). Throws ImportError.
std::vector<std::string> listZip(std::string_view bytes);

// Cleans a title for use as a file name inside an archive: replaces \/:*?"<>| and control
// characters with '_', trims, falls back to `fallback` when nothing is left.
std::string safeFileName(std::string_view title, std::string_view fallback);

}  // namespace mz::importexport
