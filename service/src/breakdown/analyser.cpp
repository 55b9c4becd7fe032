// The built-in analyser of a chapter and the check of an AI service's analysis.
#include <algorithm>
#include <map>
#include <stdexcept>

#include <mz/text.hpp>

#include "ai/scenes.hpp"
#include "breakdown/breakdown.hpp"

namespace mz::svc::breakdown {

namespace {

using mz::text::decode;
using mz::text::encode;
using mz::text::isSpace;

// kMaxInsights caps the offline outline at six points, kParagraphsPerInsight aims at about six
// paragraphs per point, and kMaxReplyInsights is the most outline points a model reply may carry
// before it is refused.
constexpr std::size_t kMaxInsights = 6;
constexpr std::size_t kParagraphsPerInsight = 6;
constexpr std::size_t kMaxReplyInsights = 30;

// Both full-width and half-width marks count; closer takes closing quote marks, and clauseEnd adds
// commas, semicolons and colons to the sentence ends.
bool sentenceEnd(char32_t c) { return c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?' || c == U'…'; }
bool closer(char32_t c) { return c == U'”' || c == U'」' || c == U'’' || c == U'』' || c == U'"'; }
bool clauseEnd(char32_t c) { return sentenceEnd(c) || c == U'，' || c == U'；' || c == U'：' || c == U','; }

// Each sentence keeps its end mark plus any run of further end marks or closing quotes, so
// "走吧！”好。" splits into "走吧！”" and "好。". Text after the last end mark becomes a final sentence, so
// a non-empty paragraph always yields at least one.
std::vector<std::u32string> sentencesOf(const std::u32string& p) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (std::size_t i = 0; i < p.size(); ++i) {
    cur += p[i];
    if (sentenceEnd(p[i])) {
      while (i + 1 < p.size() && (sentenceEnd(p[i + 1]) || closer(p[i + 1]))) cur += p[++i];
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The result can be two code points longer than max, because the ellipsis is appended after
// cutting.
std::u32string cut(const std::u32string& s, std::size_t max) {
  if (s.size() <= max) return s;
  return s.substr(0, max) + U"……";
}

// The first clause of a sentence, without its leading quote mark: the heading of an insight.
std::u32string headline(const std::u32string& s) {
  // Skips leading quote marks and spaces, then stops at the first clause mark or closing quote; a
  // heading over 16 code points is cut to 16 plus "…". It is empty when the sentence starts with a
  // clause mark.
  std::size_t b = 0;
  while (b < s.size() && (closer(s[b]) || s[b] == U'“' || s[b] == U'「' || isSpace(s[b]))) ++b;
  std::size_t e = b;
  while (e < s.size() && !clauseEnd(s[e]) && !closer(s[e])) ++e;
  auto h = s.substr(b, e - b);
  if (h.size() > 16) h = h.substr(0, 16) + U"…";
  return h;
}

// A tag with its tone and the words whose occurrences count towards it.
struct Cue {
  const char* tag;
  const char* tone;
  std::vector<std::u32string> words;
};

// The order of this list settles ties in tagsOf, because that sort is stable.
const std::vector<Cue>& cues() {
  static const std::vector<Cue> kCues = {
      {"冲突", "danger", {U"杀", U"战", U"打", U"怒", U"血", U"剑", U"刀", U"敌", U"斗", U"拳", U"逼"}},
      {"悬念", "warning", {U"？", U"?", U"秘密", U"竟", U"忽然", U"突然", U"谜", U"为何", U"不知"}},
      {"爽点", "success", {U"笑", U"胜", U"突破", U"赢", U"喜", U"得意", U"震惊", U"成功", U"惊叹"}},
      {"情感", "info", {U"泪", U"心", U"情", U"思念", U"温", U"哭", U"想起", U"母亲", U"父亲"}},
      {"对话", "primary", {U"“", U"「", U"道：", U"说："}},
  };
  return kCues;
}

std::size_t occurrences(const std::u32string& text, const std::u32string& word) {
  std::size_t n = 0;
  // The search resumes after each match, so occurrences never overlap.
  for (auto p = text.find(word); p != std::u32string::npos; p = text.find(word, p + word.size())) ++n;
  return n;
}

// Each cue scores the total occurrences of all its words; the two highest are kept, and equal
// scores keep list order, so three conflict hits and three dialogue hits give 冲突 then 对话. Text
// with no hits gets the single fallback tag 铺垫.
std::vector<Tag> tagsOf(const std::u32string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // (count, cue index)
  const auto& all = cues();
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::size_t n = 0;
    for (const auto& w : all[i].words) n += occurrences(text, w);
    if (n) scored.push_back({n, i});
  }
  std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<Tag> out;
  for (std::size_t k = 0; k < scored.size() && out.size() < 2; ++k)
    out.push_back({all[scored[k].second].tag, all[scored[k].second].tone});
  if (out.empty()) out.push_back({"铺垫", "primary"});
  return out;
}

// The sentence follows the first tag, which tagsOf always supplies, and names the first detected
// name or a generic word; any other tag gets the scene-setting sentence.
std::string comment(const std::vector<Tag>& tags, const std::vector<std::string>& names) {
  const std::string who = names.empty() ? std::string("人物") : names.front();
  const std::string& t = tags.front().text;
  if (t == "冲突") return "此段以正面冲突推进，" + who + "被逼到台前，矛盾随之升级。";
  if (t == "悬念") return "此段埋下疑问，信息只给一半，吊住读者往下读。";
  if (t == "爽点") return "此段兑现期待，" + who + "的处境明显翻转，是本章的爽点。";
  if (t == "情感") return "此段放慢节奏，写" + who + "的心绪，为后文蓄力。";
  if (t == "对话") return "此段以对话推动，" + who + "的立场在交锋中显露。";
  return "此段交代环境与来由，为后面的情节铺路。";
}

}  // namespace

// Rounds characters up to whole units of kTokenUnitChars times kTokenUnitSize, with at least one
// unit even for zero or negative counts, then prices each unit at kPointRate; one character past a
// whole unit costs a second unit.
std::int64_t chapterCost(std::int64_t chars) {
  const std::int64_t unit = kTokenUnitChars * kTokenUnitSize;
  const std::int64_t units = std::max<std::int64_t>(1, (std::max<std::int64_t>(chars, 0) + unit - 1) / unit);
  return units * kPointRate;
}

// Splits on '\n', trims spaces, tabs and carriage returns, then strips full-width indentation;
// lines with nothing left are dropped, so paragraph numbers count only lines with text. The loop
// condition lets the text after the last newline be read as a line too.
std::vector<std::string> paragraphsOf(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto b = line.find_first_not_of(" \t\r");
    if (b != std::string_view::npos) {
      auto e = line.find_last_not_of(" \t\r");
      auto u = decode(line.substr(b, e - b + 1));
      // Full-width spaces that indent a paragraph are not part of it.
      std::size_t k = 0;
      while (k < u.size() && isSpace(u[k])) ++k;
      if (k < u.size()) out.push_back(encode(std::u32string_view(u).substr(k)));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

json toJson(const Analysis& a) {
  json outline = json::array();
  for (const auto& i : a.outline) {
    json tags = json::array();
    for (const auto& t : i.tags) tags.push_back({{"text", t.text}, {"tone", t.tone}});
    outline.push_back({{"id", i.id},
                       {"title", i.title},
                       {"range", i.range},
                       {"text", i.text},
                       {"tags", tags},
                       {"first", i.first},
                       {"last", i.last}});
  }
  return {{"summary", a.summary}, {"outline", outline}, {"names", a.names}};
}

// Refuses anything without a summary and an outline array, and refuses the whole object if one
// outline entry is not an object; missing fields default to empty or 0, tag tones default to
// "info", and non-string names are skipped.
std::optional<Analysis> fromJson(const json& j) {
  if (!j.is_object() || !j.contains("summary") || !j.contains("outline") || !j["outline"].is_array()) return std::nullopt;
  Analysis a;
  a.summary = j.value("summary", "");
  for (const auto& o : j["outline"]) {
    if (!o.is_object()) return std::nullopt;
    Insight i;
    i.id = o.value("id", 0);
    i.title = o.value("title", "");
    i.range = o.value("range", "");
    i.text = o.value("text", "");
    i.first = o.value("first", 0);
    i.last = o.value("last", 0);
    if (o.contains("tags") && o["tags"].is_array())
      for (const auto& t : o["tags"])
        if (t.is_object()) i.tags.push_back({t.value("text", ""), t.value("tone", "info")});
    a.outline.push_back(std::move(i));
  }
  if (j.contains("names") && j["names"].is_array())
    for (const auto& n : j["names"])
      if (n.is_string()) a.names.push_back(n.get<std::string>());
  return a;
}

// One paragraph gives "第 3 段", a span gives "第 3–5 段".
static std::string rangeText(int first, int last) {
  return first == last ? "第 " + std::to_string(first) + " 段"
                       : "第 " + std::to_string(first) + "–" + std::to_string(last) + " 段";
}

Analysis analyseOffline(std::string_view title, std::string_view text) {
  Analysis a;
  const auto paragraphs = paragraphsOf(text);
  // Names come from at most the first 200000 bytes, with at most three names kept.
  a.names = ai::namesIn(json{{"text", std::string(text.substr(0, 200000))}}, 3);
  // A chapter with no paragraphs gets a fixed summary and an empty outline.
  if (paragraphs.empty()) {
    a.summary = "本章没有正文。";
    return a;
  }
  const std::size_t n = paragraphs.size();
  // k is n/6 rounded up and held within 1 to 6: 20 paragraphs give 4 points, 50 give 6.
  const std::size_t k = std::clamp<std::size_t>((n + kParagraphsPerInsight - 1) / kParagraphsPerInsight, 1, kMaxInsights);
  for (std::size_t s = 0; s < k; ++s) {
    // Integer division spreads the paragraphs evenly and covers all of them; since k never exceeds
    // n, no segment is empty. E.g. n=7, k=2 gives [0,3) and [3,7).
    const std::size_t first = s * n / k, last = (s + 1) * n / k;  // [first, last)
    std::u32string joined;
    std::u32string key;
    for (std::size_t p = first; p < last; ++p) {
      auto u = decode(paragraphs[p]);
      joined += u;
      // The segment's key sentence: its longest sentence of moderate length.
      for (auto& sentence : sentencesOf(u)) {
        // Lengths are capped at 60, so among sentences of 60 or more the first one wins, and
        // shorter ones are compared in full with earlier ones winning ties.
        auto len = std::min<std::size_t>(sentence.size(), 60);
        if (len > std::min<std::size_t>(key.size(), 60)) key = sentence;
      }
    }
    if (key.empty()) key = cut(joined, 40);
    Insight i;
    i.id = static_cast<int>(s + 1);
    // The half-open zero-based [first, last) becomes the one-based inclusive first+1 to last.
    i.first = static_cast<int>(first + 1);
    i.last = static_cast<int>(last);
    i.range = rangeText(i.first, i.last);
    i.tags = tagsOf(joined);
    auto head = headline(key);
    // When the headline is empty, the first 12 code points of the segment stand in as the title.
    i.title = encode(head.empty() ? cut(joined, 12) : head);
    i.text = "“" + encode(cut(key, 80)) + "”" + comment(i.tags, a.names);
    a.outline.push_back(std::move(i));
  }
  // front() and back() are safe because every paragraph holds text and so yields at least one
  // sentence.
  auto firstSentences = sentencesOf(decode(paragraphs.front()));
  auto lastSentences = sentencesOf(decode(paragraphs.back()));
  std::string who;
  for (std::size_t i = 0; i < a.names.size(); ++i) who += (i ? "、" : "") + a.names[i];
  // The closing sentence is added only when the chapter has more than one paragraph, so a
  // one-paragraph chapter is not quoted twice.
  a.summary = std::string("《") + std::string(title) + "》" + (who.empty() ? "" : "围绕" + who + "展开") + "，共" +
              std::to_string(n) + "段，" + std::to_string(a.outline.size()) + "个关键节点。开篇：" +
              encode(cut(firstSentences.front(), 60)) +
              (n > 1 ? "收束：" + encode(cut(lastSentences.back(), 60)) : std::string());
  return a;
}

json relayVariables(std::string_view title, std::string_view text) {
  const auto paragraphs = paragraphsOf(text);
  std::string numbered;
  // Numbers paragraphs "[1] …" one per line, the same numbering whose ranges analysisFromReply
  // checks.
  for (std::size_t i = 0; i < paragraphs.size(); ++i) numbered += "[" + std::to_string(i + 1) + "] " + paragraphs[i] + "\n";
  return {{"chapterTitle", std::string(title)}, {"paragraphs", numbered}};
}

// Each refusal throws std::runtime_error with a message for the author; nothing partial is
// returned.
Analysis analysisFromReply(std::string_view reply, std::string_view text) {
  // The object may come wrapped in a code fence or a sentence: take the outermost braces.
  auto b = reply.find('{');
  // Taking the first '{' through the last '}' drops fences and prose that lie outside the object.
  auto e = reply.rfind('}');
  if (b == std::string_view::npos || e == std::string_view::npos || e < b)
    throw std::runtime_error("AI 返回的拆解结果不是 JSON 对象");
  auto j = json::parse(reply.substr(b, e - b + 1), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("AI 返回的拆解结果不是有效的 JSON");
  // n is counted by paragraphsOf, as in relayVariables, so the model's paragraph numbers refer to
  // the same lines.
  const int n = static_cast<int>(paragraphsOf(text).size());
  Analysis a;
  if (!j.contains("summary") || !j["summary"].is_string() || j["summary"].get<std::string>().empty())
    throw std::runtime_error("AI 返回的拆解结果缺少本章细纲");
  a.summary = encode(cut(decode(j["summary"].get<std::string>()), 2000));
  // The outline must hold from 1 to kMaxReplyInsights entries.
  if (!j.contains("outline") || !j["outline"].is_array() || j["outline"].empty() ||
      j["outline"].size() > kMaxReplyInsights)
    throw std::runtime_error("AI 返回的拆解结果缺少关键节点");
  static const std::vector<std::string> kTones = {"success", "warning", "danger", "info", "primary"};
  int id = 0;
  for (const auto& o : j["outline"]) {
    if (!o.is_object() || !o.contains("title") || !o["title"].is_string() || !o.contains("startParagraph") ||
        !o["startParagraph"].is_number_integer() || !o.contains("endParagraph") || !o["endParagraph"].is_number_integer())
      throw std::runtime_error("AI 返回的关键节点格式不正确");
    Insight i;
    // Ids are renumbered from 1 in reply order, whatever the reply says.
    i.id = ++id;
    i.first = o["startParagraph"].get<int>();
    i.last = o["endParagraph"].get<int>();
    // A range must satisfy 1 ≤ first ≤ last ≤ n: with 12 paragraphs, 10 to 13 is refused, and one
    // bad entry refuses the whole reply.
    if (i.first < 1 || i.last < i.first || i.last > n) throw std::runtime_error("AI 返回的段落范围超出本章");
    i.title = encode(cut(decode(o["title"].get<std::string>()), 40));
    i.text = o.contains("text") && o["text"].is_string() ? encode(cut(decode(o["text"].get<std::string>()), 1000)) : "";
    i.range = rangeText(i.first, i.last);
    if (o.contains("tags") && o["tags"].is_array())
      for (const auto& t : o["tags"]) {
        // At most five tags are kept; malformed tags are skipped rather than refusing the reply,
        // and each tag's text is cut to 8 code points.
        if (i.tags.size() >= 5 || !t.is_object() || !t.contains("text") || !t["text"].is_string()) continue;
        std::string tone = t.contains("tone") && t["tone"].is_string() ? t["tone"].get<std::string>() : "info";
        // A tone outside the known five becomes "info".
        if (std::find(kTones.begin(), kTones.end(), tone) == kTones.end()) tone = "info";
        i.tags.push_back({encode(cut(decode(t["text"].get<std::string>()), 8)), tone});
      }
    a.outline.push_back(std::move(i));
  }
  // Names are taken from the chapter text, not from the reply.
  a.names = ai::namesIn(json{{"text", std::string(text.substr(0, 200000))}}, 3);
  return a;
}

// Unknown tones, "primary" among them, get the steady default mood.
std::string moodOfTone(std::string_view tone) {
  if (tone == "danger") return "紧张激烈";
  if (tone == "warning") return "悬疑紧凑";
  if (tone == "success") return "热血爽快";
  if (tone == "info") return "温情细腻";
  return "平稳铺陈";
}

}  // namespace mz::svc::breakdown
