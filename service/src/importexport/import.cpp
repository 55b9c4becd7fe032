// Reading uploaded book files: text encodings, DOCX, and the Word-compatible HTML .doc that
// the exporter writes.
#include <iconv.h>
#include <uchardet/uchardet.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <cerrno>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "importexport/importexport.hpp"
#include "importexport/utf8.hpp"

namespace mz::importexport {

namespace {

// The first limit caps the raw upload at 64 MiB. The second caps each zip entry streamed by
// ZipArchive::stream. That second limit is checked against the stated size and again against the
// bytes actually read.
constexpr std::size_t kMaxImportBytes = 64u << 20;      // a long novel in TXT is ~20 MB
constexpr zip_uint64_t kMaxDocxXmlBytes = 256u << 20;  // unpacked document.xml

// This uppercases ASCII only. It is applied to the detector's charset name so that comparisons
// such as "BIG5" match whatever case the name comes in.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Strict conversion: any invalid or truncated sequence fails (nullopt).
std::optional<std::string> convert(std::string_view bytes, const char* from) {
  // The buffer starts at twice the input plus 16 bytes; 10 bytes of GBK get 36. iconv advances
  // `in` and `inLeft` as it goes, so after E2BIG the loop doubles the buffer and resumes where it
  // stopped, with `written` tracking the output kept so far.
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
    // A result other than -1 means iconv took the whole input.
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
std::optional<std::string> guessUtf16(std::string_view b, bool notUtf8) {
  // At least 8 bytes of even length are needed. Only the first 4096 bytes are sampled. ASCII in
  // UTF-16LE has its zero byte at odd offsets. Out of 100 pairs, 30 odd zeros and at most 4 even
  // zeros read as LE, because 300 ≥ 300 and 80 < 100.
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
  // Chinese text has few ASCII characters: nearly every unit is then a CJK character, CJK
  // punctuation, a full-width form or a line end.
  // Only for bytes that are not UTF-8, and only with a real line end (a unit with a zero byte,
  // which neither ASCII nor GBK text has).
  auto plausible = [&](bool little) {
    if (!notUtf8) return false;
    std::size_t good = 0;
    bool lineEnd = false;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      const auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
      const auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
      const unsigned u = hi << 8 | lo;
      lineEnd |= u == '\n';
      good += (u >= 0x20 && u < 0x7F) || u == '\n' || u == '\r' || (u >= 0x4E00 && u <= 0x9FFF) ||
              (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0x2010 && u <= 0x2027);
    }
    return lineEnd && good * 100 >= pairs * 95;
  };
  if (plausible(true)) return "UTF-16LE";
  if (plausible(false)) return "UTF-16BE";
  return std::nullopt;
}

// A single NUL byte makes the text binary. Otherwise other control characters may make up about 1%
// plus one. In 1000 bytes, 12 such bytes give 1200 > 1100, which counts as binary, while 11 do
// not.
bool looksBinary(std::string_view utf8Text) {
  std::size_t control = 0;
  for (unsigned char c : utf8Text) {
    if (c == 0) return true;
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ++control;
  }
  return control * 100 > utf8Text.size() + 100;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The comparison is case-insensitive for ASCII letters only. It is used to sniff HTML markers at
// the start of decoded text.
bool containsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  });
  return it != hay.end();
}

// The refusal of a format the importer does not read: names it and lists what it reads.
std::string unsupportedFormat(std::string_view what) {
  std::string out = what.empty() ? std::string("不支持的文件格式") : "不支持的文件格式：" + std::string(what);
  return out + "。支持的格式：TXT、DOCX、ODT、EPUB，以及本程序导出的 Word 文档（.doc）";
}

// ---- DOCX ----------------------------------------------------------------------------------

struct ZipCloser {
  // Archives here are only read, so they are discarded instead of closed and written back.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The text of word/document.xml, read as a stream: the XML is scanned in pieces as it is
// unpacked, without building a tree, and without recursion however deep it nests. Only what
// the text needs is followed: paragraphs (w:p) with their text (w:t), tabs and breaks; deleted
// revisions, field codes, formatting and the section properties are skipped, as are the
// fallbacks of alternate content. Tables, content controls and text boxes are walked into.
// The value of one attribute of a start tag's text ("w:pStyle w:val=\"Heading1\"/").
std::string xmlAttr(std::string_view tag, std::string_view name) {
  // The name matches only after white space and only when followed at once by '=' and a quote;
  // spaces around '=' are not allowed. Because a match needs white space before it, the element
  // name at index 0 is never taken as an attribute. For "w:pStyle w:val=\"Heading1\"/" and
  // "w:val", the result is "Heading1".
  std::size_t i = 0;
  while ((i = tag.find(name, i)) != std::string_view::npos) {
    const bool boundary = i > 0 && (tag[i - 1] == ' ' || tag[i - 1] == '\t' || tag[i - 1] == '\n' || tag[i - 1] == '\r');
    std::size_t j = i + name.size();
    if (!boundary || j >= tag.size() || tag[j] != '=' || j + 1 >= tag.size() || (tag[j + 1] != '"' && tag[j + 1] != '\'')) {
      i += name.size();
      continue;
    }
    const char q = tag[j + 1];
    const auto e = tag.find(q, j + 2);
    if (e == std::string_view::npos) return {};
    return std::string(tag.substr(j + 2, e - j - 2));
  }
  return {};
}

// A paragraph of word/document.xml: its text and what the heading and numbering rules need.
struct DocxParagraph {
  std::string text;
  std::string styleId;
  std::string numId;  // direct numbering ("" none; "0" switched off)
  // This is clamped to 0–8 where it is set, so DocxNumbering can use it as an array index.
  int ilvl = 0;
  int outlineLevel = -1;  // direct outline level, 0 = the top
  struct Note {
    bool endnote = false;
    std::string id;
    int number = 0;  // the mark written into the text, "[注N]"
  };
  std::vector<Note> notes;
};

// This is the streaming reader. Call feed for each piece in order, then finish once. Each mode
// (body, paragraph, text, properties, skipped element) is remembered as the stack depth where it
// began, with 0 meaning not in it. Every element sits at depth 1 or more, so 0 is never a real
// depth.
class DocxTextReader {
 public:
  void feed(std::string_view chunk) {
    buf_.append(chunk.data(), chunk.size());
    scan(false);
  }

  std::vector<DocxParagraph> finish() {
    scan(true);
    // Input left in the buffer at the end is an unfinished tag, comment or entity. An open element
    // means the root was never closed.
    if (!stack_.empty() || pos_ < buf_.size()) throw ImportError("Word 文档已损坏，无法读取");
    if (!sawBody_) throw ImportError("不是有效的 Word 文档（缺少正文内容）");
    return std::move(paragraphs_);
  }

 private:
  // Unfinished markup (a tag, a comment) may not grow beyond this.
  static constexpr std::size_t kMaxPending = 16u << 20;
  // The depth limit bounds stack_. Paragraph detection compares depths, so a deeper document is
  // refused instead of being cut.
  static constexpr std::size_t kMaxDepth = 1000;

  [[noreturn]] static void broken() { throw ImportError("Word 文档已损坏，无法读取"); }

  // Text before a '<' is handed to characters. Markup that is cut off by the end of a piece makes
  // the loop break with pos_ still on its '<', so the next feed starts the markup again from
  // there.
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
          // Nothing can be delivered before the cut entity, so the scan waits for more input.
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
        // CDATA content is passed unescaped, so characters leaves any '&' in it as it stands.
        characters(rest.substr(9, e - 9), false);
        used = e + 3;
      } else if (rest.substr(0, 2) == "<?") {
        auto e = rest.find("?>", 2);
        if (e == std::string_view::npos) break;
        used = e + 2;
      } else if (rest.size() >= 2 && rest[1] == '!') {
        // Fewer than 9 bytes could still be a "<![CDATA[" cut by the piece boundary, so the scan
        // waits. Nine or more bytes that are not CDATA are rejected.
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
    // What is left unread is the unfinished markup waiting for more input. kMaxPending stops a tag
    // or comment that never ends from making the buffer grow without bound.
    if (buf_.size() - pos_ > kMaxPending) broken();
    // Drop what has been read once it is a good part of the buffer.
    if (pos_ > (1u << 20) || pos_ * 2 > buf_.size()) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
  }

  // A name ends at white space or '/', so "w:br/" gives "w:br".
  static std::string_view nameOf(std::string_view t) {
    std::size_t n = 0;
    while (n < t.size() && t[n] != ' ' && t[n] != '\t' && t[n] != '\r' && t[n] != '\n' && t[n] != '/') ++n;
    return t.substr(0, n);
  }

  void tag(std::string_view t) {
    // An end tag must name the innermost open element, so wrongly nested markup is rejected.
    if (!t.empty() && t[0] == '/') {
      auto name = nameOf(t.substr(1));
      if (stack_.empty() || stack_.back() != name) broken();
      end();
      return;
    }
    bool selfClosing = !t.empty() && t.back() == '/';
    auto name = nameOf(t);
    if (name.empty()) broken();
    start(name, t);
    // A self-closing tag opens and closes at once, so "<w:tab/>" and "<w:tab></w:tab>" have the
    // same effect.
    if (selfClosing) end();
  }

  // Inside a paragraph, the text of these elements is not body text. Formatting, deleted runs,
  // field instructions and fallback copies would otherwise duplicate or pollute the paragraph.
  static bool isSkippedInParagraph(std::string_view n) {
    return n == "w:del" || n == "w:instrText" || n == "w:delText" || n == "w:rPr" || n == "mc:Fallback";
  }

  void start(std::string_view name, std::string_view tagText) {
    if (stack_.size() >= kMaxDepth) throw ImportError("Word 文档结构过深，无法导入");
    // The stack is empty only after the root has closed, so a second root element is rejected.
    if (stack_.empty() && sawRoot_) broken();  // a second root element
    stack_.emplace_back(name);
    const std::size_t depth = stack_.size();
    if (depth == 1) {
      sawRoot_ = true;
      inDocument_ = name == "w:document";
      return;
    }
    // Only the first w:body that is a direct child of a w:document root counts. Content anywhere
    // else is parsed but not collected.
    if (depth == 2 && inDocument_ && name == "w:body" && !sawBody_) {
      sawBody_ = true;
      bodyDepth_ = depth;
      return;
    }
    if (!bodyDepth_ || skipDepth_) return;
    // Outside a paragraph, only w:p, w:sectPr and mc:Fallback are acted on. Tables, content
    // controls and text boxes are passed through, so their own w:p elements become paragraphs. A
    // w:p nested inside an open paragraph adds its text to the enclosing one.
    if (!paragraphDepth_) {
      if (name == "w:p") {
        // The count includes every w:p in the body. It is checked as each paragraph opens, so a
        // huge document fails early.
        if (++paragraphCount_ > kMaxImportParagraphs) throw ImportError("Word 文档段落过多，无法导入");
        paragraphDepth_ = depth;
        cur_ = DocxParagraph{};
      } else if (name == "w:sectPr" || name == "mc:Fallback") {
        skipDepth_ = depth;
      }
      return;
    }
    if (pPrDepth_) {
      // The paragraph's own properties: style, numbering, outline level. Tab stops and the
      // rest of the layout are no text.
      if (depth != pPrDepth_ + 1 && !(depth == pPrDepth_ + 2 && stack_[depth - 2] == "w:numPr")) return;
      if (name == "w:pStyle") cur_.styleId = xmlAttr(tagText, "w:val");
      else if (name == "w:numId") cur_.numId = xmlAttr(tagText, "w:val");
      else if (name == "w:ilvl") cur_.ilvl = std::clamp(std::atoi(xmlAttr(tagText, "w:val").c_str()), 0, 8);
      else if (name == "w:outlineLvl") cur_.outlineLevel = std::atoi(xmlAttr(tagText, "w:val").c_str());
      return;
    }
    if (name == "w:pPr" && depth == paragraphDepth_ + 1) {
      pPrDepth_ = depth;
    } else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
      // Note numbers run across the whole document, starting at 1. The mark goes into the text at
      // the reference's position, and the id is kept so that docxParagraphs can look up the note's
      // text.
      DocxParagraph::Note note{name == "w:endnoteReference", xmlAttr(tagText, "w:id"), ++notes_};
      append("[注" + std::to_string(note.number) + "]");
      cur_.notes.push_back(std::move(note));
    } else if (name == "w:t") {
      // Text is taken only while w:t is the innermost element; characters compares the stack depth
      // with this depth.
      textDepth_ = depth;
    } else if (name == "w:tab") {
      append("\t");
    } else if (name == "w:br" || name == "w:cr") {
      append("\n");
    } else if (isSkippedInParagraph(name)) {
      skipDepth_ = depth;
    }
  }

  // Every mode that began at this depth ends here. A paragraph's text counter also gets one byte
  // for the line end that will follow the paragraph. cur_ is then moved into the result.
  void end() {
    const std::size_t depth = stack_.size();
    if (depth == skipDepth_) skipDepth_ = 0;
    if (depth == textDepth_) textDepth_ = 0;
    if (depth == pPrDepth_) pPrDepth_ = 0;
    if (depth == paragraphDepth_) {
      paragraphDepth_ = 0;
      if (++textBytes_ > kMaxImportTextBytes) throw ImportError("Word 文档文字过多，无法导入");  // its line end
      paragraphs_.push_back(std::move(cur_));
      cur_ = DocxParagraph{};
    }
    if (depth == bodyDepth_) bodyDepth_ = 0;
    stack_.pop_back();
  }

  void characters(std::string_view s, bool escaped) {
    // Text counts only when it is directly inside w:t and not inside a skipped element. This
    // leaves out property values and the white space between tags.
    if (!textDepth_ || stack_.size() != textDepth_ || skipDepth_) return;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      // References are resolved only in escaped text, never in CDATA. An unknown reference, or one
      // longer than 12 characters before its ';', keeps its '&'. The following characters are then
      // copied as they stand, so "&foo;" stays literal.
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

  // Besides the five predefined entities, this handles decimal and hex numeric references.
  // "&#x4E2D;" appends U+4E2D as three UTF-8 bytes. A value above 0x10FFFF, or a non-digit,
  // returns false, so the caller keeps the reference literally.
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
      // NUL and surrogate code points return true without output, so the reference is removed from
      // the text.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return true;  // dropped
      utf8::append(out, static_cast<char32_t>(cp));
    } else {
      return false;
    }
    return true;
  }

  // Every byte that enters the text counts against kMaxImportTextBytes, including tabs, breaks and
  // note marks.
  void append(std::string_view s) {
    textBytes_ += s.size();
    if (textBytes_ > kMaxImportTextBytes) throw ImportError("Word 文档文字过多，无法导入");
    cur_.text.append(s.data(), s.size());
  }

  // buf_ holds input not yet consumed from pos_ on, and stack_ holds the names of the open
  // elements. The depth fields mark where each reading mode began.
  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<std::string> stack_;
  bool sawRoot_ = false, inDocument_ = false, sawBody_ = false;
  std::size_t bodyDepth_ = 0, paragraphDepth_ = 0, textDepth_ = 0, skipDepth_ = 0, pPrDepth_ = 0;
  std::size_t paragraphCount_ = 0, textBytes_ = 0;
  int notes_ = 0;
  DocxParagraph cur_;
  std::vector<DocxParagraph> paragraphs_;
};

// An archive opened from memory, for the formats that are zip files (DOCX, ODT, EPUB).
class ZipArchive {
 public:
  // The buffer source is created with freep 0, so it reads the caller's bytes in place; they must
  // outlive the archive. If the open fails, the source was not taken over and is freed here.
  explicit ZipArchive(std::string_view bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw ImportError("Word 文档已损坏，无法读取");
    za_.reset(zip_open_from_source(src, ZIP_RDONLY, &err));
    if (!za_) {
      zip_source_free(src);
      zip_error_fini(&err);
      throw ImportError("文件已损坏，无法读取：不是有效的 Word 文档（docx）或电子书");
    }
  }

  // zip_stat is called with flags 0, so the name must match an entry exactly, including case.
  bool has(const std::string& name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    return zip_stat(za_.get(), name.c_str(), 0, &st) == 0;
  }

  // Reads an entry in pieces; false when it is not in the archive.
  template <class F>
  bool stream(const std::string& name, F&& piece) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(za_.get(), name.c_str(), 0, &st) != 0) return false;
    // The size stated in the archive is checked first. The running total is checked again during
    // reading, so content larger than its stated size still stops at the limit.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxDocxXmlBytes) throw ImportError("文件过大，无法导入");
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen(za_.get(), name.c_str(), 0), zip_fclose);
    if (!f) throw ImportError("文件已损坏，无法读取");
    // Each piece is a view into this 256 KiB buffer and is only valid during the callback.
    std::string chunk(256u << 10, '\0');
    zip_uint64_t total = 0;
    while (true) {
      const zip_int64_t n = zip_fread(f.get(), chunk.data(), chunk.size());
      if (n < 0) throw ImportError("文件已损坏，无法读取");
      if (n == 0) break;
      total += static_cast<zip_uint64_t>(n);
      if (total > kMaxDocxXmlBytes) throw ImportError("文件过大，无法导入");
      piece(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    return true;
  }

  // The whole entry is held in memory. A missing entry gives nullopt, while an empty entry gives
  // "".
  std::optional<std::string> read(const std::string& name) const {
    std::string out;
    if (!stream(name, [&](std::string_view p) { out.append(p.data(), p.size()); })) return std::nullopt;
    return out;
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> za_;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A missing part (nullopt) gives an empty document, so optional parts such as numbering.xml or
// footnotes.xml may be absent. A part that is present but malformed throws. parse_ws_pcdata_single
// keeps a text node made only of white space when it is its element's only child, so a w:t holding
// one space keeps it.
pugi::xml_document parseXml(const std::optional<std::string>& xml, const char* what) {
  pugi::xml_document doc;
  if (xml && !doc.load_buffer(xml->data(), xml->size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
    throw ImportError(std::string(what) + "已损坏，无法读取");
  return doc;
}

// "一", "十二", "一百零三": Word's Chinese list counting.
std::string chineseCount(int n) {
  static const char32_t digits[] = U"零一二三四五六七八九";
  if (n <= 0 || n >= 100000) return std::to_string(n);
  static const int units[] = {10000, 1000, 100, 10, 1};
  static const char32_t unitNames[] = U"万千百十";
  std::u32string out;
  bool zero = false;
  for (int i = 0; i < 5; ++i) {
    const int d = n / units[i] % 10;
    if (d == 0) {
      zero = !out.empty();
      continue;
    }
    if (zero) out += U'零';
    zero = false;
    if (!(units[i] == 10 && d == 1 && out.empty())) out += digits[d];
    if (i < 4) out += unitNames[i];
  }
  return utf8::encode(out);
}

// 1994 gives "MCMXCIV". Values below 1 give "". The 40-character cap stops the loop for very large
// n.
std::string roman(int n) {
  static const std::pair<int, const char*> parts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                      {90, "XC"},  {50, "L"},   {40, "XL"},  {10, "X"},   {9, "IX"},
                                                      {5, "V"},    {4, "IV"},   {1, "I"}};
  std::string out;
  for (auto [v, s] : parts)
    while (n >= v && out.size() < 40) n -= v, out += s;
  return out;
}

// This maps a Word number format name to text; unknown formats and out-of-range values fall back
// to decimal. For upperLetter, 28 gives (27 / 26 + 1) = 2 copies of 'A' + 27 % 26, which is "BB".
std::string formatNumber(int n, const std::string& fmt) {
  if (fmt == "chineseCounting" || fmt == "chineseCountingThousand" || fmt == "chineseLegalSimplified" ||
      fmt == "ideographDigital" || fmt == "japaneseCounting" || fmt == "taiwaneseCounting" ||
      fmt == "taiwaneseCountingThousand")
    return chineseCount(n);
  if (fmt == "ideographTraditional" && n >= 1 && n <= 10)
    return utf8::encode(std::u32string(1, U"甲乙丙丁戊己庚辛壬癸"[n - 1]));
  if (fmt == "decimalFullWidth" || fmt == "decimalFullWidth2") {
    std::string out;
    for (char c : std::to_string(n)) utf8::append(out, U'０' + static_cast<char32_t>(c - '0'));
    return out;
  }
  if (fmt == "decimalZero" && n < 10) return "0" + std::to_string(n);
  if ((fmt == "upperLetter" || fmt == "lowerLetter") && n >= 1) {
    const char base = fmt == "upperLetter" ? 'A' : 'a';
    return std::string(static_cast<std::size_t>((n - 1) / 26 + 1), static_cast<char>(base + (n - 1) % 26));
  }
  if (fmt == "upperRoman" && n >= 1) return roman(n);
  if (fmt == "lowerRoman" && n >= 1) return lower(roman(n));
  return std::to_string(n);
}

// Paragraph styles of word/styles.xml: heading levels, the title style, list numbering.
class DocxStyles {
 public:
  // Only paragraph styles are kept. Names are lowercased so that "Heading 1" matches the prefix
  // "heading ".
  explicit DocxStyles(const pugi::xml_document& doc) {
    for (auto st : doc.child("w:styles").children("w:style")) {
      if (std::string_view(st.attribute("w:type").value()) != "paragraph") continue;
      Style s;
      s.name = lower(st.child("w:name").attribute("w:val").value());
      s.basedOn = st.child("w:basedOn").attribute("w:val").value();
      auto ppr = st.child("w:pPr");
      if (auto o = ppr.child("w:outlineLvl")) s.outline = o.attribute("w:val").as_int(-1);
      if (auto num = ppr.child("w:numPr")) {
        s.numId = num.child("w:numId").attribute("w:val").value();
        s.ilvl = std::clamp(num.child("w:ilvl").attribute("w:val").as_int(0), 0, 8);
      }
      styles_[st.attribute("w:styleId").value()] = std::move(s);
    }
  }

  // Heading level (1 = the top, 0 = body text) and whether it is the document's title style.
  std::pair<int, bool> heading(const std::string& styleId) const {
    std::string id = styleId;
    for (int hop = 0; hop < 10 && !id.empty(); ++hop) {
      auto it = styles_.find(id);
      if (it == styles_.end()) break;
      const Style& s = it->second;
      if (s.name == "title" || s.name == "标题") return {0, true};
      for (std::string_view prefix : {"heading ", "标题 "}) {
        if (s.name.compare(0, prefix.size(), prefix) == 0) {
          const int level = std::atoi(s.name.c_str() + prefix.size());
          if (level >= 1 && level <= 9) return {level, false};
        }
      }
      if (s.outline >= 0 && s.outline <= 8) return {s.outline + 1, false};
      id = s.basedOn;
    }
    return {0, false};
  }

  // This returns the first numbering found along the basedOn chain. The empty pair means no
  // numbering, and label reads it as such.
  std::pair<std::string, int> numbering(const std::string& styleId) const {
    std::string id = styleId;
    for (int hop = 0; hop < 10 && !id.empty(); ++hop) {
      auto it = styles_.find(id);
      if (it == styles_.end()) break;
      if (!it->second.numId.empty()) return {it->second.numId, it->second.ilvl};
      id = it->second.basedOn;
    }
    return {};
  }

 private:
  struct Style {
    std::string name, basedOn, numId;
    int ilvl = 0, outline = -1;
  };
  std::map<std::string, Style> styles_;
};

// word/numbering.xml: the text Word puts in front of a numbered paragraph ("第%1章" → "第三章").
class DocxNumbering {
 public:
  // abstracts_ holds nine levels per abstract definition, with defaults of decimal, start 1 and a
  // tab suffix. nums_ maps each numId to its abstract id. Counters are kept per abstract id, so
  // numIds that share one abstract definition also share its counting.
  explicit DocxNumbering(const pugi::xml_document& doc) {
    auto root = doc.child("w:numbering");
    for (auto a : root.children("w:abstractNum")) {
      auto& levels = abstracts_[a.attribute("w:abstractNumId").value()];
      for (auto l : a.children("w:lvl")) {
        const int i = l.attribute("w:ilvl").as_int(-1);
        if (i < 0 || i > 8) continue;
        Level& lv = levels[static_cast<std::size_t>(i)];
        lv.start = l.child("w:start").attribute("w:val").as_int(1);
        if (auto f = l.child("w:numFmt")) lv.fmt = f.attribute("w:val").value();
        lv.text = l.child("w:lvlText").attribute("w:val").value();
        if (auto sf = l.child("w:suff")) lv.suffix = sf.attribute("w:val").value();
      }
    }
    for (auto n : root.children("w:num"))
      nums_[n.attribute("w:numId").value()] = n.child("w:abstractNumId").attribute("w:val").value();
  }

  // This must be called once per paragraph in document order, because every call advances a
  // counter, even for bullets. A counter of 0 means the level has not started, so it takes its
  // start value, and all deeper levels restart. For "第%1章" in chineseCounting, the third call
  // gives "第三章 ".
  std::string label(const std::string& numId, int ilvl) {
    if (numId.empty() || numId == "0") return {};
    auto n = nums_.find(numId);
    if (n == nums_.end()) return {};
    auto a = abstracts_.find(n->second);
    if (a == abstracts_.end()) return {};
    auto& levels = a->second;
    auto& count = counters_[n->second];
    const auto at = static_cast<std::size_t>(ilvl);
    count[at] = count[at] ? count[at] + 1 : levels[at].start;
    for (std::size_t k = at + 1; k < count.size(); ++k) count[k] = 0;
    const Level& lv = levels[at];
    if (lv.fmt == "bullet" || lv.fmt == "none" || lv.text.empty()) return {};
    std::string out;
    for (std::size_t i = 0; i < lv.text.size(); ++i) {
      if (lv.text[i] == '%' && i + 1 < lv.text.size() && lv.text[i + 1] >= '1' && lv.text[i + 1] <= '9') {
        const auto k = static_cast<std::size_t>(lv.text[i + 1] - '1');
        // A %k for a level that has not started yet shows that level's start value.
        out += formatNumber(count[k] ? count[k] : levels[k].start, levels[k].fmt);
        ++i;
      } else {
        out += lv.text[i];
      }
    }
    // Only the suffix "nothing" drops the separator; a tab or a space suffix both become one
    // space.
    return out + (lv.suffix == "nothing" ? "" : " ");
  }

 private:
  struct Level {
    std::string fmt = "decimal", text, suffix = "tab";
    int start = 1;
  };
  std::map<std::string, std::array<Level, 9>> abstracts_;
  std::map<std::string, std::string> nums_;
  std::map<std::string, std::array<int, 9>> counters_;
};

// The text of an element as one line: runs, tabs and breaks, deleted text and field codes left out.
void collectText(pugi::xml_node node, std::string& out) {
  for (auto child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      if (std::string_view(node.name()) == "w:t") out += child.value();
      continue;
    }
    const std::string_view name = child.name();
    if (name == "w:del" || name == "w:delText" || name == "w:instrText" || name == "mc:Fallback" || name == "w:rPr" ||
        name == "w:pPr")
      continue;
    if (name == "w:tab" || name == "w:br" || name == "w:cr") {
      out += ' ';
      continue;
    }
    if (name == "w:p" && !out.empty()) out += ' ';
    collectText(child, out);
  }
}

// Footnotes or endnotes by id, each as one line of text.
std::map<std::string, std::string> docxNotes(const pugi::xml_document& doc, const char* root, const char* item) {
  std::map<std::string, std::string> notes;
  for (auto n : doc.child(root).children(item)) {
    const std::string_view type = n.attribute("w:type").value();
    // Notes with any type other than "normal" are skipped.
    if (!type.empty() && type != "normal") continue;  // separators
    std::string text;
    collectText(n, text);
    // Notes are keyed by w:id, which matches the id kept from each reference in the body.
    notes[n.attribute("w:id").value()] = utf8::encode(utf8::trim(utf8::decode(text)));
  }
  return notes;
}

std::vector<StyledParagraph> docxParagraphs(const ZipArchive& zip, std::vector<std::string>& warnings) {
  DocxTextReader reader;
  // The main part is streamed first. Styles, numbering and notes are smaller and are parsed whole
  // afterwards, and any of them may be missing.
  if (!zip.stream("word/document.xml", [&](std::string_view piece) { reader.feed(piece); }))
    throw ImportError("不是有效的 Word 文档（缺少正文内容）");
  std::vector<DocxParagraph> raw = reader.finish();
  const auto stylesXml = parseXml(zip.read("word/styles.xml"), "Word 文档的样式");
  const auto numberingXml = parseXml(zip.read("word/numbering.xml"), "Word 文档的编号");
  const auto footXml = parseXml(zip.read("word/footnotes.xml"), "Word 文档的脚注");
  const auto endXml = parseXml(zip.read("word/endnotes.xml"), "Word 文档的尾注");
  const DocxStyles styles(stylesXml);
  DocxNumbering numbering(numberingXml);
  const auto footnotes = docxNotes(footXml, "w:footnotes", "w:footnote");
  const auto endnotes = docxNotes(endXml, "w:endnotes", "w:endnote");

  std::vector<StyledParagraph> out;
  out.reserve(raw.size());
  int notes = 0, missing = 0;
  for (auto& p : raw) {
    StyledParagraph sp;
    auto [level, title] = styles.heading(p.styleId);
    // A direct outline level overrides the style's level. Values above 8 make the paragraph body
    // text (0).
    if (p.outlineLevel >= 0) level = p.outlineLevel <= 8 ? p.outlineLevel + 1 : 0;
    sp.headingLevel = level;
    sp.title = title;
    // Direct numbering overrides the style's numbering even when its numId is "0", which label
    // reads as no number.
    auto [numId, ilvl] = p.numId.empty() ? styles.numbering(p.styleId) : std::pair<std::string, int>{p.numId, p.ilvl};
    sp.text = numbering.label(numId, ilvl) + p.text;
    for (const auto& n : p.notes) {
      const auto& all = n.endnote ? endnotes : footnotes;
      auto it = all.find(n.id);
      const std::string mark = "[注" + std::to_string(n.number) + "]";
      // A note that is missing or empty is counted. Its "[注N]" mark stays in the text, but no note
      // line is added.
      if (it == all.end() || it->second.empty()) {
        ++missing;
        continue;
      }
      sp.notes.push_back(mark + " " + it->second);
      ++notes;
    }
    out.push_back(std::move(sp));
  }
  if (notes)
    warnings.push_back("已将 " + std::to_string(notes) + " 条脚注放在所在章节的末尾，正文中以“[注N]”标出");
  if (missing) warnings.push_back("有 " + std::to_string(missing) + " 处脚注标记找不到脚注内容，正文中保留了“[注N]”标记");
  return out;
}

}  // namespace

// The XML is fed to the streaming reader in pieces of pieceSize bytes, with 0 treated as 1. With
// 1, every tag and entity is split across feeds. Each paragraph becomes one line ending in "\n".
std::string docxDocumentText(std::string_view documentXml, std::size_t pieceSize) {
  if (pieceSize == 0) pieceSize = 1;
  DocxTextReader reader;
  for (std::size_t pos = 0; pos < documentXml.size(); pos += pieceSize)
    reader.feed(documentXml.substr(pos, pieceSize));
  std::string text;
  for (const auto& p : reader.finish()) text += p.text + "\n";
  return text;
}

namespace {

// ---- Word-compatible HTML (.doc) -----------------------------------------------------------

struct Block {
  // tag is the lowercased name of the block element that opened the block, or empty for text after
  // a closing tag. cls is that element's class attribute.
  std::string tag;
  std::string cls;
  std::string text;
};

// Named entities are limited to this short list. Any other name is written back as "&name;". A
// numeric reference with a bad digit, above 0x10FFFF, zero or a surrogate is dropped without
// output.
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

// Spaces are allowed around '='. An unquoted value ends at white space or '>', and a quote without
// its closing quote takes the rest of the tag. `p class=mz-chapter` gives "mz-chapter". The
// attribute name is matched case-sensitively.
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

// Classes are compared as whole space-separated words, so "mz-volume mz-main" has both classes but
// not "mz".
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

// The scan is linear, not a tree. The opening or closing tag of any block element ends the current
// block. Inline tags such as span or b are ignored, so their text joins the block. A '<' without a
// later '>' ends the scan.
std::vector<Block> htmlBlocks(std::string_view html) {
  static const std::string_view blockTags[] = {"p",  "div", "h1", "h2",  "h3", "h4",    "h5",
                                               "h6", "li",  "tr", "td",  "th", "table", "blockquote",
                                               "ul", "ol",  "section", "article", "body", "pre"};
  static const std::string_view skipTags[] = {"head", "style", "script", "title", "xml", "template"};
  std::vector<Block> blocks;
  Block cur;
  // The text is trimmed, and empty blocks are dropped, except headings from the exporter. keepTag
  // is true only at a <br>: each line keeps the block's tag and class, but a blank line between
  // breaks is not kept as a heading.
  auto flush = [&](bool keepTag) {
    std::string t = utf8::encode(utf8::trim(utf8::decode(cur.text)));
    // Our export's headings stay even when their title is empty.
    const bool markedHeading = !keepTag && (hasClass(cur.cls, "mz-chapter") || hasClass(cur.cls, "mz-volume"));
    if (!t.empty() || markedHeading) blocks.push_back({cur.tag, cur.cls, std::move(t)});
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
      // Names take letters, digits and ':', so prefixed names such as "o:p" are read whole. They
      // are lowercased before comparison.
      std::size_t n = 0;
      while (n < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[n])) || tag[n] == ':')) ++n;
      std::string name(tag.substr(0, n));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Only a closing tag of the same name ends the skip. Nested elements of that name are not
      // counted.
      if (!skipUntil.empty()) {
        if (closing && name == skipUntil) skipUntil.clear();
        continue;
      }
      if (!closing && std::find(std::begin(skipTags), std::end(skipTags), name) != std::end(skipTags)) {
        // A self-closing skip tag has no content, so no skipping starts.
        if (tag.empty() || tag.back() != '/') skipUntil = name;
        continue;
      }
      if (name == "br") {
        flush(true);
      } else if (std::find(std::begin(blockTags), std::end(blockTags), name) != std::end(blockTags)) {
        // A closing block tag also flushes, and leaves tag and class empty. Text between it and
        // the next block element becomes a block without a tag.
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
      // A reference may be at most 10 characters from '&' to ';'. Anything longer is copied as
      // plain text, starting with the '&'.
      if (semi != std::string_view::npos && semi - i <= 10) {
        appendEntity(cur.text, html.substr(i + 1, semi - i - 1));
        i = semi + 1;
        continue;
      }
    }
    // A run of white space across a line break becomes one space: "a \n  b" reads as "a b".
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

// The file counts as structured when any block carries mz-chapter or mz-volume, as the exporter
// writes them. Classes then decide each line's kind, and the blocks go to splitLines with `true`.
// Other HTML uses h1–h6 as heading levels through linesFromParagraphs. Either way the encoding is
// reported as "DOC".
ImportResult parseHtmlDoc(std::string_view html, std::string_view fileName, ImportTarget target) {
  const std::vector<Block> blocks = htmlBlocks(html);
  const bool structured = std::any_of(blocks.begin(), blocks.end(), [](const Block& b) {
    return hasClass(b.cls, "mz-chapter") || hasClass(b.cls, "mz-volume");
  });
  std::vector<SourceLine> lines;
  lines.reserve(blocks.size());
  for (const auto& b : blocks) {
    LineKind kind = LineKind::Text;
    if (!structured) {
      // Someone else's HTML: its h1–h6 are headings like the styles of a Word document.
    } else if (hasClass(b.cls, "mz-book")) {
      kind = LineKind::Title;
    } else if (hasClass(b.cls, "mz-intro")) {
      kind = LineKind::Intro;
    } else if (hasClass(b.cls, "mz-volume")) {
      kind = LineKind::Volume;
    } else if (hasClass(b.cls, "mz-chapter")) {
      kind = LineKind::Chapter;
    }
    lines.push_back({b.text, kind});
  }
  ImportResult r;
  if (structured) {
    r = splitLines(lines, fileName, target, true);
  } else {
    std::vector<StyledParagraph> paragraphs;
    for (const auto& b : blocks) {
      StyledParagraph p;
      p.text = b.text;
      if (b.tag.size() == 2 && b.tag[0] == 'h' && b.tag[1] >= '1' && b.tag[1] <= '6') p.headingLevel = b.tag[1] - '0';
      paragraphs.push_back(std::move(p));
    }
    r = splitLines(linesFromParagraphs(std::move(paragraphs)), fileName, target);
  }
  r.encoding = "DOC";
  return r;
}

// ---- ODT -------------------------------------------------------------------------------------

class OdtReader {
 public:
  // Call read once per document, since it moves out the collected paragraphs. Automatic styles are
  // mapped to their lowercased parent, so a paragraph with an automatic style based on Title still
  // counts as a title.
  std::vector<StyledParagraph> read(const pugi::xml_document& doc) {
    auto content = doc.child("office:document-content");
    for (auto st : content.child("office:automatic-styles").children("style:style")) {
      const std::string parent = lower(st.attribute("style:parent-style-name").value());
      parentStyle_[st.attribute("style:name").value()] = parent;
    }
    auto text = content.child("office:body").child("office:text");
    if (!text) throw ImportError("不是有效的 ODT 文档（缺少正文内容）");
    blocks(text);
    return std::move(out_);
  }

 private:
  // The style name is lowercased before comparing with "title". The parent is looked up by the
  // name exactly as written.
  bool isTitleStyle(const std::string& name) const {
    const std::string n = lower(name);
    if (n == "title") return true;
    auto it = parentStyle_.find(name);
    return it != parentStyle_.end() && it->second == "title";
  }

  // This recurses into every element that is not a paragraph, heading or listed skip, which
  // reaches lists, tables and sections. A heading's outline level defaults to 1 and is clamped to
  // 1–9.
  void blocks(pugi::xml_node node) {
    for (auto child : node.children()) {
      const std::string_view name = child.name();
      if (name == "text:h" || name == "text:p") {
        if (out_.size() >= kMaxImportParagraphs) throw ImportError("文档段落过多，无法导入");
        StyledParagraph p;
        if (name == "text:h") p.headingLevel = std::clamp(child.attribute("text:outline-level").as_int(1), 1, 9);
        p.title = isTitleStyle(child.attribute("text:style-name").value());
        // current_ points at the paragraph being built so that notes found inside inline_ attach
        // to it. It must be cleared before p is moved into out_.
        current_ = &p;
        inline_(child, p.text);
        current_ = nullptr;
        out_.push_back(std::move(p));
      } else if (name == "text:tracked-changes" || name == "office:forms" || name == "text:sequence-decls" ||
                 name == "office:annotation") {
        continue;
      } else {
        blocks(child);  // lists, tables, sections
      }
    }
  }

  // This appends the inline content of one paragraph. Its own citation element is skipped, because
  // a "[注N]" mark numbered across the whole document is written instead. A paragraph nested inside
  // another is separated from the preceding text by a space.
  void inline_(pugi::xml_node node, std::string& out) {
    for (auto child : node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        out += child.value();
        continue;
      }
      const std::string_view name = child.name();
      if (name == "text:s") {
        // text:c is clamped to 1–1000, so text:c="3" gives three spaces and a missing count gives
        // one.
        out.append(static_cast<std::size_t>(std::clamp(child.attribute("text:c").as_int(1), 1, 1000)), ' ');
      } else if (name == "text:tab") {
        out += '\t';
      } else if (name == "text:line-break") {
        out += '\n';
      } else if (name == "text:note") {
        std::string body;
        inline_(child.child("text:note-body"), body);
        // The note's mark is written and counted even when its body is empty; only the note line
        // is left out then.
        const std::string mark = "[注" + std::to_string(++notes_) + "]";
        out += mark;
        body = utf8::encode(utf8::trim(utf8::decode(body)));
        for (char& c : body)
          if (c == '\n' || c == '\t') c = ' ';
        if (current_ && !body.empty()) current_->notes.push_back(mark + " " + body);
      } else if (name == "office:annotation" || name == "text:tracked-changes" || name == "text:note-citation") {
        continue;
      } else {
        if ((name == "text:p" || name == "text:h") && !out.empty()) out += ' ';
        inline_(child, out);
      }
    }
  }

  std::map<std::string, std::string> parentStyle_;
  std::vector<StyledParagraph> out_;
  StyledParagraph* current_ = nullptr;
  int notes_ = 0;

 public:
  // This is the number of note marks written, and is read after read().
  int notes() const { return notes_; }
};

// ---- EPUB ------------------------------------------------------------------------------------

// "a/b/../c.xhtml" relative to the package folder, "%20" decoded.
std::string resolvePath(const std::string& base, std::string href) {
  // The fragment is dropped and %XX escapes are decoded. The result is joined to the base folder,
  // with ".", ".." and empty segments resolved; ".." at the top is ignored. Base "OEBPS/" and href
  // "../Text/c%201.xhtml#x" give "Text/c 1.xhtml".
  if (auto hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  std::string decoded;
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size() && std::isxdigit(static_cast<unsigned char>(href[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(href[i + 2]))) {
      decoded += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += href[i];
    }
  }
  std::vector<std::string> parts;
  std::string path = base + decoded, part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// This takes the text between the first "<title" and the next "</title", matched case-sensitively.
// The text is passed through htmlBlocks so that entities are decoded and tags dropped.
std::string htmlTitle(std::string_view html) {
  const auto open = html.find("<title");
  if (open == std::string_view::npos) return {};
  const auto start = html.find('>', open);
  const auto end = html.find("</title", open);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return {};
  std::string t;
  for (const auto& b : htmlBlocks("<p>" + std::string(html.substr(start + 1, end - start - 1)) + "</p>")) t += b.text;
  return t;
}

// The namespace prefix is dropped, so "xhtml:a" and "a" match alike.
std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// This is a depth-first search in document order that returns the first match. With epubType
// given, some attribute whose local name is "type" must contain it, as epub:type="toc" does.
pugi::xml_node findElement(pugi::xml_node from, std::string_view name, std::string_view epubType = {}) {
  for (auto n = from.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (localName(n.name()) == name) {
      if (epubType.empty()) return n;
      for (auto a : n.attributes())
        if (localName(a.name()) == "type" && std::string_view(a.value()).find(epubType) != std::string_view::npos) return n;
    }
    if (auto found = findElement(n, name, epubType)) return found;
  }
  return {};
}

// This concatenates the text of all descendants, without separators.
std::string nodeText(pugi::xml_node n) {
  std::string out;
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    else if (c.type() == pugi::node_element) out += nodeText(c);
  }
  return out;
}

// Links are taken in document order after resolving. Each target document is kept once, with the
// label of its first link. Links to the same file with different fragments collapse, because
// resolvePath drops the fragment.
void collectLinks(pugi::xml_node n, const std::string& base, std::vector<std::pair<std::string, std::string>>& out,
                  std::set<std::string>& seen) {
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (localName(c.name()) == "a" && *c.attribute("href").value()) {
      auto path = resolvePath(base, c.attribute("href").value());
      if (!path.empty() && seen.insert(path).second)
        out.push_back({path, utf8::encode(utf8::trim(utf8::decode(nodeText(c))))});
    }
    collectLinks(c, base, out, seen);
  }
}

// The documents of an EPUB 3 navigation document's table of contents, in its order, each with the
// label of its first entry. Empty when there is none or it cannot be read (the spine then decides).
std::vector<std::pair<std::string, std::string>> navOrder(const ZipArchive& zip, const std::string& navPath) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto xml = zip.read(navPath);
  if (!xml) return out;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml->data(), xml->size(), pugi::parse_default)) return out;
  auto toc = findElement(doc, "nav", "toc");
  if (!toc) toc = findElement(doc, "nav");
  if (!toc) return out;
  // Links are resolved against the folder of the navigation document, not the package folder.
  const std::string base = navPath.find('/') == std::string::npos ? "" : navPath.substr(0, navPath.rfind('/') + 1);
  std::set<std::string> seen;
  collectLinks(toc, base, out, seen);
  return out;
}

// The container points to the package file, whose manifest, spine and navigation document fix the
// reading order. Each document is then read and split into blocks. The book title, when present,
// comes first as a title paragraph.
std::vector<StyledParagraph> epubParagraphs(const ZipArchive& zip) {
  const auto container = parseXml(zip.read("META-INF/container.xml"), "电子书");
  const std::string opfPath =
      container.child("container").child("rootfiles").child("rootfile").attribute("full-path").value();
  if (opfPath.empty()) throw ImportError("不是有效的 EPUB 电子书（缺少目录文件）");
  const auto opfXml = zip.read(opfPath);
  if (!opfXml) throw ImportError("不是有效的 EPUB 电子书（缺少目录文件）");
  const auto opf = parseXml(opfXml, "电子书");
  // This is the folder of the package file with its trailing slash, or "" when the package is at
  // the archive root.
  const std::string base = opfPath.find('/') == std::string::npos ? "" : opfPath.substr(0, opfPath.rfind('/') + 1);
  auto package = opf.child("package");
  if (!package) package = opf.child("opf:package");
  // Package elements are accepted with or without an "opf:" prefix.
  auto child = [](pugi::xml_node n, const char* name) {
    auto c = n.child(name);
    return c ? c : n.child((std::string("opf:") + name).c_str());
  };
  std::map<std::string, std::string> manifest;
  std::set<std::string> documents;
  std::string navPath;
  for (auto item : child(package, "manifest").children()) {
    // Manifest children whose name contains "item" (item or opf:item) are taken.
    if (std::string_view(item.name()).find("item") == std::string_view::npos) continue;
    const auto path = resolvePath(base, item.attribute("href").value());
    manifest[item.attribute("id").value()] = path;
    documents.insert(path);
    const std::string props = std::string(" ") + item.attribute("properties").value() + " ";
    // The properties list is padded with spaces so that "nav" matches only as a whole word. The
    // first such item wins.
    if (props.find(" nav ") != std::string::npos && navPath.empty()) navPath = path;
  }
  std::vector<StyledParagraph> out;
  const std::string bookTitle = utf8::encode(utf8::trim(utf8::decode(child(package, "metadata").child("dc:title").text().get())));
  if (!bookTitle.empty()) out.push_back({bookTitle, 0, true, {}});

  // The reading order: the navigation document's table of contents when the book has one (its
  // order is the author's), else the spine. Spine documents the contents leave out keep their
  // place after the listed document they follow, so that no text is lost.
  std::vector<std::string> spine;
  for (auto ref : child(package, "spine").children()) {
    if (std::string_view(ref.attribute("linear").value()) == "no") continue;
    auto it = manifest.find(ref.attribute("idref").value());
    // Spine entries marked linear="no", or missing from the manifest, are left out, as is the
    // navigation document itself.
    if (it != manifest.end() && it->second != navPath) spine.push_back(it->second);
  }
  std::vector<std::pair<std::string, std::string>> nav;
  // Contents entries count only when they point to a document listed in the manifest.
  if (!navPath.empty())
    for (auto& [path, label] : navOrder(zip, navPath))
      if (documents.count(path) && path != navPath) nav.push_back({path, label});
  std::vector<std::string> order;
  std::map<std::string, std::string> labels;
  if (nav.empty()) {
    order = spine;
  } else {
    std::set<std::string> listed;
    for (auto& [path, label] : nav) {
      listed.insert(path);
      labels[path] = label;
    }
    // Spine documents before the first listed document come first. Each contents entry is then
    // followed by the unlisted spine documents after it. Spine [cover, c1, note1, c2] with
    // contents [c1, c2] gives [cover, c1, note1, c2].
    std::size_t i = 0;
    for (; i < spine.size() && !listed.count(spine[i]); ++i) order.push_back(spine[i]);
    for (auto& [path, label] : nav) {
      order.push_back(path);
      auto at = std::find(spine.begin(), spine.end(), path);
      if (at == spine.end()) continue;
      for (++at; at != spine.end() && !listed.count(*at); ++at) order.push_back(*at);
    }
  }

  struct Doc {
    std::string title;
    std::vector<Block> blocks;
  };
  std::vector<Doc> docs;
  bool anyHeading = false;
  std::set<std::string> taken;
  for (const auto& path : order) {
    // A document that appears twice in the order is read only once, at its first place. A document
    // missing from the archive is skipped.
    if (!taken.insert(path).second) continue;
    const auto html = zip.read(path);
    if (!html) continue;
    // The label from the contents takes priority, then the document's own <title>.
    Doc d{labels.count(path) && !labels[path].empty() ? labels[path] : htmlTitle(*html), htmlBlocks(*html)};
    for (const auto& b : d.blocks)
      anyHeading |= b.tag.size() == 2 && b.tag[0] == 'h' && b.tag[1] >= '1' && b.tag[1] <= '6';
    docs.push_back(std::move(d));
  }
  int part = 0;
  for (auto& d : docs) {
    // Without any heading, every document of the reading order is a chapter named by its title.
    if (!anyHeading && !d.blocks.empty()) {
      ++part;
      // Only documents with blocks are counted. The third such document, titled like the book,
      // becomes "第3部分".
      const std::string t = d.title.empty() || d.title == bookTitle ? "第" + std::to_string(part) + "部分" : d.title;
      out.push_back({t, 1, false, {}});
    }
    for (auto& b : d.blocks) {
      StyledParagraph p;
      p.text = std::move(b.text);
      if (b.tag.size() == 2 && b.tag[0] == 'h' && b.tag[1] >= '1' && b.tag[1] <= '6') p.headingLevel = b.tag[1] - '0';
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace

namespace {

// UTF-8 with a few broken sequences (a character cut in half, a stray byte): the bad bytes are
// counted, and the text is UTF-8 when they are few beside the good multi-byte characters.
struct Utf8Damage {
  // good counts characters, not bytes: one 3-byte sequence adds 1.
  std::size_t good = 0;  // well-formed multi-byte sequences
  std::size_t bad = 0;   // bytes that are no part of one
};

// This returns 0 for a byte that cannot start a sequence, and for a sequence that is cut off or
// has a bad continuation byte. It also returns 0 for overlong forms, surrogates and values above
// 0x10FFFF. "\xE4\xB8\xAD" keeps the lead byte's low bits (mask 0xFF >> 4 = 0x0F) and decodes to
// 0x4E2D ≥ 0x800, so it returns 3.
std::size_t utf8SequenceLength(std::string_view b, std::size_t i) {
  const auto c = static_cast<unsigned char>(b[i]);
  std::size_t n;
  char32_t min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > b.size()) return 0;
  char32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(b[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

Utf8Damage utf8Damage(std::string_view b) {
  Utf8Damage d;
  // After a bad byte, the scan moves on by only one byte, so the next valid sequence is found
  // again.
  for (std::size_t i = 0; i < b.size();) {
    const std::size_t n = utf8SequenceLength(b, i);
    if (n == 0) {
      ++d.bad;
      ++i;
    } else {
      d.good += n > 1;
      i += n;
    }
  }
  return d;
}

// Replaces each bad byte with U+FFFD and names where: the line and the words before it.
std::string repairUtf8(std::string_view b, std::vector<std::string>* warnings) {
  // Each bad byte becomes one U+FFFD. Lines are counted from the '\n' bytes of the good text.
  // Places are recorded for the first five bad bytes only, and "等" is added when there are more.
  std::string out;
  out.reserve(b.size() + 16);
  std::size_t line = 1, count = 0;
  std::vector<std::string> places;
  for (std::size_t i = 0; i < b.size();) {
    const std::size_t n = utf8SequenceLength(b, i);
    if (n) {
      if (b[i] == '\n') ++line;
      out.append(b.data() + i, n);
      i += n;
      continue;
    }
    ++count;
    if (places.size() < 5) {
      // Up to ten characters before it on the same line.
      std::size_t lineStart = out.find_last_of('\n');
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      std::u32string before = utf8::decode(std::string_view(out).substr(lineStart));
      if (before.size() > 10) before = before.substr(before.size() - 10);
      places.push_back("第 " + std::to_string(line) + " 行" +
                       (before.empty() ? std::string("开头") : "“" + utf8::encode(before) + "”之后"));
    }
    utf8::append(out, U'\uFFFD');
    ++i;
  }
  if (warnings && count) {
    std::string list;
    for (const auto& p : places) list += (list.empty() ? "" : "、") + p;
    if (count > places.size()) list += " 等";
    warnings->push_back("文件中有 " + std::to_string(count) + " 个字节不是有效的 UTF-8，已替换为“\uFFFD”：" + list);
  }
  return out;
}

}  // namespace

// The tests run in order: a UTF-8 BOM, a UTF-16 BOM, valid UTF-8, UTF-16 without a BOM, repairable
// UTF-8, Big5 or EUC-TW when detected, GB18030, and then the detector's other guess. Every
// accepted text is checked by looksBinary.
std::string decodeText(std::string_view bytes, std::string* encoding, std::vector<std::string>* warnings) {
  auto done = [&](std::string text, const char* name) {
    if (encoding) *encoding = name;
    if (looksBinary(text)) throw ImportError(unsupportedFormat(""));
    return text;
  };
  // This needs at least one bad byte, at least four good multi-byte characters, and no more than
  // one bad byte per four good ones. 100 Chinese characters with 20 stray bytes pass, because 20 ×
  // 4 = 80 ≤ 100.
  auto mostlyUtf8 = [](std::string_view b) {
    const Utf8Damage d = utf8Damage(b);
    return d.bad > 0 && d.good >= 4 && d.bad * 4 <= d.good;
  };
  if (startsWith(bytes, "\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    if (utf8::valid(bytes)) return done(std::string(bytes), "UTF-8");
    // After a UTF-8 BOM, badly damaged bytes are refused instead of being passed on to other
    // encodings.
    if (!mostlyUtf8(bytes)) throw ImportError("文件不是有效的 UTF-8 文本");
    return done(repairUtf8(bytes, warnings), "UTF-8");
  }
  if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) {
    const char* name = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    auto text = convert(bytes.substr(2), name);
    if (!text) throw ImportError("文件不是有效的 UTF-16 文本");
    return done(std::move(*text), name);
  }
  // Zero bytes are valid UTF-8, so ASCII-heavy UTF-16 gets here too; the zero-byte test runs
  // before accepting UTF-8. false switches off the test for Chinese-only UTF-16.
  if (utf8::valid(bytes)) {
    if (auto u16 = guessUtf16(bytes, false)) {
      if (auto text = convert(bytes, u16->c_str())) return done(std::move(*text), u16->c_str());
    }
    return done(std::string(bytes), "UTF-8");
  }
  if (auto u16 = guessUtf16(bytes, true)) {
    if (auto text = convert(bytes, u16->c_str())) return done(std::move(*text), u16->c_str());
  }
  // Before GB18030, which reads almost any byte pairs and would turn such a file into nonsense.
  if (mostlyUtf8(bytes)) return done(repairUtf8(bytes, warnings), "UTF-8");

  std::string detected;
  {
    // If the detector cannot be created or fails on the data, detected stays empty and only
    // GB18030 is tried.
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
  // An ASCII or UTF-8 guess is not tried, because bytes that reach this point are not valid UTF-8.
  // The name is set here directly because `detected` is a std::string, not a const char*.
  if (!detected.empty() && detected != "ASCII" && detected != "UTF-8") {
    if (auto text = convert(bytes, detected.c_str())) {
      if (encoding) *encoding = detected;
      if (looksBinary(*text)) throw ImportError(unsupportedFormat(""));
      return std::move(*text);
    }
  }
  throw ImportError("无法识别文件编码，请将文件另存为 UTF-8 编码后重试");
}

// Zip-based books are recognised by their mimetype entry, and DOCX by its main part. Other
// containers and known binary formats are refused with their name. Anything else is decoded as
// text and read as HTML or plain text. Warnings from the format and from decoding go before those
// of splitLines.
ImportResult parseBookFile(std::string_view bytes, std::string_view fileName, ImportTarget target) {
  if (bytes.empty()) throw ImportError("文件为空");
  if (bytes.size() > kMaxImportBytes) throw ImportError("文件过大，单个文件不能超过 64MB");
  if (startsWith(bytes, "PK\x03\x04")) {
    const ZipArchive zip(bytes);
    // A missing mimetype entry reads as "". Trailing white space is trimmed before comparing.
    std::string mimetype = zip.read("mimetype").value_or("");
    while (!mimetype.empty() && std::isspace(static_cast<unsigned char>(mimetype.back()))) mimetype.pop_back();
    std::vector<std::string> notes;
    std::vector<StyledParagraph> paragraphs;
    std::string format;
    if (mimetype == "application/epub+zip") {
      paragraphs = epubParagraphs(zip);
      format = "EPUB";
    } else if (mimetype == "application/vnd.oasis.opendocument.text") {
      const auto content = zip.read("content.xml");
      if (!content) throw ImportError("不是有效的 ODT 文档（缺少正文内容）");
      OdtReader reader;
      paragraphs = reader.read(parseXml(content, "ODT 文档"));
      if (reader.notes())
        notes.push_back("已将 " + std::to_string(reader.notes()) + " 条脚注放在所在章节的末尾，正文中以“[注N]”标出");
      format = "ODT";
    } else if (zip.has("word/document.xml")) {
      paragraphs = docxParagraphs(zip, notes);
      format = "DOCX";
    } else if (mimetype.rfind("application/vnd.oasis.opendocument.", 0) == 0) {
      throw ImportError(unsupportedFormat("OpenDocument 表格或演示文稿"));
    } else if (zip.has("xl/workbook.xml")) {
      throw ImportError(unsupportedFormat("Excel 表格"));
    } else if (zip.has("ppt/presentation.xml")) {
      throw ImportError(unsupportedFormat("PowerPoint 演示文稿"));
    } else {
      throw ImportError(unsupportedFormat("ZIP 压缩包"));
    }
    ImportResult r = splitLines(linesFromParagraphs(std::move(paragraphs)), fileName, target);
    r.encoding = format;
    r.warnings.insert(r.warnings.begin(), notes.begin(), notes.end());
    return r;
  }
  if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
    throw ImportError(unsupportedFormat("Word 97-2003 文档（.doc），请在 Word 中另存为 .docx 后导入"));
  if (startsWith(bytes, "{\\rtf")) throw ImportError(unsupportedFormat("RTF 文档，请另存为 .docx 后导入"));
  static const std::pair<std::string_view, const char*> binary[] = {
      {"%PDF", "PDF 文件"}, {"\x89PNG", "图片"}, {"\xFF\xD8\xFF", "图片"}, {"GIF8", "图片"},
      {"Rar!", "RAR 压缩包"}, {"7z\xBC\xAF", "7z 压缩包"}, {"BOOKMOBI", "MOBI 电子书"}};
  // MOBI is also recognised by its mark at byte offset 60, so a file of more than 68 bytes is
  // checked there too.
  for (auto [magic, name] : binary)
    if (startsWith(bytes, magic) || (magic == "BOOKMOBI" && bytes.size() > 68 && bytes.substr(60, 8) == magic))
      throw ImportError(unsupportedFormat(name));
  std::string encoding;
  std::vector<std::string> decodeWarnings;
  std::string text = decodeText(bytes, &encoding, &decodeWarnings);
  // Only the first 4096 bytes of decoded text are sniffed, after leading white space. A doctype or
  // <html> must open the text. The Word namespace that docHeader writes may be anywhere in those
  // bytes.
  std::string_view head = std::string_view(text).substr(0, 4096);
  std::size_t lead = head.find_first_not_of(" \t\r\n");
  const std::string_view start = lead == std::string_view::npos ? std::string_view() : head.substr(lead);
  ImportResult r;
  if (containsNoCase(start.substr(0, 14), "<!doctype html") || containsNoCase(start.substr(0, 5), "<html") ||
      head.find("urn:schemas-microsoft-com:office:word") != std::string_view::npos) {
    r = parseHtmlDoc(text, fileName, target);
  } else {
    r = splitText(text, fileName, target);
    // Only plain text reports the detected encoding; parseHtmlDoc reports "DOC".
    r.encoding = encoding;
  }
  r.warnings.insert(r.warnings.begin(), decodeWarnings.begin(), decodeWarnings.end());
  return r;
}

}  // namespace mz::importexport
