// Reading uploaded book files: text encodings, DOCX, and the Word-compatible HTML .doc that
// the exporter writes.
#include <iconv.h>
#include <uchardet/uchardet.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "importexport/importexport.hpp"
#include "importexport/utf8.hpp"

namespace mz::importexport {

namespace {

constexpr std::size_t kMaxImportBytes = 64u << 20;      // a long novel in TXT is ~20 MB
constexpr zip_uint64_t kMaxDocxXmlBytes = 256u << 20;  // unpacked document.xml

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Strict conversion: any invalid or truncated sequence fails (nullopt).
std::optional<std::string> convert(std::string_view bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t written = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + written;
    std::size_t outLeft = out.size() - written;
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    written = out.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // EILSEQ or EINVAL (truncated at the end)
  }
  out.resize(written);
  return out;
}

// UTF-16 without a BOM shows itself by the zero byte of every ASCII character.
std::optional<std::string> guessUtf16(std::string_view b) {
  if (b.size() < 8 || b.size() % 2 != 0) return std::nullopt;
  std::size_t evenZero = 0, oddZero = 0;
  const std::size_t n = std::min<std::size_t>(b.size(), 4096);
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    evenZero += b[i] == 0;
    oddZero += b[i + 1] == 0;
  }
  const std::size_t pairs = n / 2;
  if (oddZero * 10 >= pairs * 3 && evenZero * 20 < pairs) return "UTF-16LE";
  if (evenZero * 10 >= pairs * 3 && oddZero * 20 < pairs) return "UTF-16BE";
  return std::nullopt;
}

bool looksBinary(std::string_view utf8Text) {
  std::size_t control = 0;
  for (unsigned char c : utf8Text) {
    if (c == 0) return true;
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ++control;
  }
  return control * 100 > utf8Text.size() + 100;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool containsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  });
  return it != hay.end();
}

// ---- DOCX ----------------------------------------------------------------------------------

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The text of word/document.xml, read as a stream: the XML is scanned in pieces as it is
// unpacked, without building a tree, and without recursion however deep it nests. Only what
// the text needs is followed: paragraphs (w:p) with their text (w:t), tabs and breaks; deleted
// revisions, field codes, formatting and the section properties are skipped, as are the
// fallbacks of alternate content. Tables, content controls and text boxes are walked into.
class DocxTextReader {
 public:
  void feed(std::string_view chunk) {
    buf_.append(chunk.data(), chunk.size());
    scan(false);
  }

  std::string finish() {
    scan(true);
    if (!stack_.empty() || pos_ < buf_.size()) throw ImportError("Word 文档已损坏，无法读取");
    if (!sawBody_) throw ImportError("不是有效的 Word 文档（缺少正文内容）");
    return std::move(text_);
  }

 private:
  // Unfinished markup (a tag, a comment) may not grow beyond this.
  static constexpr std::size_t kMaxPending = 16u << 20;
  static constexpr std::size_t kMaxDepth = 1000;

  [[noreturn]] static void broken() { throw ImportError("Word 文档已损坏，无法读取"); }

  void scan(bool atEnd) {
    while (pos_ < buf_.size()) {
      if (buf_[pos_] != '<') {
        auto lt = buf_.find('<', pos_);
        std::size_t end = lt;
        if (lt == std::string::npos) {
          if (atEnd) {
            // Only white space may follow the root element.
            if (std::string_view(buf_).substr(pos_).find_first_not_of(" \t\r\n") != std::string_view::npos) broken();
            pos_ = buf_.size();
            break;
          }
          // Keep a possibly cut entity for the next piece.
          end = buf_.size();
          auto amp = buf_.rfind('&');
          if (amp != std::string::npos && amp >= pos_ && buf_.find(';', amp) == std::string::npos) end = amp;
          if (end == pos_) break;
        }
        characters(std::string_view(buf_).substr(pos_, end - pos_), true);
        pos_ = end;
        continue;
      }
      std::string_view rest = std::string_view(buf_).substr(pos_);
      std::size_t used = 0;
      if (rest.substr(0, 4) == "<!--") {
        auto e = rest.find("-->", 4);
        if (e == std::string_view::npos) break;
        used = e + 3;
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        auto e = rest.find("]]>", 9);
        if (e == std::string_view::npos) break;
        characters(rest.substr(9, e - 9), false);
        used = e + 3;
      } else if (rest.substr(0, 2) == "<?") {
        auto e = rest.find("?>", 2);
        if (e == std::string_view::npos) break;
        used = e + 2;
      } else if (rest.size() >= 2 && rest[1] == '!') {
        if (rest.size() < 9) break;
        broken();  // a document type declaration: never in a Word document, and entities come with it
      } else {
        // A start or end tag; '>' may stand inside a quoted attribute value.
        char quote = 0;
        std::size_t i = 1;
        for (; i < rest.size(); ++i) {
          char c = rest[i];
          if (quote) {
            if (c == quote) quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '>') {
            break;
          } else if (c == '<') {
            broken();
          }
        }
        if (i >= rest.size()) break;
        tag(rest.substr(1, i - 1));
        used = i + 1;
      }
      pos_ += used;
    }
    if (buf_.size() - pos_ > kMaxPending) broken();
    // Drop what has been read once it is a good part of the buffer.
    if (pos_ > (1u << 20) || pos_ * 2 > buf_.size()) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
  }

  static std::string_view nameOf(std::string_view t) {
    std::size_t n = 0;
    while (n < t.size() && t[n] != ' ' && t[n] != '\t' && t[n] != '\r' && t[n] != '\n' && t[n] != '/') ++n;
    return t.substr(0, n);
  }

  void tag(std::string_view t) {
    if (!t.empty() && t[0] == '/') {
      auto name = nameOf(t.substr(1));
      if (stack_.empty() || stack_.back() != name) broken();
      end();
      return;
    }
    bool selfClosing = !t.empty() && t.back() == '/';
    auto name = nameOf(t);
    if (name.empty()) broken();
    start(name);
    if (selfClosing) end();
  }

  static bool isSkippedInParagraph(std::string_view n) {
    return n == "w:del" || n == "w:instrText" || n == "w:delText" || n == "w:rPr" || n == "w:pPr" ||
           n == "mc:Fallback";
  }

  void start(std::string_view name) {
    if (stack_.size() >= kMaxDepth) throw ImportError("Word 文档结构过深，无法导入");
    if (stack_.empty() && sawRoot_) broken();  // a second root element
    stack_.emplace_back(name);
    const std::size_t depth = stack_.size();
    if (depth == 1) {
      sawRoot_ = true;
      inDocument_ = name == "w:document";
      return;
    }
    if (depth == 2 && inDocument_ && name == "w:body" && !sawBody_) {
      sawBody_ = true;
      bodyDepth_ = depth;
      return;
    }
    if (!bodyDepth_ || skipDepth_) return;
    if (!paragraphDepth_) {
      if (name == "w:p") {
        if (++paragraphs_ > kMaxImportParagraphs) throw ImportError("Word 文档段落过多，无法导入");
        paragraphDepth_ = depth;
      } else if (name == "w:sectPr" || name == "mc:Fallback") {
        skipDepth_ = depth;
      }
      return;
    }
    if (name == "w:t") {
      textDepth_ = depth;
    } else if (name == "w:tab") {
      append("\t");
    } else if (name == "w:br" || name == "w:cr") {
      append("\n");
    } else if (isSkippedInParagraph(name)) {
      skipDepth_ = depth;
    }
  }

  void end() {
    const std::size_t depth = stack_.size();
    if (depth == skipDepth_) skipDepth_ = 0;
    if (depth == textDepth_) textDepth_ = 0;
    if (depth == paragraphDepth_) {
      paragraphDepth_ = 0;
      append("\n");
    }
    if (depth == bodyDepth_) bodyDepth_ = 0;
    stack_.pop_back();
  }

  void characters(std::string_view s, bool escaped) {
    if (!textDepth_ || stack_.size() != textDepth_ || skipDepth_) return;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '&' && escaped) {
        auto semi = s.find(';', i);
        if (semi != std::string_view::npos && semi - i <= 12) {
          if (appendReference(out, s.substr(i + 1, semi - i - 1))) {
            i = semi;
            continue;
          }
        }
        out += c;
      } else if (c == '\r') {
        out += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else {
        out += c;
      }
    }
    append(out);
  }

  static bool appendReference(std::string& out, std::string_view ref) {
    if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "amp") out += '&';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      auto digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      unsigned long cp = 0;
      for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        if (cp > 0x10FFFF) return false;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return true;  // dropped
      utf8::append(out, static_cast<char32_t>(cp));
    } else {
      return false;
    }
    return true;
  }

  void append(std::string_view s) {
    if (text_.size() + s.size() > kMaxImportTextBytes) throw ImportError("Word 文档文字过多，无法导入");
    text_.append(s.data(), s.size());
  }

  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<std::string> stack_;
  bool sawRoot_ = false, inDocument_ = false, sawBody_ = false;
  std::size_t bodyDepth_ = 0, paragraphDepth_ = 0, textDepth_ = 0, skipDepth_ = 0;
  std::size_t paragraphs_ = 0;
  std::string text_;
};

std::string docxText(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) throw ImportError("Word 文档已损坏，无法读取");
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!za) {
    zip_source_free(src);
    zip_error_fini(&err);
    throw ImportError("不是有效的 Word 文档（docx）");
  }
  const char* name = "word/document.xml";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(za.get(), name, 0, &st) != 0) throw ImportError("不是有效的 Word 文档（缺少正文内容）");
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxDocxXmlBytes) throw ImportError("Word 文档过大，无法导入");
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen(za.get(), name, 0), zip_fclose);
  if (!f) throw ImportError("Word 文档已损坏，无法读取");
  DocxTextReader reader;
  std::string chunk(256u << 10, '\0');
  zip_uint64_t total = 0;
  while (true) {
    const zip_int64_t n = zip_fread(f.get(), chunk.data(), chunk.size());
    if (n < 0) throw ImportError("Word 文档已损坏，无法读取");
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    if (total > kMaxDocxXmlBytes) throw ImportError("Word 文档过大，无法导入");
    reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  return reader.finish();
}

}  // namespace

std::string docxDocumentText(std::string_view documentXml, std::size_t pieceSize) {
  if (pieceSize == 0) pieceSize = 1;
  DocxTextReader reader;
  for (std::size_t pos = 0; pos < documentXml.size(); pos += pieceSize)
    reader.feed(documentXml.substr(pos, pieceSize));
  return reader.finish();
}

namespace {

// ---- Word-compatible HTML (.doc) -----------------------------------------------------------

struct Block {
  std::string tag;
  std::string cls;
  std::string text;
};

void appendEntity(std::string& out, std::string_view ent) {
  if (ent == "amp") out += '&';
  else if (ent == "lt") out += '<';
  else if (ent == "gt") out += '>';
  else if (ent == "quot") out += '"';
  else if (ent == "apos") out += '\'';
  else if (ent == "nbsp") utf8::append(out, 0xA0);
  else if (ent == "emsp") utf8::append(out, 0x2003);
  else if (ent == "ensp") utf8::append(out, 0x2002);
  else if (ent.size() > 1 && ent[0] == '#') {
    unsigned long cp = 0;
    const bool hex = ent[1] == 'x' || ent[1] == 'X';
    for (char c : ent.substr(hex ? 2 : 1)) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return;
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      if (cp > 0x10FFFF) return;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    utf8::append(out, static_cast<char32_t>(cp));
  } else {
    out += '&';
    out += ent;
    out += ';';
  }
}

std::string attrValue(std::string_view tag, std::string_view attr) {
  std::size_t i = 0;
  while ((i = tag.find(attr, i)) != std::string_view::npos) {
    const bool boundary = i > 0 && (tag[i - 1] == ' ' || tag[i - 1] == '\t' || tag[i - 1] == '\n');
    std::size_t j = i + attr.size();
    while (j < tag.size() && tag[j] == ' ') ++j;
    if (!boundary || j >= tag.size() || tag[j] != '=') {
      i += attr.size();
      continue;
    }
    ++j;
    while (j < tag.size() && tag[j] == ' ') ++j;
    if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
      const char q = tag[j];
      const auto e = tag.find(q, j + 1);
      return std::string(tag.substr(j + 1, e == std::string_view::npos ? std::string_view::npos : e - j - 1));
    }
    const auto e = tag.find_first_of(" \t\n>", j);
    return std::string(tag.substr(j, e == std::string_view::npos ? std::string_view::npos : e - j));
  }
  return {};
}

bool hasClass(const std::string& cls, std::string_view name) {
  std::size_t i = 0;
  while (i < cls.size()) {
    while (i < cls.size() && cls[i] == ' ') ++i;
    std::size_t e = cls.find(' ', i);
    if (e == std::string::npos) e = cls.size();
    if (std::string_view(cls).substr(i, e - i) == name) return true;
    i = e;
  }
  return false;
}

std::vector<Block> htmlBlocks(std::string_view html) {
  static const std::string_view blockTags[] = {"p",  "div", "h1", "h2",  "h3", "h4",    "h5",
                                               "h6", "li",  "tr", "td",  "th", "table", "blockquote",
                                               "ul", "ol",  "section", "article", "body", "pre"};
  static const std::string_view skipTags[] = {"head", "style", "script", "title", "xml", "template"};
  std::vector<Block> blocks;
  Block cur;
  auto flush = [&](bool keepTag) {
    std::string t = utf8::encode(utf8::trim(utf8::decode(cur.text)));
    if (!t.empty()) blocks.push_back({cur.tag, cur.cls, std::move(t)});
    cur.text.clear();
    if (!keepTag) cur.tag.clear(), cur.cls.clear();
  };
  std::size_t i = 0;
  std::string skipUntil;  // inside <style> and friends: skip to the closing tag
  while (i < html.size()) {
    if (html[i] == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const auto e = html.find("-->", i + 4);
        i = e == std::string_view::npos ? html.size() : e + 3;
        continue;
      }
      const auto e = html.find('>', i);
      if (e == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, e - i - 1);
      i = e + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::size_t n = 0;
      while (n < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[n])) || tag[n] == ':')) ++n;
      std::string name(tag.substr(0, n));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!skipUntil.empty()) {
        if (closing && name == skipUntil) skipUntil.clear();
        continue;
      }
      if (!closing && std::find(std::begin(skipTags), std::end(skipTags), name) != std::end(skipTags)) {
        if (tag.empty() || tag.back() != '/') skipUntil = name;
        continue;
      }
      if (name == "br") {
        flush(true);
      } else if (std::find(std::begin(blockTags), std::end(blockTags), name) != std::end(blockTags)) {
        flush(false);
        if (!closing) {
          cur.tag = name;
          cur.cls = attrValue(tag, "class");
        }
      }
      continue;
    }
    if (!skipUntil.empty()) {
      const auto lt = html.find('<', i);
      i = lt == std::string_view::npos ? html.size() : lt;
      continue;
    }
    if (html[i] == '&') {
      const auto semi = html.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 10) {
        appendEntity(cur.text, html.substr(i + 1, semi - i - 1));
        i = semi + 1;
        continue;
      }
    }
    if (html[i] == '\r' || html[i] == '\n') {
      // Source line breaks inside a block are wrapping, not paragraph breaks.
      while (!cur.text.empty() && (cur.text.back() == ' ' || cur.text.back() == '\t')) cur.text.pop_back();
      if (!cur.text.empty()) cur.text += ' ';
      ++i;
      while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\r' || html[i] == '\n')) ++i;
      continue;
    }
    cur.text += html[i++];
  }
  flush(false);
  return blocks;
}

ImportResult parseHtmlDoc(std::string_view html, std::string_view fileName) {
  const std::vector<Block> blocks = htmlBlocks(html);
  const bool structured = std::any_of(blocks.begin(), blocks.end(), [](const Block& b) {
    return hasClass(b.cls, "mz-chapter") || hasClass(b.cls, "mz-volume");
  });
  if (!structured) {
    std::string text;
    for (const auto& b : blocks) text += b.text + "\n";
    ImportResult r = splitText(text, fileName);
    r.encoding = "DOC";
    return r;
  }

  // Our own export: headings are marked, so titles that do not look like "第…章" survive too.
  ImportResult r;
  r.encoding = "DOC";
  std::vector<std::string> introLines;
  bool orphanWarned = false;
  for (const auto& b : blocks) {
    if (hasClass(b.cls, "mz-book")) {
      r.title = b.text;
    } else if (hasClass(b.cls, "mz-intro")) {
      introLines.push_back(b.text);
    } else if (hasClass(b.cls, "mz-meta")) {
      continue;
    } else if (hasClass(b.cls, "mz-volume")) {
      r.volumes.push_back({hasClass(b.cls, "mz-main") ? std::string() : b.text, {}});
    } else if (hasClass(b.cls, "mz-chapter")) {
      if (r.volumes.empty()) r.volumes.push_back({});
      r.volumes.back().chapters.push_back({b.text, {}, 0});
    } else if (!r.volumes.empty() && !r.volumes.back().chapters.empty()) {
      auto& text = r.volumes.back().chapters.back().text;
      if (!text.empty()) text += '\n';
      text += b.text;
    } else {
      if (!orphanWarned) r.warnings.push_back("文档开头有未归入章节的文字，已作为作品简介");
      orphanWarned = true;
      introLines.push_back(b.text);
    }
  }
  for (std::size_t i = 0; i < introLines.size(); ++i) r.intro += (i ? "\n" : "") + introLines[i];
  std::vector<ImportedVolume> kept;
  for (auto& v : r.volumes) {
    if (v.chapters.empty()) {
      r.warnings.push_back("分卷“" + v.title + "”下没有章节，已跳过");
      continue;
    }
    for (auto& c : v.chapters) {
      c.wordCount = countWords(c.text);
      if (c.text.empty()) r.warnings.push_back("章节“" + c.title + "”没有正文");
    }
    kept.push_back(std::move(v));
  }
  r.volumes = std::move(kept);
  if (r.volumes.empty()) throw ImportError("文件中没有可导入的章节");
  if (r.title.empty()) {
    std::string_view stem = fileName.substr(fileName.find_last_of("/\\") + 1);
    stem = stem.substr(0, stem.rfind('.'));
    r.title = utf8::valid(stem) && !stem.empty() ? std::string(stem) : "未命名作品";
  }
  return r;
}

}  // namespace

std::string decodeText(std::string_view bytes, std::string* encoding) {
  auto done = [&](std::string text, const char* name) {
    if (encoding) *encoding = name;
    if (looksBinary(text)) throw ImportError("不支持的文件格式，请上传 TXT 或 Word 文档");
    return text;
  };
  if (startsWith(bytes, "\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    if (!utf8::valid(bytes)) throw ImportError("文件不是有效的 UTF-8 文本");
    return done(std::string(bytes), "UTF-8");
  }
  if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) {
    const char* name = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    auto text = convert(bytes.substr(2), name);
    if (!text) throw ImportError("文件不是有效的 UTF-16 文本");
    return done(std::move(*text), name);
  }
  if (utf8::valid(bytes)) {
    if (auto u16 = guessUtf16(bytes)) {
      if (auto text = convert(bytes, u16->c_str())) return done(std::move(*text), u16->c_str());
    }
    return done(std::string(bytes), "UTF-8");
  }
  if (auto u16 = guessUtf16(bytes)) {
    if (auto text = convert(bytes, u16->c_str())) return done(std::move(*text), u16->c_str());
  }

  std::string detected;
  {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
    if (ud && uchardet_handle_data(ud.get(), bytes.data(), bytes.size()) == 0) {
      uchardet_data_end(ud.get());
      detected = upper(uchardet_get_charset(ud.get()));
    }
  }
  // GB2312 and GBK are subsets of GB18030; authors' files are mostly one of them, so GB18030
  // is tried before any other guess of the detector (which confuses short GBK text easily).
  if (detected == "BIG5" || detected == "EUC-TW") {
    if (auto text = convert(bytes, detected.c_str())) return done(std::move(*text), detected == "BIG5" ? "BIG5" : "EUC-TW");
  }
  if (auto text = convert(bytes, "GB18030")) return done(std::move(*text), "GB18030");
  if (!detected.empty() && detected != "ASCII" && detected != "UTF-8") {
    if (auto text = convert(bytes, detected.c_str())) {
      if (encoding) *encoding = detected;
      if (looksBinary(*text)) throw ImportError("不支持的文件格式，请上传 TXT 或 Word 文档");
      return std::move(*text);
    }
  }
  throw ImportError("无法识别文件编码，请将文件另存为 UTF-8 编码后重试");
}

ImportResult parseBookFile(std::string_view bytes, std::string_view fileName) {
  if (bytes.empty()) throw ImportError("文件为空");
  if (bytes.size() > kMaxImportBytes) throw ImportError("文件过大，单个文件不能超过 64MB");
  if (startsWith(bytes, "PK\x03\x04")) {
    ImportResult r = splitText(docxText(bytes), fileName);
    r.encoding = "DOCX";
    return r;
  }
  if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    throw ImportError("暂不支持 Word 97-2003 格式的 .doc 文件，请在 Word 中另存为 .docx 后导入");
  }
  if (startsWith(bytes, "%PDF") || startsWith(bytes, "\x89PNG") || startsWith(bytes, "\xFF\xD8\xFF") ||
      startsWith(bytes, "GIF8") || startsWith(bytes, "Rar!") || startsWith(bytes, "7z\xBC\xAF")) {
    throw ImportError("不支持的文件格式，请上传 TXT 或 Word 文档");
  }
  std::string encoding;
  std::string text = decodeText(bytes, &encoding);
  std::string_view head = std::string_view(text).substr(0, 4096);
  std::size_t lead = head.find_first_not_of(" \t\r\n");
  const std::string_view start = lead == std::string_view::npos ? std::string_view() : head.substr(lead);
  if (containsNoCase(start.substr(0, 14), "<!doctype html") || containsNoCase(start.substr(0, 5), "<html") ||
      head.find("urn:schemas-microsoft-com:office:word") != std::string_view::npos) {
    return parseHtmlDoc(text, fileName);
  }
  ImportResult r = splitText(text, fileName);
  r.encoding = encoding;
  return r;
}

}  // namespace mz::importexport
