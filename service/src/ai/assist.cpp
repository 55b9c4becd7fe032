/*
 * Produces the offline writer's JSON answers for four structured assist scenes, and turns any
 * model answer for those scenes into a normalised object. offlineStructured picks gate, replan,
 * expandNext or command by the scene code and serialises the result. Those functions read the
 * request variables through the lenient readers str, number, flag and strings. readStructured
 * takes the first JSON object found in free text and passes it through the matching normal*
 * function. That function rebuilds every field in a fixed type with a default, so a missing or
 * mistyped field never reaches the caller.
 */
#include "ai/assist.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <mz/text.hpp>

namespace mz::svc::ai {

namespace {

// Returns the value under key as text: a string as it is, a number in its JSON form (3 gives "3",
// 2.5 gives "2.5"), and an empty string for anything else, for a missing key or for a non-object
// v.
std::string str(const json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// Trims decoded characters rather than bytes, so any whitespace that mz::text::isSpace recognises
// is stripped from both ends; an all-space string becomes empty.
std::string trim(std::string s) {
  auto t = mz::text::decode(s);
  std::size_t a = 0, b = t.size();
  while (a < b && mz::text::isSpace(t[a])) ++a;
  while (b > a && mz::text::isSpace(t[b - 1])) --b;
  return mz::text::encode(t.substr(a, b - a));
}

// Reads an integer leniently. Numbers are rounded to the nearest integer (2.5 gives 3), and
// strings go through std::stoll, which takes a leading number and ignores the rest ("12 words"
// gives 12). A string stoll rejects, and any other type, yields fallback.
std::int64_t number(const json& v, const char* key, std::int64_t fallback) {
  if (!v.is_object() || !v.contains(key)) return fallback;
  auto& x = v[key];
  if (x.is_number()) return static_cast<std::int64_t>(std::llround(x.get<double>()));
  if (x.is_string()) {
    try {
      return std::stoll(x.get<std::string>());
    } catch (...) {
    }
  }
  return fallback;
}

// A model writes booleans as true, "true", "是", 1 …; anything else is the fallback.
bool flag(const json& v, const char* key, bool fallback) {
  if (!v.is_object() || !v.contains(key)) return fallback;
  auto& x = v[key];
  if (x.is_boolean()) return x.get<bool>();
  if (x.is_number()) return x.get<double>() != 0;
  if (x.is_string()) {
    auto s = trim(x.get<std::string>());
    // Lowercases byte by byte, so "TRUE" and "Yes" match the ASCII words below.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (s == "true" || s == "yes" || s == "1" || s == "是") return true;
    if (s == "false" || s == "no" || s == "0" || s == "否") return false;
  }
  return fallback;
}

// Always returns an array. A single string becomes a one-element list; array elements keep strings
// (trimmed) and numbers (as text); empty results and elements of other types are dropped.
json strings(const json& v, const char* key) {
  json out = json::array();
  if (!v.is_object() || !v.contains(key)) return out;
  auto& x = v[key];
  if (x.is_string()) {
    auto s = trim(x.get<std::string>());
    if (!s.empty()) out.push_back(s);
  } else if (x.is_array()) {
    for (auto& e : x) {
      std::string s = e.is_string() ? trim(e.get<std::string>()) : e.is_number() ? e.dump() : "";
      if (!s.empty()) out.push_back(s);
    }
  }
  return out;
}

// Counts the supplied text first. Only when textContent is empty or absent is currentWordCount
// used, clamped so that a negative value reads as 0.
std::int64_t words(const json& vars) {
  auto textContent = str(vars, "textContent");
  if (!textContent.empty()) return mz::text::wordCount(textContent);
  return std::max<std::int64_t>(0, number(vars, "currentWordCount", 0));
}

// Returns the plan's sceneBeats array, or an empty array when the plan is not an object or
// sceneBeats is missing or not an array.
json beats(const json& plan) {
  if (plan.is_object() && plan.contains("sceneBeats") && plan["sceneBeats"].is_array()) return plan["sceneBeats"];
  return json::array();
}

// ---- offline answers --------------------------------------------------------------------------

json gate(const Request& r) {
  const auto& v = r.variables;
  auto count = words(v);
  auto ideal = std::max<std::int64_t>(1, number(v, "idealTargetWords", 2400));
  // hardMax defaults to 240 above ideal and is never below it, so with the default ideal of 2400
  // it is 2640. A count at or past hardMax is therefore always also done.
  auto hardMax = std::max<std::int64_t>(ideal, number(v, "hardMaxWords", ideal + 240));
  json plan = v.is_object() && v.contains("planMeta") && v["planMeta"].is_object() ? v["planMeta"] : json::object();
  auto list = beats(plan);
  auto index = std::max<std::int64_t>(0, number(plan, "currentBeatIndex", 0));
  bool done = count >= ideal;
  // The beats share the target: the chapter moves to the next beat once its part is written.
  bool advanceBeat = false;
  // Example: ideal 2400, three beats and currentBeatIndex 0 give a share of 2400 * 1 / 3 = 800, so
  // 900 words advance to beat 1. On the last beat (index 2), index + 1 is not below 3, so no
  // advance is offered and the chapter target alone ends the chapter.
  if (!done && list.size() > 1 && index + 1 < static_cast<std::int64_t>(list.size())) {
    auto share = ideal * (index + 1) / static_cast<std::int64_t>(list.size());
    advanceBeat = count >= share;
  }
  std::string nextTitle;
  // The next beat's title is quoted in nextFocus only when that beat is an object with a title.
  if (advanceBeat && list[static_cast<std::size_t>(index + 1)].is_object())
    nextTitle = str(list[static_cast<std::size_t>(index + 1)], "title");
  // The hook hint appears only in the last quarter before the target: with ideal 2400 it is added
  // for counts from 1800 (2400 * 3 / 4) up to 2399.
  json verdict = {
      {"shouldContinue", !done},
      {"advanceBeat", advanceBeat},
      {"advanceChapter", done},
      {"advanceSegment", false},
      {"needReplan", false},
      {"sceneComplete", done},
      {"reason", done ? "本章已写到 " + std::to_string(count) + " 字，主要冲突已收束，可以进入下一章。"
                      : "本章目前 " + std::to_string(count) + " 字，距目标 " + std::to_string(ideal) + " 字还有空间，继续推进。"},
      {"nextFocus", done ? "" : advanceBeat ? "进入下一拍" + (nextTitle.empty() ? std::string() : "「" + nextTitle + "」") + "，推进新的冲突。"
                                            : "沿着当前冲突继续推进，加入一处具体的动作或对话。"},
      {"chapterStatus", done ? "completed" : "drafting"},
      {"remainingGoals", done ? json::array() : json::array({"把当前冲突推到转折点"})},
      {"missingPayoff", json::array()},
      {"missingHook", done || count < ideal * 3 / 4 ? json::array() : json::array({"章末留一个悬念"})},
      {"repetitionRisk", json::array()},
      {"segmentDriftRisk", json::array()},
  };
  // Replaces only the reason; every flag already reads as done, because hardMax is at least ideal.
  if (count >= hardMax) verdict["reason"] = "本章已超过字数上限，应当收束。";
  return verdict;
}

json replan(const Request& r) {
  // A blank or missing chapter title falls back to a fixed placeholder, and each fixed beat's
  // title is prefixed with it.
  auto title = trim(str(r.variables, "chapterTitle"));
  if (title.empty()) title = "本章";
  static const std::vector<std::array<const char*, 5>> kBeats = {
      {"重新立起目标", "让主角明确这一章要拿到什么", "旁人的阻拦让目标变得更难", "主角付出代价换来线索", "线索指向更大的麻烦"},
      {"正面交锋", "把冲突推到台面上", "对手抢先一步", "主角以退为进扳回一局", "对手留下一句意味深长的话"},
      {"收束与钩子", "收拢本章的悬念", "新的变数突然出现", "本章目标落地", "章末抛出下一章的钩子"},
  };
  json list = json::array();
  int no = 1;
  // beatNo runs 1, 2, 3 in the order of kBeats.
  for (auto& b : kBeats)
    list.push_back({{"beatNo", no++}, {"title", title + " · " + b[0]}, {"objective", b[1]}, {"conflict", b[2]}, {"payoff", b[3]}, {"exitHook", b[4]}});
  return {{"sceneBeats", list}, {"chapterStatus", "replanned"}, {"note", "已按当前正文重排本章节拍。"}};
}

json expandNext(const Request&) {
  // The offline writer plans no further groups of chapters: the book ends where its plan ends.
  return {{"expanded", false}, {"currentSegmentPlan", nullptr}, {"message", "没有更多待展开的章群"}};
}

json command(const Request& r, std::int64_t seed) {
  const auto& v = r.variables;
  auto instruction = trim(str(v, "instruction"));
  auto scope = str(v, "scope");
  // An unknown or missing scope is treated as insertion at the caret. That scope has an empty
  // source, so the answer is then only the added sentence.
  if (scope != "selection" && scope != "paragraph" && scope != "insert_after_caret") scope = "insert_after_caret";
  auto source = scope == "selection" ? str(v, "selectionText") : scope == "paragraph" ? str(v, "paragraphText") : "";
  static const std::vector<std::string> kAdded = {"心口像被什么轻轻攥了一下，连呼吸都慢了半拍。", "风从窗缝里钻进来，烛火晃了晃，把影子拉得很长。",
                                                  "下一刻，门外传来急促的脚步声，所有人都停住了。"};
  // The seed picks the sentence: seed 4 or -4 gives 4 % 3 = 1, the second sentence. A keyword in
  // the instruction overrides this, and the checks run in the order below.
  auto extra = kAdded[static_cast<std::size_t>(seed < 0 ? -seed : seed) % kAdded.size()];
  if (instruction.find("心理") != std::string::npos) extra = kAdded[0];
  else if (instruction.find("环境") != std::string::npos || instruction.find("氛围") != std::string::npos) extra = kAdded[1];
  else if (instruction.find("推进") != std::string::npos) extra = kAdded[2];
  auto base = trim(source);
  // The answer is the trimmed source with the chosen sentence appended; an empty source yields the
  // sentence alone.
  std::string text = base.empty() ? extra : base + extra;
  return {{"text", text}, {"scope", scope}, {"note", "已按“" + instruction + "”改写" + (scope == "insert_after_caret" ? "并补写在光标处" : "当前局部正文")}};
}

// ---- reading answers --------------------------------------------------------------------------

std::optional<json> firstObject(std::string_view answer) {
  std::string text(answer);
  // A fenced block is tried first. Its body starts after the newline that follows the opening
  // fence, which skips a language tag, and ends at the next fence; if it is not an object, the
  // whole text is searched instead.
  auto fence = text.find("```");
  if (fence != std::string::npos) {
    auto start = text.find('\n', fence);
    auto end = start == std::string::npos ? std::string::npos : text.find("```", start);
    if (end != std::string::npos) {
      // With exceptions turned off, bad input parses to a discarded value, which is_object
      // rejects, so malformed text never throws here.
      auto inner = json::parse(text.substr(start + 1, end - start - 1), nullptr, false);
      if (inner.is_object()) return inner;
    }
  }
  // The fallback spans from the first '{' to the last '}', so prose around one object is ignored.
  // Two separate objects in the text do not parse as one and yield nullopt.
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  auto j = json::parse(text.substr(open, close - open + 1), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

json normalGate(const json& a) {
  // shouldContinue defaults to true and the other flags to false, so an answer that omits them
  // keeps writing without advancing. Text fields default to empty strings and list fields to empty
  // arrays.
  json out = {{"shouldContinue", flag(a, "shouldContinue", true)}};
  for (auto k : {"advanceBeat", "advanceChapter", "advanceSegment", "needReplan", "sceneComplete"}) out[k] = flag(a, k, false);
  for (auto k : {"reason", "nextFocus", "chapterStatus"}) out[k] = trim(str(a, k));
  for (auto k : {"remainingGoals", "missingPayoff", "missingHook", "repetitionRisk", "segmentDriftRisk"}) out[k] = strings(a, k);
  return out;
}

json normalBeats(const json& list) {
  json out = json::array();
  if (!list.is_array()) return out;
  std::int64_t no = 1;
  for (auto& b : list) {
    if (!b.is_object()) continue;
    // beatNo keeps the model's number when one is given, else the running position among kept
    // beats. A beat with neither title nor objective is skipped and does not advance the count.
    json beat = {{"beatNo", number(b, "beatNo", no)}};
    for (auto k : {"title", "objective", "conflict", "payoff", "exitHook"}) beat[k] = trim(str(b, k));
    if (beat["title"].get<std::string>().empty() && beat["objective"].get<std::string>().empty()) continue;
    out.push_back(beat);
    ++no;
  }
  return out;
}

json normalReplan(const json& a) {
  // a is always an object, since firstObject returns only objects. A missing sceneBeats is passed
  // as null, which normalBeats turns into an empty list.
  return {{"sceneBeats", normalBeats(a.contains("sceneBeats") ? a["sceneBeats"] : json())},
          {"chapterStatus", trim(str(a, "chapterStatus"))},
          {"note", trim(str(a, "note"))}};
}

json normalExpand(const json& a) {
  json plan = nullptr;
  // The plan keeps its other fields, but chapters is rebuilt to hold only object entries with a
  // non-blank title, and is an empty array when it is absent.
  if (a.contains("currentSegmentPlan") && a["currentSegmentPlan"].is_object()) {
    plan = a["currentSegmentPlan"];
    json chapters = json::array();
    if (plan.contains("chapters") && plan["chapters"].is_array())
      for (auto& c : plan["chapters"])
        if (c.is_object() && !trim(str(c, "title")).empty()) chapters.push_back(c);
    plan["chapters"] = chapters;
  }
  // expanded is true only when the model says so and a plan object was found, so expanded never
  // comes without a plan.
  return {{"expanded", flag(a, "expanded", false) && !plan.is_null()}, {"currentSegmentPlan", plan}, {"message", trim(str(a, "message"))}};
}

std::optional<json> normalCommand(const json& a) {
  auto text = trim(str(a, "text"));
  // An answer without text is the one case where readStructured returns nullopt after an object
  // was found.
  if (text.empty()) return std::nullopt;
  auto scope = str(a, "scope");
  // Unlike the offline writer, which falls back to insertion at the caret, an unknown scope is
  // reported here as an empty string.
  if (scope != "selection" && scope != "paragraph" && scope != "insert_after_caret") scope = "";
  return json{{"text", text}, {"scope", scope}, {"note", trim(str(a, "note"))}};
}

}  // namespace

std::string offlineStructured(const Request& r, std::int64_t seed) {
  // Unknown scene codes produce an empty object, serialised as {}.
  std::string code(r.scene->code);
  json out;
  if (code == "workflow_chapter_gate") out = gate(r);
  else if (code == "workflow_chapter_replan") out = replan(r);
  else if (code == "workflow_segment_expand_next") out = expandNext(r);
  else if (code == "workflow_chapter_command") out = command(r, seed);
  else out = json::object();
  // The replace handler substitutes invalid UTF-8 from copied request text instead of throwing
  // during serialisation.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> readStructured(std::string_view scene, std::string_view answer) {
  auto a = firstObject(answer);
  if (!a) return std::nullopt;
  if (scene == "workflow_chapter_gate") return normalGate(*a);
  if (scene == "workflow_chapter_replan") return normalReplan(*a);
  if (scene == "workflow_segment_expand_next") return normalExpand(*a);
  if (scene == "workflow_chapter_command") return normalCommand(*a);
  // Other scenes get the found object unchanged, with no field checks.
  return a;
}

}  // namespace mz::svc::ai
