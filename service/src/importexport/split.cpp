// Splitting plain text into volumes and chapters, and the heading rules behind it.
#include <algorithm>
#include <map>
#include <optional>

#include "importexport/importexport.hpp"
#include "importexport/utf8.hpp"

namespace mz::importexport {

namespace {

using utf8::isSpace;

// Counted in code points, not bytes. A volume line may run 20 longer, but only when it also
// carries its first chapter heading.
constexpr std::size_t kMaxHeadingLength = 40;  // code points; longer lines are prose
// Warnings past this count are only counted in `unlisted`, and finish() reports them in one
// closing line.
constexpr std::size_t kMaxWarnings = 50;

// Only ASCII and full-width digits. The "Chapter" and "Volume" forms use this, so Chinese numerals
// are not accepted after those English words.
bool isDigitChar(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }

// Returns -1 for anything that is not a digit, and isNumeralChar relies on that. Simplified,
// traditional and financial forms share one value.
int digitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'０' && c <= U'９') return static_cast<int>(c - U'０');
  switch (c) {
    case U'零': case U'〇': case U'○': return 0;
    case U'一': case U'壹': return 1;
    case U'二': case U'两': case U'贰': case U'貳': return 2;
    case U'三': case U'叁': case U'參': return 3;
    case U'四': case U'肆': return 4;
    case U'五': case U'伍': return 5;
    case U'六': case U'陆': case U'陸': return 6;
    case U'七': case U'柒': return 7;
    case U'八': case U'捌': return 8;
    case U'九': case U'玖': return 9;
    default: return -1;
  }
}

// Returns 0 for anything that is not a unit, so `unitValue(c) > 0` is the test for a unit.
int unitValue(char32_t c) {
  switch (c) {
    case U'十': case U'拾': return 10;
    case U'百': case U'佰': return 100;
    case U'千': case U'仟': return 1000;
    case U'万': case U'萬': return 10000;
    default: return 0;
  }
}

// Accepts digits and units alike. A run such as "一百零三" is taken whole and parseNumeral decides
// what it is worth.
bool isNumeralChar(char32_t c) { return digitValue(c) >= 0 || unitValue(c) > 0; }

// "十二" → 12, "一百零三" → 103, "一零三" → 103, "12" → 12. nullopt if it overflows.
std::optional<long> parseNumeral(std::u32string_view s) {
  // Without a unit the digits are read by position: "一零三" goes 1, 10, 103. The shown callers pass
  // only runs that isNumeralChar or isDigitChar accept, so here every character is a digit.
  bool hasUnit = false;
  for (char32_t c : s) hasUnit |= unitValue(c) > 0;
  if (!hasUnit) {
    long v = 0;
    for (char32_t c : s) {
      v = v * 10 + digitValue(c);
      if (v > 1'000'000'000) return std::nullopt;
    }
    return v;
  }
  // `number` holds the pending digits, `section` the value below 万, and `total` the 万 groups.
  // Trace of "三万五千": 三 sets number=3; 万 sets total=30000; 五 sets number=5; 千 sets section=5000;
  // the result is 35000.
  long total = 0, section = 0, number = 0;
  for (char32_t c : s) {
    const int d = digitValue(c);
    if (d >= 0) {
      number = number * 10 + d;  // "1百" style mixes stay sensible
      if (number > 1'000'000'000) return std::nullopt;
      continue;
    }
    const int u = unitValue(c);
    if (u == 10000) {
      total += (section + number) * 10000;
      section = number = 0;
    } else {
      // A bare unit counts as one of it, so "十二" gives 10 + 2 = 12. In "一百零三", 零 leaves number at
      // 0, and the final 三 is added at the end for 103.
      section += (number == 0 ? 1 : number) * u;
      number = 0;
    }
    // The checks here and on `number` stop at 1e9, so `long` never overflows even on a long run of
    // numerals.
    if (total > 1'000'000'000 || section > 1'000'000'000) return std::nullopt;
  }
  return total + section + number;
}

// Characters that may stand between a heading's number or keyword and its title. Opening brackets
// count, closing ones do not.
bool isSeparator(char32_t c) {
  if (isSpace(c)) return true;
  switch (c) {
    case U':': case U'：': case U'、': case U'.': case U'．': case U'-': case U'—': case U'·':
    case U'「': case U'【': case U'(': case U'（': case U'《': case U'_': case U'~': case U'～':
    case U',': case U'，':
      return true;
    default:
      return false;
  }
}

// 。 always marks a sentence. Only `strict` also counts commas, semicolons and the ellipsis.
bool hasSentencePunct(std::u32string_view s, bool strict) {
  for (char32_t c : s) {
    if (c == U'。') return true;
    if (strict && (c == U'，' || c == U'；' || c == U',' || c == U';' || c == U'…')) return true;
  }
  return false;
}

// Whether the text after "第N章" still reads like a heading and not like a sentence. After a
// separator a title may close with one full stop ("第九章 他来了。"); written on without one
// ("第三章再见，少年") it stays short, with at most one comma and no full stop.
bool headingRestOk(std::u32string_view rest) {
  // A bare "第三章" with nothing after it is a heading.
  if (rest.empty()) return true;
  // "第九章 他来了。" gives the rest " 他来了。". Its final 。 is dropped and no other 。 is left, so it
  // passes. "第九章 他来了。然后" still holds a 。 and fails.
  if (isSeparator(rest[0])) {
    if (rest.back() == U'。') rest.remove_suffix(1);
    return !hasSentencePunct(rest, false);
  }
  // Without a separator, the title is written straight on, so it is kept to 20 code points.
  // "第三章再见，少年" has 5 characters and one comma, so it passes.
  if (rest.size() > 20) return false;
  int commas = 0;
  for (char32_t c : rest) {
    if (c == U'，' || c == U',') ++commas;
    else if (c == U'。' || c == U'；' || c == U';' || c == U'…') return false;
  }
  return commas <= 1;
}

// Only `s` is lowered, and only the ASCII capitals, so `word` must be given in lower case.
bool startsWithAsciiNoCase(std::u32string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char32_t c = s[i];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

// Strips one pair of enclosing brackets: "【第一章】" → "第一章".
std::u32string stripBrackets(std::u32string s) {
  // Only the first pair whose opener starts `s` is tried, and an unclosed bracket leaves `s`
  // unchanged. Text after the close is appended without a space: "【第五章】决战" becomes "第五章决战", which
  // headingRestOk accepts as a short title written on.
  static const std::pair<char32_t, char32_t> pairs[] = {
      {U'【', U'】'}, {U'[', U']'}, {U'〔', U'〕'}, {U'［', U'］'}};
  for (auto [open, close] : pairs) {
    if (s.size() >= 2 && s.front() == open) {
      const auto end = s.find(close);
      if (end == std::u32string::npos) return s;
      std::u32string inner = s.substr(1, end - 1) + s.substr(end + 1);
      return utf8::trim(inner);
    }
  }
  return s;
}

// `number` is nullopt for headings without a parsed number: special words, Roman numerals, or a
// numeral that overflows.
struct Heading {
  std::u32string title;
  std::optional<long> number;
};

// "第" numeral unit rest, with one of the given units.
std::optional<Heading> matchNumbered(const std::u32string& line, std::u32string_view units) {
  // Spaces are allowed on both sides of the numeral, so "第 12 章" matches. The unit must be one
  // character from `units`.
  if (line.empty() || line[0] != U'第') return std::nullopt;
  std::size_t i = 1;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::size_t numStart = i;
  while (i < line.size() && isNumeralChar(line[i])) ++i;
  const std::size_t numEnd = i;
  if (numEnd == numStart) return std::nullopt;
  while (i < line.size() && isSpace(line[i])) ++i;
  if (i >= line.size() || units.find(line[i]) == std::u32string_view::npos) return std::nullopt;
  const std::u32string_view rest = std::u32string_view(line).substr(i + 1);
  if (!headingRestOk(rest)) return std::nullopt;
  // The title is the whole line, and the numeral is parsed separately, so a later check for gaps
  // or duplicates can compare numbers.
  return Heading{line, parseNumeral(std::u32string_view(line).substr(numStart, numEnd - numStart))};
}

// Declared ahead because matchChapter, defined first, calls it.
std::optional<Heading> matchChapterStripped(std::u32string line);

// The heading keeps the line as written ("【第五章】决战"); the brackets only help to read it.
std::optional<Heading> matchChapter(std::u32string line) {
  // Trimming comes first so that leading blanks do not hide a bracket from stripBrackets. The
  // returned title is the trimmed line with its brackets.
  line = utf8::trim(line);
  auto h = matchChapterStripped(stripBrackets(line));
  if (h) h->title = std::move(line);
  return h;
}

std::optional<Heading> matchChapterStripped(std::u32string line) {
  // The length limit applies after the brackets are stripped.
  if (line.empty() || line.size() > kMaxHeadingLength) return std::nullopt;
  if (auto h = matchNumbered(line, U"章回节節集话話")) return h;

  // 7 is the length of "chapter". Spaces may follow, then ASCII or full-width digits, or Roman
  // letters.
  if (startsWithAsciiNoCase(line, "chapter")) {
    std::size_t i = 7;
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t numStart = i;
    while (i < line.size() && isDigitChar(line[i])) ++i;
    // Any mix of these letters is accepted without checking that it is a valid Roman numeral. No
    // number is kept, so such chapters take no part in the sequence warnings.
    if (i == numStart) {  // Roman numerals: "Chapter XII"
      while (i < line.size() && std::u32string_view(U"IVXLCivxlc").find(line[i]) != std::u32string_view::npos) ++i;
      if (i == numStart) return std::nullopt;
      // The numeral must end the line or be followed by a separator, so "Chapter 12: Title"
      // matches and "Chapter 12a" does not.
      if (i < line.size() && !isSeparator(line[i])) return std::nullopt;
      return Heading{line, std::nullopt};
    }
    if (i < line.size() && !isSeparator(line[i])) return std::nullopt;
    return Heading{line, parseNumeral(std::u32string_view(line).substr(numStart, i - numStart))};
  }

  // The first word that prefixes the line decides the outcome, whether it matches or not. 序
  // therefore stands last, so that 序章, 序言 and 序幕 are tried before it.
  static const std::u32string_view specials[] = {U"完本感言", U"序章", U"序言", U"序幕", U"楔子", U"引子",
                                                 U"引言",     U"前言", U"尾声", U"终章", U"後記", U"后记",
                                                 U"番外",     U"序"};
  for (std::u32string_view w : specials) {
    if (line.compare(0, w.size(), w) != 0) continue;
    const std::u32string_view rest = std::u32string_view(line).substr(w.size());
    // A bare word, or the word followed by a separator and no full stop, is a heading: "楔子",
    // "后记：尾巴".
    if (rest.empty() || (isSeparator(rest[0]) && !hasSentencePunct(rest, false))) return Heading{line, std::nullopt};
    // "番外一 重逢", "番外篇", "终章大结局" read as headings; "尾声渐渐…" does not.
    if ((w == U"番外" || w == U"终章") && rest.size() <= 20 && !hasSentencePunct(rest, true))
      return Heading{line, std::nullopt};
    return std::nullopt;
  }
  return std::nullopt;
}

// When `chapter` is set, `title` is only the volume part of the line.
struct VolumeHeading {
  std::u32string title;
  std::optional<Heading> chapter;  // "第一卷 风起 第一章 少年" carries its first chapter
};

std::optional<VolumeHeading> matchVolumeStripped(std::u32string line);

// The whole line becomes the title only for a plain volume heading. When a chapter was split off,
// the title stays the volume part that the inner match returned.
std::optional<VolumeHeading> matchVolume(std::u32string line) {
  line = utf8::trim(line);
  auto v = matchVolumeStripped(stripBrackets(line));
  if (v && !v->chapter) v->title = std::move(line);
  return v;
}

std::optional<VolumeHeading> matchVolumeStripped(std::u32string line) {
  // The 20 extra code points make room for a line that carries a chapter too. A volume heading
  // alone must still fit within kMaxHeadingLength, as checked below.
  if (line.empty() || line.size() > kMaxHeadingLength + 20) return std::nullopt;

  // A chapter heading on the same line, after a blank: split it off first.
  for (std::size_t pos = 1; pos < line.size(); ++pos) {
    // Only a 第 that follows a blank can start the chapter. Position 0 is skipped, because a 第
    // there belongs to the volume heading itself.
    if (line[pos] != U'第' || !isSpace(line[pos - 1])) continue;
    // The part before the split must itself be a plain volume heading. It is shorter than the
    // line, so the recursion ends. The first split point that works is used.
    if (auto ch = matchChapter(line.substr(pos))) {
      auto head = utf8::trim(std::u32string_view(line).substr(0, pos));
      if (auto v = matchVolume(head); v && !v->chapter) return VolumeHeading{v->title, ch};
    }
  }
  if (line.size() > kMaxHeadingLength) return std::nullopt;

  // "第三卷", "第二部", with a title following under the same rules as chapters.
  if (matchNumbered(line, U"卷部")) return VolumeHeading{line, std::nullopt};
  // The "卷三" form: numerals must follow 卷 directly, with no blank between them.
  if (line[0] == U'卷') {
    std::size_t i = 1;
    while (i < line.size() && isNumeralChar(line[i])) ++i;
    if (i == 1) return std::nullopt;
    const std::u32string_view rest = std::u32string_view(line).substr(i);
    if (rest.empty() || (isSeparator(rest[0]) && !hasSentencePunct(rest, false)))
      return VolumeHeading{line, std::nullopt};
    return std::nullopt;
  }
  // Only digits are taken after "Volume", not Roman numerals as after "Chapter".
  if (startsWithAsciiNoCase(line, "volume")) {
    std::size_t i = 6;
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t numStart = i;
    while (i < line.size() && isDigitChar(line[i])) ++i;
    if (i == numStart || (i < line.size() && !isSeparator(line[i]))) return std::nullopt;
    return VolumeHeading{line, std::nullopt};
  }
  return std::nullopt;
}

// Drops any directory part and the last extension. The `dot > 0` test keeps a name like ".txt"
// whole. A name that is not valid UTF-8 gives an empty string, and the caller then falls back to
// "未命名作品".
std::string withoutExtension(std::string_view fileName) {
  const auto slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const auto dot = fileName.rfind('.');
  if (dot != std::string_view::npos && dot > 0) fileName = fileName.substr(0, dot);
  std::string s(fileName);
  if (!utf8::valid(s)) return {};
  return utf8::encode(utf8::trim(utf8::decode(s)));
}

// Removes a leading label such as "简介：" from a line; returns true when one was there.
bool stripLabel(std::u32string& line, std::initializer_list<std::u32string_view> labels) {
  // A label counts only when a colon, a blank or the end of the line follows it, so "简介文字" is not
  // a label. Callers list the longer labels first, as with "内容简介" before "简介". Every colon and
  // blank after the label is removed.
  for (auto label : labels) {
    if (line.compare(0, label.size(), label) != 0) continue;
    std::size_t i = label.size();
    if (i < line.size() && line[i] != U'：' && line[i] != U':' && !isSpace(line[i])) continue;
    while (i < line.size() && (line[i] == U'：' || line[i] == U':' || isSpace(line[i]))) ++i;
    line = line.substr(i);
    return true;
  }
  return false;
}

// Warnings beyond the first kMaxWarnings are only counted.
void warn(ImportResult& r, std::string text, std::size_t& unlisted) {
  // The cap applies only through this function. finish() appends its summary line directly.
  if (r.warnings.size() < kMaxWarnings) r.warnings.push_back(std::move(text));
  else ++unlisted;
}

}  // namespace

// The same rules the splitter applies to unmarked lines, over UTF-8 input.
bool isChapterHeading(std::string_view line) { return matchChapter(utf8::decode(line)).has_value(); }
bool isVolumeHeading(std::string_view line) { return matchVolume(utf8::decode(line)).has_value(); }

std::int64_t countWords(std::string_view utf8Text) { return ::mz::text::wordCount(utf8Text); }

std::size_t ImportResult::chapterCount() const {
  std::size_t n = 0;
  for (const auto& v : volumes) n += v.chapters.size();
  return n;
}

// This counts only volumes that finish() kept, which includes the empty ones of a marked file.
std::size_t ImportResult::volumeCount() const {
  return volumes.size();
}

std::int64_t ImportResult::totalWordCount() const {
  std::int64_t n = 0;
  for (const auto& v : volumes)
    for (const auto& c : v.chapters) n += c.wordCount;
  return n;
}

namespace {

constexpr std::u32string_view kVolumeMark = U"〖卷〗";
constexpr std::u32string_view kChapterMark = U"〖章〗";
// Counted in code points. A line this short with no punctuation is taken as a title by
// readPreface.
constexpr std::size_t kTitleLineMax = 30;  // a first line this short, without sentence marks, is a title
// A floor for the long-chapter warning, so that a book of very short chapters does not flag a
// chapter that is merely three times the median.
constexpr std::int64_t kLongChapterWords = 5000;

// A 分类 value must equal one of these names exactly to become the category. Any other value is
// listed among the skipped book facts.
const std::u32string_view kCategories[] = {U"玄幻脑洞", U"都市高武", U"历史古代", U"仙侠修真", U"科幻未来", U"悬疑灵异"};

// Any sentence mark or quotation mark means the line is not read as a title.
bool readsLikeTitle(std::u32string_view line) {
  if (line.empty() || line.size() > kTitleLineMax) return false;
  for (char32_t c : line)
    if (std::u32string_view(U"。，、；：！？…,.;:!?“”\"").find(c) != std::u32string_view::npos) return false;
  return true;
}

// The brackets are removed only when the first 》 is the last character, so "《甲》与《乙》" is kept as
// written.
std::u32string unwrapBookTitle(std::u32string line) {
  if (line.size() > 2 && line.front() == U'《' && line.back() == U'》' && line.find(U'》') == line.size() - 1)
    return utf8::trim(std::u32string_view(line).substr(1, line.size() - 2));
  return line;
}

// Lines are joined with '\n' and no trailing newline, as ImportedChapter.text expects.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// Reads lines one at a time into volumes and chapters; finish() decides what the text before
// the first chapter is and adds the warnings about the whole book.
class Splitter {
 public:
  Splitter(ImportTarget target, bool marked) : target_(target), marked_(marked) {}

  // Lines are trimmed first. Empty Chapter and Volume lines are kept, so a marked heading with an
  // empty title still opens its chapter or volume.
  void feed(std::u32string line, LineKind kind) {
    line = utf8::trim(line);
    if (line.empty() && kind != LineKind::Chapter && kind != LineKind::Volume) return;
    // Only kept lines count toward the limit. Empty text lines do not.
    if (++lines_ > kMaxImportParagraphs)
      throw ImportError("文件段落过多，单次导入不能超过 " + std::to_string(kMaxImportParagraphs) + " 段");
    switch (kind) {
      case LineKind::Title:
        // A Title line is used only once, and only before any volume, chapter or preface text.
        // After that it falls through and is read like any other line.
        if (!titleFound_ && vols_.empty() && preface_.empty()) {
          title_ = unwrapBookTitle(std::move(line));
          titleFound_ = true;
          return;
        }
        break;
      case LineKind::Volume:
        flushNotes();
        // In a marked file, a volume named "正文" goes back to the empty title of the chapters
        // outside any volume.
        vols_.push_back({marked_ && line == U"正文" ? std::u32string() : std::move(line), {}});
        // With no chapter open, the text that follows until the first chapter becomes a "卷首语"
        // chapter.
        inChapter_ = false;
        return;
      case LineKind::Chapter:
        flushNotes();
        // Marked headings carry no number, so the export's own titles never trigger the gap or
        // duplicate warnings.
        startChapter(Heading{line, marked_ ? std::nullopt : numberOf(line)});
        return;
      case LineKind::Footnote:
        // A footnote with no chapter open falls through and is read as ordinary text.
        if (inChapter_) {
          notes_.push_back(utf8::encode(line));
          return;
        }
        break;
      case LineKind::Intro:
        // Blurb lines are queued with the flag set, so readPreface takes them as the intro
        // whatever their words.
        if (vols_.empty()) {
          preface_.push_back({utf8::encode(line), true});
          return;
        }
        break;
      case LineKind::Text:
        break;
    }
    // The line is already trimmed, so a mark after leading blanks still counts. The rest of the
    // line is fed again as a heading of that kind.
    if (marked_) {  // our TXT export: the marks stand at the start of the heading lines
      if (line.compare(0, kVolumeMark.size(), kVolumeMark) == 0) return feed(line.substr(kVolumeMark.size()), LineKind::Volume);
      if (line.compare(0, kChapterMark.size(), kChapterMark) == 0) return feed(line.substr(kChapterMark.size()), LineKind::Chapter);
    } else if (auto v = matchVolume(line)) {
      flushNotes();
      vols_.push_back({std::move(v->title), {}});
      inChapter_ = false;
      if (v->chapter) startChapter(std::move(*v->chapter));
      return;
    } else if (auto h = matchChapter(line)) {
      flushNotes();
      startChapter(std::move(*h));
      return;
    }
    if (inChapter_) {
      vols_.back().chapters.back().lines.push_back(utf8::encode(line));
    } else if (!vols_.empty()) {
      // Text between a volume heading and its first chapter: keep it as a chapter of its own.
      warn("分卷“" + utf8::encode(vols_.back().title) + "”开头的文字未归入章节，已作为“卷首语”导入");
      // The new chapter sets inChapter_, so the following lines join it, and each volume gets at
      // most one such warning.
      startChapter(Heading{U"卷首语", std::nullopt});
      vols_.back().chapters.back().lines.push_back(utf8::encode(line));
    } else {
      // Text before any heading is held until finish(), which decides whether it is the title,
      // book facts, intro or a chapter.
      preface_.push_back({utf8::encode(line), false});
    }
  }

  ImportResult finish(std::string_view fallbackTitle) {
    // This flushes the last chapter's notes. The preface must be read before the chapters are
    // checked, because its remaining text can become the only chapter.
    flushNotes();
    readPreface(fallbackTitle);

    if (vols_.empty()) {
      // Preface lines used as title or labels do not count as text. A file holding only a title
      // and labels is refused.
      if (introLines_.empty()) throw ImportError("文件中没有可导入的正文");
      warn("未识别到章节标题，全文已作为一章导入");
      // With no headings at all, the remaining text becomes one chapter, "正文", in the untitled
      // volume.
      vols_.push_back({{}, {Chap{U"正文", std::nullopt, std::move(introLines_)}}});
    } else if (!introLines_.empty()) {
      placeIntro();
    }

    std::vector<std::int64_t> words;
    std::optional<long> lastNumber;
    std::u32string lastTitle;
    for (auto& v : vols_) {
      // Empty volumes are dropped from unmarked input only. In a marked file they are part of the
      // book.
      if (v.chapters.empty() && !marked_) {
        warn("分卷“" + utf8::encode(v.title) + "”下没有章节，已跳过");
        continue;
      }
      ImportedVolume out;
      out.title = utf8::encode(v.title);
      // `seen` is reset for each volume, so numbering that restarts in a new volume is not a
      // duplicate. `lastNumber` carries across volumes.
      std::map<long, std::string> seen;
      for (auto& c : v.chapters) {
        ImportedChapter ch;
        ch.title = utf8::encode(c.title);
        ch.text = joinLines(c.lines);
        ch.wordCount = countWords(ch.text);
        if (c.lines.empty()) warn("章节“" + ch.title + "”没有正文");
        if (c.number) {
          auto [it, inserted] = seen.emplace(*c.number, ch.title);
          if (!inserted) warn("章节序号重复：“" + ch.title + "”与“" + it->second + "”");
          // A gap is a jump of more than one. After 第1章, a 第3章 warns. A restart at 1 or a step
          // back does not warn.
          if (lastNumber && *c.number > *lastNumber + 1 && *c.number != 1)
            warn("章节序号不连续：“" + utf8::encode(lastTitle) + "”之后是“" + ch.title + "”，中间的章节标题可能未被识别");
          lastNumber = c.number;
          lastTitle = c.title;
        }
        words.push_back(ch.wordCount);
        out.chapters.push_back(std::move(ch));
      }
      r_.volumes.push_back(std::move(out));
    }
    // Our own exports are not checked for long chapters.
    if (!marked_) warnLongChapters(words);
    if (unlisted_) r_.warnings.push_back("另有 " + std::to_string(unlisted_) + " 条提示未列出");
    // `r_` is moved out, so each Splitter yields its result once.
    return std::move(r_);
  }

 private:
  struct Chap {
    std::u32string title;
    std::optional<long> number;
    std::vector<std::string> lines;
  };
  struct Vol {
    std::u32string title;
    std::vector<Chap> chapters;
  };

  // A structured heading gets a number only when its text also matches the numbered chapter forms.
  static std::optional<long> numberOf(const std::u32string& line) {
    if (auto h = matchChapter(line)) return h->number;
    return std::nullopt;
  }

  void warn(std::string text) { mz::importexport::warn(r_, std::move(text), unlisted_); }

  // The limit is checked before anything is added. A chapter found before any volume opens the
  // untitled volume.
  void startChapter(Heading h) {
    if (++chapters_ > kMaxImportChapters)
      throw ImportError("章节过多，单次导入不能超过 " + std::to_string(kMaxImportChapters) + " 章");
    if (vols_.empty()) vols_.push_back({});
    vols_.back().chapters.push_back({std::move(h.title), h.number, {}});
    inChapter_ = true;
  }

  // Footnotes close the chapter they belong to.
  void flushNotes() {
    // Notes are queued only while a chapter is open, so a chapter exists here. Text added after a
    // note still lands before it, since the notes wait until the next heading or finish().
    if (notes_.empty()) return;
    auto& lines = vols_.back().chapters.back().lines;
    for (auto& n : notes_) lines.push_back(std::move(n));
    notes_.clear();
  }

  // The lines before the first heading: title, book facts and blurb.
  void readPreface(std::string_view fallbackTitle) {
    bool labelledIntro = false;
    std::vector<std::string> skipped;
    // Rules are tried in order for each line: blurb mark, a first line in 《》, a 书名 label, book
    // facts, a title-like first line, an intro label, and otherwise intro text.
    for (std::size_t i = 0; i < preface_.size(); ++i) {
      std::u32string line = utf8::decode(preface_[i].first);
      if (preface_[i].second) {  // marked as the blurb
        labelledIntro = true;
        introLines_.push_back(std::move(preface_[i].first));
        continue;
      }
      if (i == 0 && !titleFound_ && line.size() > 2 && line.front() == U'《' && line.back() == U'》' &&
          line.find(U'》') == line.size() - 1) {
        title_ = unwrapBookTitle(line);
        titleFound_ = true;
        continue;
      }
      // A 书名 label counts anywhere before the intro has begun, not only on the first line.
      if (!titleFound_ && introLines_.empty() && stripLabel(line, {U"书名", U"書名"})) {
        title_ = utf8::trim(line);
        titleFound_ = true;
        continue;
      }
      // Book facts are read only until the blurb begins. After that, such lines are kept as intro
      // text.
      if (introLines_.empty() && !labelledIntro) {
        std::u32string value = line;
        if (stripLabel(value, {U"分类", U"類別", U"类别"})) {
          value = utf8::trim(value);
          const bool known = std::find(std::begin(kCategories), std::end(kCategories), value) != std::end(kCategories);
          // The category is set only for a new book, only once, and only to a known name. Any
          // other case goes to the skipped list.
          if (known && target_ == ImportTarget::Book && r_.category.empty()) r_.category = utf8::encode(value);
          else skipped.push_back(preface_[i].first);
          continue;
        }
        if (stripLabel(value, {U"作者", U"标签", U"標籤"})) {
          skipped.push_back(preface_[i].first);
          continue;
        }
        if (line == U"正文") continue;
        // A short first line without sentence marks, before more text or the chapters: the title.
        if (i == 0 && !titleFound_ && target_ == ImportTarget::Book && readsLikeTitle(line) &&
            (preface_.size() > 1 || !vols_.empty())) {
          title_ = line;
          titleFound_ = true;
          continue;
        }
      }
      // A label line with nothing after it is dropped, but it still marks the intro as labelled,
      // so placeIntro raises no warning.
      if (stripLabel(line, {U"内容简介", U"作品简介", U"简介", U"簡介"})) {
        labelledIntro = true;
        line = utf8::trim(line);
        if (line.empty()) continue;
      }
      // A "正文" line that closes the preface is only the label of the text that follows, not intro.
      if (line == U"正文" && i + 1 == preface_.size()) continue;
      introLines_.push_back(utf8::encode(line));
    }
    // Kept for placeIntro, which runs after this returns.
    labelledIntro_ = labelledIntro;
    // Our own export writes the author's name for readers; it is the author's own account.
    if (!skipped.empty() && !marked_) {
      std::string list;
      for (const auto& s : skipped) list += (list.empty() ? "" : "；") + s;
      warn("书名之后的作品信息未导入：" + list);
    }

    // The title is still filled in below. The warning only tells the author that it is not applied
    // to the book.
    if (target_ == ImportTarget::Chapters && titleFound_) {
      warn("文件中的书名“" + utf8::encode(title_) + "”未导入：导入章节不改动书名");
    }
    r_.title = utf8::encode(title_);
    // Fallback order: a title found in the text, the file name without its extension, then
    // "未命名作品".
    if (r_.title.empty()) r_.title = withoutExtension(fallbackTitle);
    if (r_.title.empty()) r_.title = "未命名作品";
  }

  // The blurb fits the intro of a new book; anything else becomes the first chapter.
  void placeIntro() {
    std::string intro = joinLines(introLines_);
    // The limit counts code points, while the warnings report countWords. A 300-character blurb
    // becomes the intro; a 600-character one becomes a "前言" chapter.
    const std::size_t chars = utf8::decode(intro).size();
    const auto words = countWords(intro);
    if (target_ == ImportTarget::Book && chars <= kMaxIntroChars) {
      r_.intro = std::move(intro);
      if (!labelledIntro_) warn("第一章之前有 " + std::to_string(words) + " 字未归入章节，已作为作品简介");
      return;
    }
    if (target_ == ImportTarget::Book)
      warn("第一章之前有 " + std::to_string(words) + " 字，超过简介 " + std::to_string(kMaxIntroChars) +
           " 字的上限，已作为章节“前言”导入");
    else
      warn("第一章之前有 " + std::to_string(words) + " 字未归入章节，已作为章节“前言”导入");
    Chap preface{U"前言", std::nullopt, std::move(introLines_)};
    // "前言" must come first. It joins a leading untitled volume, or a new untitled volume is put in
    // front of a titled one.
    if (vols_.front().title.empty()) {
      vols_.front().chapters.insert(vols_.front().chapters.begin(), std::move(preface));
    } else {
      vols_.insert(vols_.begin(), Vol{{}, {}});
      vols_.front().chapters.push_back(std::move(preface));
    }
  }

  // A chapter several times the usual length often holds chapters whose headings were missed.
  void warnLongChapters(const std::vector<std::int64_t>& words) {
    // With fewer than three chapters there is no useful median.
    if (words.size() < 3) return;
    std::vector<std::int64_t> sorted = words;
    // nth_element on a copy gives the middle value, the upper one for an even count. For {1000,
    // 1200, 9000} the median is 1200, and 9000 is over both 5000 and 3600, so that chapter is
    // warned about.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const std::int64_t median = sorted[sorted.size() / 2];
    for (const auto& v : r_.volumes)
      for (const auto& c : v.chapters)
        if (c.wordCount >= kLongChapterWords && c.wordCount > 3 * median)
          warn("章节“" + c.title + "”有 " + std::to_string(c.wordCount) + " 字，是一般章节（约 " +
               std::to_string(median) + " 字）的数倍，其中可能有章节标题未被识别");
  }

  ImportTarget target_;
  bool marked_;
  ImportResult r_;
  std::size_t unlisted_ = 0;
  std::vector<Vol> vols_;
  // Intro lines are queued with the flag set, so readPreface takes them as the blurb.
  std::vector<std::pair<std::string, bool>> preface_;  // line, known to be the blurb
  std::vector<std::string> notes_;
  std::vector<std::string> introLines_;
  std::u32string title_;
  // `inChapter_` is true from startChapter until the next volume heading.
  bool titleFound_ = false, labelledIntro_ = false, inChapter_ = false;
  // Counters for the kMaxImportChapters and kMaxImportParagraphs limits.
  std::size_t chapters_ = 0, lines_ = 0;
};

}  // namespace

ImportResult splitText(std::string_view utf8Text, std::string_view fallbackTitle, ImportTarget target) {
  // The limit is checked on the UTF-8 bytes before any decoding.
  if (utf8Text.size() > kMaxImportTextBytes)
    throw ImportError("文件文字过多，单次导入不能超过 " + std::to_string(kMaxImportTextBytes >> 20) + "MB 文字");
  // Our own TXT export marks every heading; such a file is read by its marks alone.
  const std::string volumeMark = utf8::encode(kVolumeMark), chapterMark = utf8::encode(kChapterMark);
  bool marked = false;
  // One mark at the start of any line, after only blanks or a BOM, makes the whole file marked. A
  // mark inside a sentence does not.
  for (const auto& mark : {volumeMark, chapterMark}) {
    for (std::size_t at = utf8Text.find(mark); at != std::string_view::npos && !marked; at = utf8Text.find(mark, at + 1)) {
      // Searching from `at - 1` finds the break before the mark. A mark at offset 0 or on the
      // first line starts at 0.
      std::size_t lineStart = utf8Text.find_last_of("\r\n", at == 0 ? 0 : at - 1);
      lineStart = (at == 0 || lineStart == std::string_view::npos) ? 0 : lineStart + 1;
      std::u32string before = utf8::trim(utf8::decode(utf8Text.substr(lineStart, at - lineStart)));
      marked = before.empty() || before == U"\uFEFF";
    }
  }
  // Lines are decoded one at a time and kept as UTF-8: the whole text is never held as wide
  // characters.
  Splitter splitter(target, marked);
  std::size_t pos = 0;
  // `<=` feeds a last line even when it is empty, and also for empty input. feed() drops empty
  // lines, so the result is the same.
  while (pos <= utf8Text.size()) {
    std::size_t end = utf8Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = utf8Text.size();
    std::u32string line = utf8::decode(utf8Text.substr(pos, end - pos));
    // CR LF counts as one break, and a lone CR or LF is also a break.
    if (end < utf8Text.size() && utf8Text[end] == '\r' && end + 1 < utf8Text.size() && utf8Text[end + 1] == '\n') ++end;
    pos = end + 1;
    // A BOM is removed only at the start of a line, where an editor puts it.
    if (!line.empty() && line.front() == U'\uFEFF') line.erase(0, 1);
    splitter.feed(std::move(line), LineKind::Text);
  }
  ImportResult r = splitter.finish(fallbackTitle);
  r.encoding = "UTF-8";
  return r;
}

// The text limit is summed over the line texts. The encoding is left empty for the caller to set.
ImportResult splitLines(const std::vector<SourceLine>& lines, std::string_view fallbackTitle, ImportTarget target,
                        bool marked) {
  Splitter splitter(target, marked);
  std::size_t bytes = 0;
  for (const auto& l : lines) {
    bytes += l.text.size();
    if (bytes > kMaxImportTextBytes)
      throw ImportError("文件文字过多，单次导入不能超过 " + std::to_string(kMaxImportTextBytes >> 20) + "MB 文字");
    splitter.feed(utf8::decode(l.text), l.kind);
  }
  return splitter.finish(fallbackTitle);
}

std::vector<SourceLine> linesFromParagraphs(std::vector<StyledParagraph> paragraphs) {
  // Which heading levels are in use, and whether the top one reads as chapters.
  std::map<int, bool> levels;  // level → some heading of it reads as a chapter
  for (const auto& p : paragraphs) {
    // The document title and empty headings do not decide which levels hold volumes and chapters.
    if (p.headingLevel <= 0 || p.title) continue;
    std::u32string t = utf8::trim(utf8::decode(p.text));
    if (t.empty()) continue;
    // The map is ordered by level, so begin() is the top level in use.
    levels[p.headingLevel] |= matchChapter(t).has_value();
  }
  int volumeLevel = 0, chapterLevel = 0;
  if (!levels.empty()) {
    auto top = levels.begin();
    // Levels {1:false, 2:true, 3:false} give volumes at 1, chapters at 2, and text at 3. Levels
    // {1:true, 2:false} give chapters at 1 and text at 2.
    if (levels.size() >= 2 && !top->second) {
      volumeLevel = top->first;
      chapterLevel = std::next(top)->first;
    } else {
      chapterLevel = top->first;
    }
  }
  std::vector<SourceLine> out;
  for (auto& p : paragraphs) {
    std::u32string t = utf8::decode(p.text);
    // Headings at other levels, and empty headings, are read as text below.
    const bool heading = p.title || (p.headingLevel > 0 && (p.headingLevel == volumeLevel || p.headingLevel == chapterLevel));
    if (heading && !utf8::trim(t).empty()) {
      // Breaks inside a heading become blanks, so the heading stays a single line.
      for (char32_t& c : t)
        if (c == U'\n' || c == U'\t') c = U' ';
      const LineKind kind = p.title ? LineKind::Title
                            : p.headingLevel == volumeLevel && !matchChapter(utf8::trim(t)) ? LineKind::Volume
                                                                                             : LineKind::Chapter;
      out.push_back({utf8::encode(t), kind});
    } else {
      // Body text is cut at each '\n' into Text lines. An empty paragraph still yields one empty
      // line, which feed() drops.
      std::size_t pos = 0;
      while (pos <= p.text.size()) {
        std::size_t end = p.text.find('\n', pos);
        if (end == std::string::npos) end = p.text.size();
        out.push_back({p.text.substr(pos, end - pos), LineKind::Text});
        pos = end + 1;
      }
    }
    // Notes follow the paragraph that refers to them. The splitter later moves them to the end of
    // the chapter.
    for (auto& n : p.notes) out.push_back({std::move(n), LineKind::Footnote});
  }
  return out;
}

}  // namespace mz::importexport
