// Splitting plain text into volumes and chapters, and the heading rules behind it.
#include <map>
#include <optional>

#include "importexport/importexport.hpp"
#include "importexport/utf8.hpp"

namespace mz::importexport {

namespace {

using utf8::isSpace;

constexpr std::size_t kMaxHeadingLength = 40;  // code points; longer lines are prose
constexpr std::size_t kMaxWarnings = 50;

bool isDigitChar(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }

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

int unitValue(char32_t c) {
  switch (c) {
    case U'十': case U'拾': return 10;
    case U'百': case U'佰': return 100;
    case U'千': case U'仟': return 1000;
    case U'万': case U'萬': return 10000;
    default: return 0;
  }
}

bool isNumeralChar(char32_t c) { return digitValue(c) >= 0 || unitValue(c) > 0; }

// "十二" → 12, "一百零三" → 103, "一零三" → 103, "12" → 12. nullopt if it overflows.
std::optional<long> parseNumeral(std::u32string_view s) {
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
      section += (number == 0 ? 1 : number) * u;
      number = 0;
    }
    if (total > 1'000'000'000 || section > 1'000'000'000) return std::nullopt;
  }
  return total + section + number;
}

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

bool hasSentencePunct(std::u32string_view s, bool strict) {
  for (char32_t c : s) {
    if (c == U'。') return true;
    if (strict && (c == U'，' || c == U'；' || c == U',' || c == U';' || c == U'…')) return true;
  }
  return false;
}

// Whether the text after "第N章" still reads like a heading and not like a sentence.
bool headingRestOk(std::u32string_view rest) {
  if (rest.empty()) return true;
  if (isSeparator(rest[0])) return !hasSentencePunct(rest, false);
  return rest.size() <= 20 && !hasSentencePunct(rest, true);
}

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

struct Heading {
  std::u32string title;
  std::optional<long> number;
};

// "第" numeral unit rest, with one of the given units.
std::optional<Heading> matchNumbered(const std::u32string& line, std::u32string_view units) {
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
  return Heading{line, parseNumeral(std::u32string_view(line).substr(numStart, numEnd - numStart))};
}

std::optional<Heading> matchChapter(std::u32string line) {
  line = stripBrackets(utf8::trim(line));
  if (line.empty() || line.size() > kMaxHeadingLength) return std::nullopt;
  if (auto h = matchNumbered(line, U"章回节節集话話")) return h;

  if (startsWithAsciiNoCase(line, "chapter")) {
    std::size_t i = 7;
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t numStart = i;
    while (i < line.size() && isDigitChar(line[i])) ++i;
    if (i == numStart) {  // Roman numerals: "Chapter XII"
      while (i < line.size() && std::u32string_view(U"IVXLCivxlc").find(line[i]) != std::u32string_view::npos) ++i;
      if (i == numStart) return std::nullopt;
      if (i < line.size() && !isSeparator(line[i])) return std::nullopt;
      return Heading{line, std::nullopt};
    }
    if (i < line.size() && !isSeparator(line[i])) return std::nullopt;
    return Heading{line, parseNumeral(std::u32string_view(line).substr(numStart, i - numStart))};
  }

  static const std::u32string_view specials[] = {U"完本感言", U"序章", U"序言", U"序幕", U"楔子", U"引子",
                                                 U"引言",     U"前言", U"尾声", U"终章", U"後記", U"后记",
                                                 U"番外",     U"序"};
  for (std::u32string_view w : specials) {
    if (line.compare(0, w.size(), w) != 0) continue;
    const std::u32string_view rest = std::u32string_view(line).substr(w.size());
    if (rest.empty() || (isSeparator(rest[0]) && !hasSentencePunct(rest, false))) return Heading{line, std::nullopt};
    // "番外一 重逢", "番外篇", "终章大结局" read as headings; "尾声渐渐…" does not.
    if ((w == U"番外" || w == U"终章") && rest.size() <= 20 && !hasSentencePunct(rest, true))
      return Heading{line, std::nullopt};
    return std::nullopt;
  }
  return std::nullopt;
}

struct VolumeHeading {
  std::u32string title;
  std::optional<Heading> chapter;  // "第一卷 风起 第一章 少年" carries its first chapter
};

std::optional<VolumeHeading> matchVolume(std::u32string line) {
  line = stripBrackets(utf8::trim(line));
  if (line.empty() || line.size() > kMaxHeadingLength + 20) return std::nullopt;

  // A chapter heading on the same line, after a blank: split it off first.
  for (std::size_t pos = 1; pos < line.size(); ++pos) {
    if (line[pos] != U'第' || !isSpace(line[pos - 1])) continue;
    if (auto ch = matchChapter(line.substr(pos))) {
      auto head = utf8::trim(std::u32string_view(line).substr(0, pos));
      if (auto v = matchVolume(head); v && !v->chapter) return VolumeHeading{v->title, ch};
    }
  }
  if (line.size() > kMaxHeadingLength) return std::nullopt;

  if (matchNumbered(line, U"卷部")) return VolumeHeading{line, std::nullopt};
  if (line[0] == U'卷') {
    std::size_t i = 1;
    while (i < line.size() && isNumeralChar(line[i])) ++i;
    if (i == 1) return std::nullopt;
    const std::u32string_view rest = std::u32string_view(line).substr(i);
    if (rest.empty() || (isSeparator(rest[0]) && !hasSentencePunct(rest, false)))
      return VolumeHeading{line, std::nullopt};
    return std::nullopt;
  }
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
  if (r.warnings.size() < kMaxWarnings) r.warnings.push_back(std::move(text));
  else ++unlisted;
}

}  // namespace

bool isChapterHeading(std::string_view line) { return matchChapter(utf8::decode(line)).has_value(); }
bool isVolumeHeading(std::string_view line) { return matchVolume(utf8::decode(line)).has_value(); }

std::int64_t countWords(std::string_view utf8Text) { return ::mz::text::wordCount(utf8Text); }

std::size_t ImportResult::chapterCount() const {
  std::size_t n = 0;
  for (const auto& v : volumes) n += v.chapters.size();
  return n;
}

std::size_t ImportResult::volumeCount() const {
  std::size_t n = 0;
  for (const auto& v : volumes) n += v.title.empty() ? 0 : 1;
  return n;
}

std::int64_t ImportResult::totalWordCount() const {
  std::int64_t n = 0;
  for (const auto& v : volumes)
    for (const auto& c : v.chapters) n += c.wordCount;
  return n;
}

ImportResult splitText(std::string_view utf8Text, std::string_view fallbackTitle) {
  ImportResult r;
  r.encoding = "UTF-8";
  std::size_t unlisted = 0;
  auto warn = [&](std::string text) { mz::importexport::warn(r, std::move(text), unlisted); };
  if (utf8Text.size() > kMaxImportTextBytes)
    throw ImportError("文件文字过多，单次导入不能超过 " + std::to_string(kMaxImportTextBytes >> 20) + "MB 文字");

  // Lines are decoded one at a time and kept as UTF-8: the whole text is never held as wide
  // characters.
  struct Chap {
    std::u32string title;
    std::optional<long> number;
    std::vector<std::string> lines;
  };
  struct Vol {
    std::u32string title;
    std::vector<Chap> chapters;
  };
  std::vector<Vol> vols;
  std::vector<std::string> preface;
  bool inChapter = false;
  std::size_t chapters = 0, lines = 0;

  auto startChapter = [&](Heading h) {
    if (++chapters > kMaxImportChapters)
      throw ImportError("章节过多，单次导入不能超过 " + std::to_string(kMaxImportChapters) + " 章");
    if (vols.empty()) vols.push_back({});
    vols.back().chapters.push_back({std::move(h.title), h.number, {}});
    inChapter = true;
  };

  std::size_t pos = 0;
  while (pos <= utf8Text.size()) {
    std::size_t end = utf8Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = utf8Text.size();
    std::u32string line = utf8::trim(utf8::decode(utf8Text.substr(pos, end - pos)));
    if (end < utf8Text.size() && utf8Text[end] == '\r' && end + 1 < utf8Text.size() && utf8Text[end + 1] == '\n') ++end;
    pos = end + 1;
    if (line.empty()) continue;
    if (++lines > kMaxImportParagraphs)
      throw ImportError("文件段落过多，单次导入不能超过 " + std::to_string(kMaxImportParagraphs) + " 段");

    if (auto v = matchVolume(line)) {
      vols.push_back({std::move(v->title), {}});
      inChapter = false;
      if (v->chapter) startChapter(std::move(*v->chapter));
    } else if (auto h = matchChapter(line)) {
      startChapter(std::move(*h));
    } else if (inChapter) {
      vols.back().chapters.back().lines.push_back(utf8::encode(line));
    } else if (!vols.empty()) {
      // Text between a volume heading and its first chapter: keep it as a chapter of its own.
      warn("分卷“" + utf8::encode(vols.back().title) + "”开头的文字未归入章节，已作为“卷首语”导入");
      startChapter(Heading{U"卷首语", std::nullopt});
      vols.back().chapters.back().lines.push_back(utf8::encode(line));
    } else {
      preface.push_back(utf8::encode(line));
    }
  }

  // The lines before the first heading: title, author and blurb of the book.
  std::u32string title;
  std::vector<std::string> introLines;
  bool labelledIntro = false;
  for (std::size_t i = 0; i < preface.size(); ++i) {
    std::u32string line = utf8::decode(preface[i]);
    if (i == 0 && line.size() > 2 && line.front() == U'《' && line.back() == U'》' &&
        line.find(U'》') == line.size() - 1) {
      title = utf8::trim(std::u32string_view(line).substr(1, line.size() - 2));
      continue;
    }
    if (title.empty() && introLines.empty() && stripLabel(line, {U"书名", U"書名"})) {
      title = utf8::trim(line);
      continue;
    }
    if (introLines.empty() && !labelledIntro) {
      if (stripLabel(line, {U"作者", U"分类", U"類別", U"类别", U"标签"})) continue;
      if (line == U"正文") continue;
    }
    if (stripLabel(line, {U"内容简介", U"作品简介", U"简介", U"簡介"})) {
      labelledIntro = true;
      line = utf8::trim(line);
      if (line.empty()) continue;
    }
    if (line == U"正文" && i + 1 == preface.size()) continue;
    introLines.push_back(utf8::encode(line));
  }

  r.title = utf8::encode(title);
  if (r.title.empty()) r.title = withoutExtension(fallbackTitle);
  if (r.title.empty()) r.title = "未命名作品";

  std::string intro;
  for (const auto& l : introLines) {
    if (!intro.empty()) intro += '\n';
    intro += l;
  }

  if (vols.empty()) {
    if (introLines.empty()) throw ImportError("文件中没有可导入的正文");
    warn("未识别到章节标题，全文已作为一章导入");
    vols.push_back({{}, {Chap{U"正文", std::nullopt, std::move(introLines)}}});
  } else {
    r.intro = std::move(intro);
    if (!r.intro.empty() && !labelledIntro) {
      warn("第一章之前有 " + std::to_string(countWords(r.intro)) + " 字未归入章节，已作为作品简介");
    }
  }

  for (auto& v : vols) {
    if (v.chapters.empty()) {
      warn("分卷“" + utf8::encode(v.title) + "”下没有章节，已跳过");
      continue;
    }
    ImportedVolume out;
    out.title = utf8::encode(v.title);
    std::map<long, std::string> seen;
    for (auto& c : v.chapters) {
      ImportedChapter ch;
      ch.title = utf8::encode(c.title);
      for (const auto& l : c.lines) {
        if (!ch.text.empty()) ch.text += '\n';
        ch.text += l;
      }
      ch.wordCount = countWords(ch.text);
      if (c.lines.empty()) warn("章节“" + ch.title + "”没有正文");
      if (c.number) {
        auto [it, inserted] = seen.emplace(*c.number, ch.title);
        if (!inserted) warn("章节序号重复：“" + ch.title + "”与“" + it->second + "”");
      }
      out.chapters.push_back(std::move(ch));
    }
    r.volumes.push_back(std::move(out));
  }
  if (unlisted) r.warnings.push_back("另有 " + std::to_string(unlisted) + " 条提示未列出");
  return r;
}

}  // namespace mz::importexport
