// Book and chapter import / export. Parsing and file building live in importexport/; these
// routes check ownership, store what was parsed in one transaction, and send files back.
#include <algorithm>
#include <map>
#include <set>

#include "core/util.hpp"
#include "importexport/importexport.hpp"
#include "routes/common.hpp"

namespace mz::svc {

using store::insertChapter;
using store::nextChapterSortNo;

namespace {

namespace ie = mz::importexport;

constexpr std::size_t kPreviewChapters = 50;
// Text one export may gather (the file is built from it in memory): several times the longest
// serialised novels.
constexpr std::size_t kMaxExportTextBytes = 128u << 20;

[[noreturn]] void exportTooLarge() { fail(413, "导出内容过大，请分批导出"); }

ie::ImportResult parseUpload(Ctx& c) {
  auto* file = c.formPart("file");
  if (!file) badRequest("未选择文件");
  if (file->value.empty()) badRequest("文件是空的");
  try {
    return ie::parseBookFile(file->value, file->fileName);
  } catch (const ie::ImportError& e) {
    badRequest(e.what());
  }
}

json chaptersPreview(const ie::ImportResult& r) {
  json list = json::array();
  for (auto& v : r.volumes)
    for (auto& ch : v.chapters) {
      if (list.size() >= kPreviewChapters) return list;
      list.push_back({{"title", ch.title}, {"wordCount", wordCount(ch.text)}, {"volumeTitle", v.title}});
    }
  return list;
}

std::int64_t bookIdFrom(Ctx& c) {
  if (auto q = field::optQueryId(c, "bookId")) return *q;
  if (auto* p = c.formPart("bookId")) return field::id(json{{"bookId", p->value}}, "bookId");
  badRequest("缺少参数 bookId");
}

std::optional<std::string> formText(Ctx& c, const char* name, std::size_t maxChars, const char* label) {
  auto* p = c.formPart(name);
  if (!p) return std::nullopt;
  auto v = trimmed(p->value);
  if (v.empty()) return std::nullopt;
  if (!validUtf8(v)) badRequest(std::string(label) + "不是有效的文本");
  if (codePointCount(v) > maxChars) badRequest(std::string(label) + "不能超过" + std::to_string(maxChars) + "个字");
  return v;
}

std::string stamp() {
  auto t = todayText();
  t.erase(std::remove(t.begin(), t.end(), '-'), t.end());
  return t;
}

std::int64_t bookWords(Conn& c, std::int64_t bookId) {
  return c
      .scalar(
          "SELECT coalesce(sum(ch.wordCount),0) FROM chapters ch JOIN volumes v ON v.id=ch.volumeId "
          "WHERE ch.bookId=?1 AND ch.deleted=0 AND v.deleted=0",
          bookId)
      .value_or(0);
}

// The book as export input: volumes and chapters in tree order, optionally only some chapters.
ie::ExportBook loadBook(Conn& c, std::int64_t bookId, const std::set<std::int64_t>* only) {
  ie::ExportBook book;
  auto bs = c.prepare("SELECT title, category, intro FROM books WHERE id=?1");
  bs.bindAll(bookId);
  if (bs.step()) {
    book.title = bs.str(0);
    book.category = bs.str(1);
    book.intro = bs.str(2);
  }
  auto st = c.prepare(
      "SELECT v.id, v.title, ch.id, ch.title, ch.textContent FROM volumes v JOIN chapters ch ON ch.volumeId=v.id "
      "WHERE v.bookId=?1 AND v.deleted=0 AND ch.deleted=0 ORDER BY v.sortNo, v.id, ch.sortNo, ch.id");
  st.bindAll(bookId);
  std::int64_t lastVolume = -1;
  std::size_t bytes = 0;
  while (st.step()) {
    if (only && !only->count(st.i64(2))) continue;
    if (st.i64(0) != lastVolume) {
      lastVolume = st.i64(0);
      auto title = st.str(1);
      book.volumes.push_back({title == "正文" ? std::string() : title, {}});
    }
    book.volumes.back().chapters.push_back({st.str(3), st.str(4)});
    bytes += book.volumes.back().chapters.back().text.size();
    if (bytes > kMaxExportTextBytes) exportTooLarge();
  }
  return book;
}

}  // namespace

void registerTransferRoutes(App& app) {
  auto& r = app.router;

  r.post("/writing/book/bookImportPreview", Auth::Required, [](Ctx& c) -> json {
    auto parsed = parseUpload(c);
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
    auto parsed = parseUpload(c);
    auto title = formText(c, "title", 100, "书名").value_or(trimmed(parsed.title));
    if (title.empty()) title = "未命名作品";
    if (codePointCount(title) > 100) badRequest("书名不能超过100个字");
    auto intro = formText(c, "intro", 500, "简介").value_or(trimmed(parsed.intro));
    if (codePointCount(intro) > 500) {
      // Keep the first 500 characters of a long blurb found in the file.
      std::size_t n = 0, i = 0;
      for (; i < intro.size(); ++i)
        if ((static_cast<unsigned char>(intro[i]) & 0xC0) != 0x80 && n++ == 500) break;
      intro.resize(i);
    }
    return app.db.write([&](Conn& db) -> json {
      auto now = nowText();
      db.run(
          "INSERT INTO books(userId, title, intro, tags, createTime, updateTime) VALUES(?1,?2,?3,'[]',?4,?4)",
          c.userId, title, intro, now);
      auto bookId = db.lastInsertId();
      std::int64_t sort = 0, volumes = 0, chapters = 0, words = 0;
      for (auto& v : parsed.volumes) {
        if (v.chapters.empty()) continue;
        db.run("INSERT INTO volumes(userId, bookId, title, sortNo, createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?5)",
               c.userId, bookId, v.title.empty() ? std::string("正文") : v.title, ++sort, now);
        auto volumeId = db.lastInsertId();
        ++volumes;
        std::int64_t chapterSort = 0;
        for (auto& ch : v.chapters) {
          insertChapter(db, c.userId, bookId, volumeId, ch.title, ch.text, now, ++chapterSort);
          ++chapters;
          words += wordCount(ch.text);
        }
      }
      return {{"bookId", bookId},   {"title", title},          {"volumeCount", volumes},
              {"chapterCount", chapters}, {"totalWordCount", words}, {"warnings", parsed.warnings}};
    });
  }, Lane::Transfer);

  r.post("/writing/book/bookExport", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    auto format = field::optStr(b, "format", 10).value_or("txt");
    if (format != "txt" && format != "word") badRequest("不支持的导出格式");
    auto book = app.db.read([&](Conn& db) {
      requireBook(db, c.userId, id);
      return loadBook(db, id, nullptr);
    });
    auto name = ie::safeFileName(book.title, "book") + "-" + stamp();
    if (format == "word")
      c.raw = RawReply{"application/msword", ie::exportDoc(book), name + ".doc"};
    else
      c.raw = RawReply{"text/plain; charset=utf-8", ie::exportTxt(book), name + ".txt"};
    return nullptr;
  }, Lane::Transfer);

  r.post("/writing/chapter/chapterImportPreview", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = bookIdFrom(c);
    app.db.read([&](Conn& db) { requireBook(db, c.userId, bookId); });
    auto parsed = parseUpload(c);
    json volumes = json::array();
    for (auto& v : parsed.volumes)
      volumes.push_back({{"title", v.title.empty() ? std::string("正文") : v.title},
                         {"chapterCount", v.chapters.size()}});
    return {{"chapterCount", parsed.chapterCount()},
            {"volumeCount", parsed.volumeCount()},
            {"encoding", parsed.encoding},
            {"warnings", parsed.warnings},
            {"volumes", volumes},
            {"chaptersPreview", chaptersPreview(parsed)}};
  }, Lane::Transfer);

  r.post("/writing/chapter/chapterImport", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = bookIdFrom(c);
    auto parsed = parseUpload(c);
    return app.db.write([&](Conn& db) -> json {
      requireBook(db, c.userId, bookId);
      auto now = nowText();
      std::int64_t addedVolumes = 0, addedChapters = 0, addedWords = 0;
      for (auto& v : parsed.volumes) {
        if (v.chapters.empty()) continue;
        // Volumes with the same name take the chapters; chapters outside any volume go to "正文".
        std::string title = v.title.empty() ? std::string("正文") : v.title;
        auto existing = db.scalar(
            "SELECT id FROM volumes WHERE bookId=?1 AND deleted=0 AND (title=?2 OR (?2='正文' AND title='')) "
            "ORDER BY sortNo, id LIMIT 1",
            bookId, title);
        std::int64_t volumeId;
        if (existing) {
          volumeId = *existing;
        } else {
          auto next = db.scalar("SELECT coalesce(max(sortNo),0)+1 FROM volumes WHERE bookId=?1 AND deleted=0", bookId)
                          .value_or(1);
          db.run(
              "INSERT INTO volumes(userId, bookId, title, sortNo, createTime, updateTime) VALUES(?1,?2,?3,?4,?5,?5)",
              c.userId, bookId, title, next, now);
          volumeId = db.lastInsertId();
          ++addedVolumes;
        }
        // Sort numbers follow the volume's last chapter, counted once (not per chapter).
        auto chapterSort = nextChapterSortNo(db, volumeId);
        for (auto& ch : v.chapters) {
          insertChapter(db, c.userId, bookId, volumeId, ch.title, ch.text, now, chapterSort++);
          ++addedChapters;
          addedWords += wordCount(ch.text);
        }
      }
      touchBook(db, bookId, now);
      return {{"addedVolumes", addedVolumes},
              {"addedChapters", addedChapters},
              {"addedWordCount", addedWords},
              {"updatedBookWordCount", bookWords(db, bookId)},
              {"warnings", parsed.warnings}};
    });
  }, Lane::Transfer);

  r.post("/writing/chapter/chapterExport", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto ids = field::ids(b, "chapterIds");
    auto format = field::optStr(b, "format", 10).value_or("txt");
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
      requireBook(db, c.userId, bookId);
      // Each chapter once, in the order first asked for; never more than the book holds.
      auto chapterCount = db.scalar("SELECT count(*) FROM chapters WHERE bookId=?1 AND deleted=0", bookId).value_or(0);
      std::vector<std::int64_t> unique;
      std::set<std::int64_t> seen;
      for (auto id : ids) {
        if (!seen.insert(id).second) continue;
        if (static_cast<std::int64_t>(unique.size()) >= chapterCount) notFound("章节不存在");
        unique.push_back(id);
      }
      for (auto id : unique)
        if (requireChapter(db, c.userId, id) != bookId) notFound("章节不存在");
      Loaded l;
      if (merged) {
        l.book = loadBook(db, bookId, &seen);
        return l;
      }
      auto bs = db.prepare("SELECT title FROM books WHERE id=?1");
      bs.bindAll(bookId);
      if (bs.step()) l.book.title = bs.str(0);
      std::size_t bytes = 0;
      for (auto id : unique) {
        auto st = db.prepare("SELECT title, textContent FROM chapters WHERE id=?1");
        st.bindAll(id);
        st.step();
        l.picked.push_back({st.str(0), st.str(1)});
        bytes += l.picked.back().text.size();
        if (bytes > kMaxExportTextBytes) exportTooLarge();
      }
      return l;
    });
    auto bookName = ie::safeFileName(loaded.book.title, "book-" + std::to_string(bookId)) + "-" + stamp();
    if (merged) {
      auto bytes = word ? ie::exportDoc(loaded.book) : ie::exportTxt(loaded.book);
      c.raw = RawReply{type, std::move(bytes), bookName + "-合并章节" + ext};
    } else if (loaded.picked.size() == 1) {
      auto& ch = loaded.picked.front();
      auto bytes = word ? ie::exportChapterDoc(ch) : ie::exportChapterTxt(ch);
      c.raw = RawReply{type, std::move(bytes), ie::safeFileName(ch.title, "chapter") + "-" + stamp() + ext};
    } else {
      std::vector<ie::ZipEntry> entries;
      for (auto& ch : loaded.picked) {
        entries.push_back({ie::safeFileName(ch.title, "chapter") + ext,
                           word ? ie::exportChapterDoc(ch) : ie::exportChapterTxt(ch)});
        std::string().swap(ch.text);  // the file holds it now
      }
      c.raw = RawReply{"application/zip", ie::exportZip(entries), bookName + "-章节导出.zip"};
    }
    return nullptr;
  }, Lane::Transfer);
}

}  // namespace mz::svc
