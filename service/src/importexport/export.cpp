// Writing books and chapters as TXT, Word-compatible .doc (HTML) and zip archives.
#include <zip.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "importexport/importexport.hpp"
#include "importexport/utf8.hpp"

namespace mz::importexport {

namespace {

// Every line the exporters write ends in CR LF. This includes the blank lines that separate
// headings, paragraphs and chapters.
constexpr std::string_view kCrLf = "\r\n";

// Lines of a chapter body, trimmed, blank ones dropped: the same reading the importer applies.
std::vector<std::string> paragraphs(std::string_view text) {
  // Each CR LF pair counts as one break, and a lone CR or LF counts as one. For "a\r\n\r\nb": "a"
  // ends at 1 and the pair moves pos to 3; the empty line at 3 is dropped and pos moves to 5; "b"
  // runs to the end and pos becomes 7, which ends the loop. The result is {"a","b"}.
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The `<=` makes a last line without a line end still get read. When the text ends in a break,
  // the final pass sees an empty line and drops it.
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = utf8::encode(utf8::trim(utf8::decode(text.substr(pos, end - pos))));
    if (!line.empty()) out.push_back(std::move(line));
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  return out;
}

// The paragraphs are joined with single spaces, so a title or author typed over several lines
// becomes one heading line. Blank or whitespace-only input gives "".
std::string oneLine(std::string_view s) {
  std::string out;
  for (const auto& p : paragraphs(s)) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Headings carry a mark that the importer reads back exactly, whatever their words (or none).
constexpr std::string_view kVolumeMark = "〖卷〗";
constexpr std::string_view kChapterMark = "〖章〗";

// A chapter is written as: mark and title, a blank line, one paragraph per line, then a blank line
// that closes it. The mark is written even for an empty title, so the chapter is not lost on
// import.
void txtChapter(std::string& out, const ExportChapter& c) {
  out += kChapterMark;
  out += oneLine(c.title);
  out += kCrLf;
  out += kCrLf;
  for (const auto& p : paragraphs(c.text)) {
    out += p;
    out += kCrLf;
  }
  out += kCrLf;
}

// Only these four ASCII characters are escaped. A UTF-8 multi-byte sequence never contains them,
// so the byte loop leaves every such sequence whole. The reserve adds an eighth for the growth.
std::string escapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Word opens an HTML file saved as .doc; the Office namespaces and the print view make it look
// like a document rather than a web page. The mz-* classes let the importer read it back exactly.
std::string docHeader(std::string_view title) {
  // The title is the only variable part of the header and is escaped like body text. The
  // page-break rules on h2 and h3 start every volume and chapter on a new page.
  std::string out =
      "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:w=\"urn:schemas-microsoft-com:office:word\" xmlns=\"http://www.w3.org/TR/REC-html40\">\r\n"
      "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
      "<meta name=\"ProgId\" content=\"Word.Document\">\r\n<meta name=\"Generator\" content=\"墨栈码字\">\r\n"
      "<title>";
  out += escapeHtml(oneLine(title));
  out +=
      "</title>\r\n<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View><w:Zoom>100</w:Zoom>"
      "</w:WordDocument></xml><![endif]-->\r\n<style>\r\n"
      "@page { size: 21cm 29.7cm; margin: 2.54cm 3.18cm; }\r\n"
      "body { font-family: SimSun, 宋体, serif; font-size: 12pt; line-height: 1.8; }\r\n"
      "h1.mz-book { text-align: center; font-size: 22pt; }\r\n"
      "h2.mz-volume { text-align: center; font-size: 16pt; page-break-before: always; }\r\n"
      "h3.mz-chapter { font-size: 14pt; page-break-before: always; }\r\n"
      "p { text-indent: 2em; margin: 0 0 6pt 0; }\r\n"
      "p.mz-meta { text-indent: 0; text-align: center; color: #555; }\r\n"
      "</style>\r\n</head>\r\n<body>\r\n";
  return out;
}

// The h3 is written even when the title is empty. The importer's block reader keeps such an
// mz-chapter heading instead of dropping it as blank text.
void docChapter(std::string& out, const ExportChapter& c) {
  out += "<h3 class=\"mz-chapter\">" + escapeHtml(oneLine(c.title)) + "</h3>\r\n";
  for (const auto& p : paragraphs(c.text)) out += "<p>" + escapeHtml(p) + "</p>\r\n";
}

constexpr std::string_view kDocFooter = "</body>\r\n</html>\r\n";

}  // namespace

// The output starts with the UTF-8 byte order mark, so decodeText in the importer takes its BOM
// branch. Author and category lines appear only when they are not blank after oneLine. A blank
// line ends the header before the first volume.
std::string exportTxt(const ExportBook& book) {
  std::string out = "\xEF\xBB\xBF";
  out += "《" + oneLine(book.title) + "》";
  out += kCrLf;
  if (!oneLine(book.author).empty()) out += "作者：" + oneLine(book.author) + std::string(kCrLf);
  if (!oneLine(book.category).empty()) out += "分类：" + oneLine(book.category) + std::string(kCrLf);
  const auto intro = paragraphs(book.intro);
  if (!intro.empty()) {
    out += "简介：";
    out += kCrLf;
    for (const auto& p : intro) out += p + std::string(kCrLf);
  }
  out += kCrLf;
  for (const auto& v : book.volumes) {
    out += kVolumeMark;
    // Every volume gets the mark, even one without a title, so that its chapters stay grouped on
    // import.
    out += oneLine(v.title).empty() ? std::string("正文") : oneLine(v.title);
    out += kCrLf;
    out += kCrLf;
    for (const auto& c : v.chapters) txtChapter(out, c);
  }
  return out;
}

// Untitled volumes are handled differently here than in TXT. An untitled first volume that has
// chapters gets no h2. For volumes [untitled with 3 chapters, "第二卷"], three h3s follow the intro
// directly, and then the h2 "第二卷" follows.
std::string exportDoc(const ExportBook& book) {
  std::string out = docHeader(book.title);
  out += "<h1 class=\"mz-book\">" + escapeHtml(oneLine(book.title)) + "</h1>\r\n";
  if (!oneLine(book.author).empty()) out += "<p class=\"mz-meta\">作者：" + escapeHtml(oneLine(book.author)) + "</p>\r\n";
  if (!oneLine(book.category).empty())
    out += "<p class=\"mz-meta\">分类：" + escapeHtml(oneLine(book.category)) + "</p>\r\n";
  // The mz-intro class lets parseHtmlDoc read these paragraphs back as intro lines instead of body
  // text.
  for (const auto& p : paragraphs(book.intro)) out += "<p class=\"mz-intro\">" + escapeHtml(p) + "</p>\r\n";
  for (std::size_t i = 0; i < book.volumes.size(); ++i) {
    const auto& v = book.volumes[i];
    const std::string title = oneLine(v.title);
    if (!title.empty()) {
      out += "<h2 class=\"mz-volume\">" + escapeHtml(title) + "</h2>\r\n";
    } else if (i > 0 || v.chapters.empty()) {
      out += "<h2 class=\"mz-volume mz-main\">正文</h2>\r\n";  // back to chapters outside volumes
    }
    for (const auto& c : v.chapters) docChapter(out, c);
  }
  out += kDocFooter;
  return out;
}

// This has the same layout as a chapter inside a book but no book header. The BOM is still written
// first so that the encoding is read as UTF-8.
std::string exportChapterTxt(const ExportChapter& chapter) {
  std::string out = "\xEF\xBB\xBF";
  txtChapter(out, chapter);
  return out;
}

// For a lone chapter, the <title> of the page comes from the chapter's own title.
std::string exportChapterDoc(const ExportChapter& chapter) {
  std::string out = docHeader(chapter.title);
  docChapter(out, chapter);
  out += kDocFooter;
  return out;
}

// The name is handled as code points, so the 80-character limit counts characters and never cuts a
// UTF-8 sequence. For "  ../a:b.  ": trimming gives "../a:b.", replacing gives ".._a_b.", and
// stripping the dots at both ends gives "_a_b".
std::string safeFileName(std::string_view title, std::string_view fallback) {
  std::u32string s = utf8::trim(utf8::decode(title));
  for (char32_t& c : s) {
    // Control characters and the characters reserved in Windows file names become underscores.
    if (c < 0x20 || c == 0x7F || std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) c = U'_';
  }
  // No hidden files and no "." / ".." names.
  while (!s.empty() && s.front() == U'.') s.erase(0, 1);
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
  if (s.size() > 80) s.resize(80);
  if (s.empty()) return std::string(fallback);
  return utf8::encode(s);
}

// The archive is built in a growable memory source. zip_source_keep adds a reference so that src
// survives zip_close, which drops the archive's own reference. srcGuard releases this function's
// reference on every exit, including exceptions. readArchive then copies out the finished bytes.
std::string exportZip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip: cannot create buffer");
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> srcGuard(src, zip_source_free);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error(std::string("zip: ") + zip_error_strerror(&err));

  std::set<std::string> used;
  // Per base name, the next number to try: many chapters of one title cost one step each.
  std::map<std::string, int> nextNumber;
  for (const auto& e : entries) {
    // Split off the extension so that duplicates become "name (2).txt".
    std::string base = e.name;
    std::string ext;
    const auto dot = base.rfind('.');
    // An extension is at most five characters after the dot, because the limit of 6 includes the
    // dot. A dot at index 0 is not an extension. "第一章.txt" has its dot at byte 9 of 13, which
    // gives ".txt".
    if (dot != std::string::npos && dot > 0 && base.size() - dot <= 6) {
      ext = base.substr(dot);
      base.resize(dot);
    }
    base = safeFileName(base, "file");
    if (!ext.empty()) {
      // The extension is cleaned like the base name. If cleaning leaves it empty, the name gets no
      // extension.
      const std::string cleanExt = safeFileName(std::string_view(ext).substr(1), "");
      ext.clear();
      if (!cleanExt.empty()) ext.append(".").append(cleanExt);
    }
    std::string name = base + ext;
    // nextNumber is keyed by the colliding name and remembers the suffix to try next. Three
    // entries named "a.txt" become "a.txt", "a (2).txt" (n becomes 3) and "a (3).txt". The
    // do-while also steps past a name such as "a (2).txt" that an earlier entry already uses.
    if (used.count(name)) {
      int& n = nextNumber.try_emplace(name, 2).first->second;
      do {
        name = base + " (" + std::to_string(n++) + ")" + ext;
      } while (used.count(name));
    }
    used.insert(name);

    // With freep 0 the bytes are not copied here; libzip reads them at zip_close, while `entries`
    // still holds them.
    zip_source_t* data = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    // If zip_file_add fails, the data source still belongs to this code and is freed here. On
    // success the archive owns it.
    if (!data || zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      if (data) zip_source_free(data);
      const std::string msg = zip_strerror(za);
      zip_discard(za);
      throw std::runtime_error("zip: " + msg);
    }
  }
  // The whole archive is written into src only now, so write errors in any entry show up at this
  // point.
  if (zip_close(za) != 0) {
    const std::string msg = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("zip: " + msg);
  }

  return readArchive(src);
}

// The source is opened for reading, measured by seeking to the end, and rewound. The loop then
// reads until all bytes are in, because one zip_source_read may return fewer bytes than asked. The
// `open` guard closes the source on every exit.
std::string readArchive(zip_source_t* src) {
  // Every step is checked: an archive cut short must fail, never go out as a finished file.
  if (zip_source_open(src) != 0) throw std::runtime_error("zip: cannot read the archive back");
  std::unique_ptr<zip_source_t, int (*)(zip_source_t*)> open(src, zip_source_close);
  if (zip_source_seek(src, 0, SEEK_END) != 0) throw std::runtime_error("zip: cannot seek the archive");
  const zip_int64_t size = zip_source_tell(src);
  if (size < 0) throw std::runtime_error("zip: cannot measure the archive");
  if (zip_source_seek(src, 0, SEEK_SET) != 0) throw std::runtime_error("zip: cannot seek the archive");
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_int64_t got = 0;
  while (got < size) {
    const zip_int64_t n = zip_source_read(src, out.data() + got, static_cast<zip_uint64_t>(size - got));
    if (n <= 0) throw std::runtime_error("zip: the archive could not be read back whole");
    got += n;
  }
  return out;
}

// This lists the entry names of an uploaded archive, with failures raised as ImportError. If the
// open fails, the source is freed here. Otherwise zip_discard releases both the archive and its
// source. ZIP_FL_ENC_GUESS guesses the encoding of names not flagged as UTF-8, and entries without
// a name are skipped.
std::vector<std::string> listZip(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) throw ImportError("压缩包已损坏");
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    zip_source_free(src);
    throw ImportError("压缩包已损坏");
  }
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name) names.emplace_back(name);
  }
  zip_discard(za);
  return names;
}

}  // namespace mz::importexport
