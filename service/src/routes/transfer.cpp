// Book and chapter import / export. Parsing and file building live in importexport/; these
// routes check requests and send files back; the transfer store (store/transfer) stores what was
// parsed in one transaction and gathers what is exported.
#include <algorithm>
#include <map>
#include <set>

#include "core/util.hpp"
#include "importexport/importexport.hpp"
#include "routes/common.hpp"
#include "store/transfer.hpp"

namespace mz::svc {

namespace {

namespace ie = mz::importexport;

// At most this many chapters are listed in an import preview, counted across all volumes. The
// counts in the reply still cover the whole file.
constexpr std::size_t kPreviewChapters = 50;
// Text one export may gather (the file is built from it in memory): several times the longest
// serialised novels.
constexpr std::size_t kMaxExportTextBytes = 128u << 20;

// Reads the multipart part "file" and parses it either as a whole book or as chapters for an
// existing book. A missing part, an empty file and any ImportError from the parser all end the
// request with a 400 and a readable message, so callers only ever continue with a parsed result.
ie::ImportResult parseUpload(Ctx& c, ie::ImportTarget target) {
  auto* file = c.formPart("file");
  if (!file) badRequest("未选择文件");
  if (file->value.empty()) badRequest("文件是空的");
  try {
    return ie::parseBookFile(file->value, file->fileName, target);
  } catch (const ie::ImportError& e) {
    badRequest(e.what());
  }
}

// Walks volumes in order and stops at kPreviewChapters. With three volumes of 30 chapters, all 30
// of the first and 20 of the second are listed, and none of the third. Each entry carries its
// volume title so the preview can group them.
json chaptersPreview(const ie::ImportResult& r) {
  json list = json::array();
  for (auto& v : r.volumes)
    for (auto& ch : v.chapters) {
      if (list.size() >= kPreviewChapters) return list;
      list.push_back({{"title", ch.title}, {"wordCount", wordCount(ch.text)}, {"volumeTitle", v.title}});
    }
  return list;
}

// Takes bookId from the query string first, then from a form part. The part's text is wrapped in a
// one-key JSON object so field::id checks it just like a JSON body field. With neither present the
// request is a 400.
std::int64_t bookIdFrom(Ctx& c) {
  if (auto q = field::optQueryId(c, "bookId")) return *q;
  if (auto* p = c.formPart("bookId")) return field::id(json{{"bookId", p->value}}, "bookId");
  badRequest("缺少参数 bookId");
}

// An absent field, or one blank after trimming, gives nullopt so callers fall back to the parsed
// value. Length is counted in code points, not bytes, so 100 Chinese characters pass a limit of
// 100.
std::optional<std::string> formText(Ctx& c, const char* name, std::size_t maxChars, const char* label) {
  auto* p = c.formPart(name);
  if (!p) return std::nullopt;
  auto v = trimmed(p->value);
  if (v.empty()) return std::nullopt;
  if (!validUtf8(v)) badRequest(std::string(label) + "不是有效的文本");
  if (codePointCount(v) > maxChars) badRequest(std::string(label) + "不能超过" + std::to_string(maxChars) + "个字");
  return v;
}

// Today's text with every '-' removed, appended to export file names.
std::string stamp() {
  auto t = todayText();
  t.erase(std::remove(t.begin(), t.end(), '-'), t.end());
  return t;
}

}  // namespace

void registerTransferRoutes(App& app) {
  auto& r = app.router;

  r.post("/writing/book/bookImportPreview", Auth::Required, [](Ctx& c) -> json {
    auto parsed = parseUpload(c, ie::ImportTarget::Book);
    return {{"title", parsed.title},
            {"intro", parsed.intro},
            {"encoding", parsed.encoding},
            {"chapterCount", parsed.chapterCount()},
            {"volumeCount", parsed.volumeCount()},
            {"totalWordCount", parsed.totalWordCount()},
            {"warnings", parsed.warnings},
            {"chaptersPreview", chaptersPreview(parsed)}};
  }, Lane::Transfer);

  r.post("/writing/book/bookImport", Auth::Required, [&app](Ctx& c) -> json {
    auto parsed = parseUpload(c, ie::ImportTarget::Book);
    // The form's title wins. Otherwise the file's title is used, and only if both are blank does
    // the fallback name apply.
    auto title = formText(c, "title", 100, "书名").value_or(trimmed(parsed.title));
    if (title.empty()) title = "未命名作品";
    // Checked again because a title taken from the parsed file never went through formText's
    // limit.
    if (codePointCount(title) > 100) badRequest("书名不能超过100个字");
    // The parser keeps no intro longer than a book holds (a longer text became a chapter).
    auto intro = formText(c, "intro", ie::kMaxIntroChars, "简介").value_or(trimmed(parsed.intro));
    // The book, its volumes and chapters are written in one committed transaction, so a failure
    // part way stores nothing.
    auto added = app.db.writeCommitted([&](Conn& db) { return store::importBook(db, c.userId, title, intro, parsed); });
    return {{"bookId", added.bookId},         {"title", title},
            {"volumeCount", added.volumes},   {"chapterCount", added.chapters},
            {"totalWordCount", added.words},  {"warnings", parsed.warnings}};
  }, Lane::Transfer);

  r.post("/writing/book/bookExport", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    // Format defaults to txt. "word" builds a .doc sent as application/msword, and anything else
    // is a 400.
    auto format = field::optStr(b, "format", 10).value_or("txt");
    if (format != "txt" && format != "word") badRequest("不支持的导出格式");
    // A null chapter filter exports the whole book. The byte cap bounds the text gathered in
    // memory.
    auto book = app.db.read([&](Conn& db) { return store::exportBook(db, c.userId, id, nullptr, kMaxExportTextBytes); });
    auto name = ie::safeFileName(book.title, "book") + "-" + stamp();
    if (format == "word")
      c.raw = RawReply{"application/msword", ie::exportDoc(book), name + ".doc"};
    else
      c.raw = RawReply{"text/plain; charset=utf-8", ie::exportTxt(book), name + ".txt"};
    // Returning null with c.raw set makes the server send the file instead of a JSON envelope.
    return nullptr;
  }, Lane::Transfer);

  r.post("/writing/chapter/chapterImportPreview", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = bookIdFrom(c);
    // Ownership of the book is checked before the upload is parsed, so a request for another
    // author's book costs no parsing.
    app.db.read([&](Conn& db) { requireBook(db, c.userId, bookId); });
    auto parsed = parseUpload(c, ie::ImportTarget::Chapters);
    // places holds one placement per parsed volume and is read by the same index below.
    auto places = app.db.read([&](Conn& db) { return store::chapterImportPlaces(db, c.userId, bookId, parsed); });
    json volumes = json::array();
    for (std::size_t i = 0; i < parsed.volumes.size(); ++i) {
      const auto& v = parsed.volumes[i];
      // A volume without a title is shown as the main-text volume.
      volumes.push_back({{"title", v.title.empty() ? std::string("正文") : v.title},
                         {"chapterCount", v.chapters.size()},
                         {"placement", places[i]}});
    }
    return {{"chapterCount", parsed.chapterCount()},
            {"volumeCount", parsed.volumeCount()},
            {"encoding", parsed.encoding},
            {"warnings", parsed.warnings},
            {"volumes", volumes},
            {"chaptersPreview", chaptersPreview(parsed)}};
  }, Lane::Transfer);

  r.post("/writing/chapter/chapterImport", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = bookIdFrom(c);
    auto parsed = parseUpload(c, ie::ImportTarget::Chapters);
    // The parsed chapters are added to the book in one committed transaction, and the reply
    // includes the book's new total word count.
    auto added = app.db.writeCommitted([&](Conn& db) { return store::importChapters(db, c.userId, bookId, parsed); });
    return {{"addedVolumes", added.volumes},
            {"addedChapters", added.chapters},
            {"addedWordCount", added.words},
            {"updatedBookWordCount", added.bookWords},
            {"warnings", parsed.warnings}};
  }, Lane::Transfer);

  r.post("/writing/chapter/chapterExport", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto ids = field::ids(b, "chapterIds");
    auto format = field::optStr(b, "format", 10).value_or("txt");
    // Without merged, each chapter becomes its own file.
    bool merged = field::optBool(b, "merged").value_or(false);
    if (format != "txt" && format != "word") badRequest("不支持的导出格式");
    if (ids.empty()) badRequest("请选择要导出的章节");
    bool word = format == "word";
    std::string ext = word ? ".doc" : ".txt";
    std::string type = word ? "application/msword" : "text/plain; charset=utf-8";

    struct Loaded {
      ie::ExportBook book;                    // merged: the chapters in tree order
      std::vector<ie::ExportChapter> picked;  // otherwise: in the order asked for
    };
    auto loaded = app.db.read([&](Conn& db) {
      Loaded l;
      if (merged) {
        // The requested ids are narrowed to chapters of this book and put in a set, so duplicates
        // collapse and the merged file follows the book's own order, not the request's.
        auto unique = store::bookChapterIds(db, c.userId, bookId, ids);
        std::set<std::int64_t> only(unique.begin(), unique.end());
        l.book = store::exportBook(db, c.userId, bookId, &only, kMaxExportTextBytes);
      } else {
        auto picked = store::exportChapters(db, c.userId, bookId, ids, kMaxExportTextBytes);
        l.book.title = std::move(picked.bookTitle);
        l.picked = std::move(picked.chapters);
      }
      return l;
    });
    // Falls back to "book-" plus the id when the title yields no usable file name, e.g. book-42.
    auto bookName = ie::safeFileName(loaded.book.title, "book-" + std::to_string(bookId)) + "-" + stamp();
    if (merged) {
      auto bytes = word ? ie::exportDoc(loaded.book) : ie::exportTxt(loaded.book);
      c.raw = RawReply{type, std::move(bytes), bookName + "-合并章节" + ext};
    } else if (loaded.picked.size() == 1) {
      auto& ch = loaded.picked.front();
      auto bytes = word ? ie::exportChapterDoc(ch) : ie::exportChapterTxt(ch);
      c.raw = RawReply{type, std::move(bytes), ie::safeFileName(ch.title, "chapter") + "-" + stamp() + ext};
    } else {
      // Several chapters go into one zip, one entry per chapter, in the order asked for.
      std::vector<ie::ZipEntry> entries;
      for (auto& ch : loaded.picked) {
        entries.push_back({ie::safeFileName(ch.title, "chapter") + ext,
                           word ? ie::exportChapterDoc(ch) : ie::exportChapterTxt(ch)});
        // Swapping with an empty string releases the text's storage, which clear() need not do.
        // Memory then holds each chapter's text about once while the zip entries are gathered.
        std::string().swap(ch.text);  // the file holds it now
      }
      c.raw = RawReply{"application/zip", ie::exportZip(entries), bookName + "-章节导出.zip"};
    }
    return nullptr;
  }, Lane::Transfer);
}

}  // namespace mz::svc
