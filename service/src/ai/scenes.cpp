/*
 * Gives the writing assistant's scenes their model prompts and, when no model is used, their
 * offline answers. findScene looks a Scene up by code in a fixed table. upstreamPrompt joins the
 * scene's instruction with the request variables to build the model prompt. offlineAnswer routes
 * by scene code and kind to small generators, and hands workflow and structured scenes to
 * workflow::offlineAnswer and offlineStructured. Each generator draws from a splitmix64 generator
 * seeded with the caller's seed mixed with a hash of the scene and variables, so equal requests
 * give equal text. Most templates are filled with a character name that namesIn guesses from
 * repeated Han-character runs in the variables.
 */
#include "ai/scenes.hpp"

#include "ai/workflow.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <mz/text.hpp>

#include "ai/assist.hpp"

namespace mz::svc::ai {

namespace {

constexpr std::string_view kProse =
    "你是一位中文网络小说写作助手。只输出正文，不要解释，不要加标题或引号。";

// Each entry holds a code, a reply kind, a flag and the instruction prompt. findScene scans the
// table in order and returns the first matching code. In offlineAnswer the kind picks the branch
// for scenes without their own code test: every Json scene, including timeline_fill_gap and
// book_breakdown, goes to fencedJson.
const std::array kScenes = {
    Scene{"chat_with_context", ReplyKind::Text, false,
          "你是作者的写作顾问“妙笔”。结合给出的章节与选区回答作者的问题，用 Markdown 分点作答。"},
    Scene{"workflow_write", ReplyKind::Text, false, "按给出的章纲与设定写出本章正文，分段，只输出正文。"},
    Scene{"text_autocomplete", ReplyKind::Text, false,
          "根据前文续写一两句，紧接光标处，风格与前文一致。mode 为 inline 时补完当前句，为 next_beat 时写下一拍。"},
    Scene{"cover_prompt_enhance", ReplyKind::Text, false, "把作者的封面想法扩写成一段具体的画面描述。"},
    Scene{"text_polish", ReplyKind::Text, false, "润色选中的文字，保留原意与人名，只输出改写后的文字。"},
    Scene{"text_expand", ReplyKind::Text, false, "扩写选中的文字，补充动作、神态与环境细节，只输出扩写后的文字。"},
    Scene{"text_fix", ReplyKind::Text, false, "改正选中文字中的错别字、标点与语病，只输出改正后的文字。"},
    Scene{"text_custom", ReplyKind::Text, false, "按作者的要求（instruction）改写选中的文字，只输出改写后的文字。"},
    Scene{"quick_naming", ReplyKind::Text, false, "按要求起 12 个人名，用空格分隔，只输出名字。"},
    Scene{"location_naming", ReplyKind::Text, false, "按要求起 12 个地名，用空格分隔，只输出名字。"},
    Scene{"faction_naming", ReplyKind::Text, false, "按要求起 12 个势力名，用空格分隔，只输出名字。"},
    Scene{"skill_naming", ReplyKind::Text, false, "按要求起 12 个招式名，用空格分隔，只输出名字。"},
    Scene{"equipment_naming", ReplyKind::Text, false, "按要求起 12 个装备名，用空格分隔，只输出名字。"},
    Scene{"monster_naming", ReplyKind::Text, false, "按要求起 12 个怪物名，用空格分隔，只输出名字。"},
    Scene{"item_naming", ReplyKind::Text, false, "按要求起 12 个道具名，用空格分隔，只输出名字。"},
    Scene{"outline_polish", ReplyKind::Text, false, "润色这段大纲，使结构清楚、冲突明确。"},
    Scene{"setting_generate", ReplyKind::Text, false, "按要求写出一条世界设定。"},
    Scene{"char_appearance", ReplyKind::Text, false, "写出这个角色的外貌描写。"},
    Scene{"char_personality", ReplyKind::Text, false, "写出这个角色的性格特点。"},
    Scene{"char_backstory", ReplyKind::Text, false, "写出这个角色的背景故事。"},
    Scene{"timeline_extract_event", ReplyKind::Json, false,
          "从文字中提取时间线事件，输出 JSON 数组，字段 title、timeLabel、location、summary、cause、effect、conflictLevel。"},
    Scene{"timeline_fill_gap", ReplyKind::Json, false, "补出两个事件之间缺少的事件，输出同样字段的 JSON 数组。"},
    Scene{"timeline_conflict_check", ReplyKind::Json, false,
          "检查时间线的矛盾，输出 JSON 数组，字段 title、summary、eventTitles、level。"},
    Scene{"storyline_generate", ReplyKind::Json, false, "生成故事线节点，输出 JSON 数组，字段 title、summary、location、tags。"},
    Scene{"summary_generate", ReplyKind::Text, false, "根据书名、题材和标签写一段作品简介，两三句，要有钩子。"},
    Scene{"summary_polish", ReplyKind::Text, false, "润色这段作品简介，保留设定，增强钩子。"},
    Scene{"workflow_chapter_summary", ReplyKind::Summary, true, "根据本章正文写出章纲，一段话，概括人物、冲突与结果。"},
    // The book builder's steps; each answers one JSON value.
    Scene{"workflow_idea", ReplyKind::Workflow, true,
          "根据作者给出的灵感（query，可能为空）写一个网文脑洞，一两句话。输出 JSON：{\"text\": 脑洞, \"meta\": 任意附加信息}。"},
    Scene{"workflow_genre", ReplyKind::Workflow, true,
          "根据灵感推演三个题材方向。输出 JSON：{\"options\": [{\"id\", \"title\", \"intro\"（核心卖点）, "
          "\"tags\": [{\"label\", \"hot\"}], \"meta\"}]}。"},
    Scene{"workflow_market", ReplyKind::Workflow, true,
          "为这本书推荐读者方向（男频/女频/出版）、发布平台（起点/番茄/晋江/七猫/纵横/长佩/飞卢）和分类（都市/玄幻/仙侠/科幻/历史/悬疑/言情/轻小说）。"
          "输出 JSON：{\"audience\", \"platform\", \"category\", \"workflowProfileCode\", \"meta\"}。"},
    Scene{"workflow_world", ReplyKind::Workflow, true,
          "根据灵感与题材推演世界规则。输出 JSON：{\"powerSources\": [三个力量来源], \"socialOrders\": [三种社会秩序], "
          "\"levelSystem\": [{\"title\", \"desc\"}], \"meta\"}。"},
    Scene{"workflow_world_level", ReplyKind::Workflow, true,
          "围绕给出的力量来源（query）设计修炼或异能等级体系，由低到高。输出 JSON：{\"levelSystem\": [{\"title\", \"desc\"}], \"meta\"}。"},
    Scene{"workflow_roles", ReplyKind::Workflow, true,
          "根据草稿的世界设定生成主角与三到五个重要配角（至少一个反派），角色要贴合世界的力量来源与社会秩序。输出 JSON："
          "{\"protagonist\": {\"name\", \"tags\": [], \"personality\", \"goal\", \"goldenFinger\", \"goldenDesc\"}, "
          "\"supportingRoles\": [{\"id\", \"name\", \"role\", \"desc\", \"isAntagonist\"}]}。"},
    Scene{"workflow_outline", ReplyKind::Workflow, true,
          "根据草稿的题材、世界与角色写出整书蓝图和分卷大纲，章节梗概使用角色的名字。输出 JSON：{\"bookPlan\": {\"readerPromise\", "
          "\"mainConflict\", \"upgradeLine\", \"emotionalLine\", \"volumes\": [{\"volumeNo\", \"chapterBudget\"}]}, "
          "\"currentVolumePlan\": {\"volumeNo\", \"title\", \"chapterBudget\", \"goal\", \"conflict\", \"payoff\", \"exitHook\"}, "
          "\"currentSegmentPlan\": {\"segment\": {\"segmentNo\", \"chapterStart\", \"chapterEnd\", \"segmentGoal\", "
          "\"segmentConflict\", \"segmentPayoff\", \"segmentHook\"}, \"chapters\": [{\"title\"}]}, "
          "\"futureSegmentsPreview\": [{\"segmentNo\", \"chapterStart\", \"chapterEnd\", \"segmentFunction\"}], "
          "\"volumes\": [{\"title\", \"meta\", \"chapters\": [{\"title\", \"tag\", \"summary\"}]}]}。"},
    Scene{"workflow_chapter_gate", ReplyKind::Structured, true,
          "判断本章是否该继续写。只输出一个 JSON 对象，字段 shouldContinue、advanceBeat、advanceChapter、advanceSegment、"
          "needReplan、sceneComplete（布尔），reason、nextFocus、chapterStatus（文字），remainingGoals、missingPayoff、"
          "missingHook、repetitionRisk、segmentDriftRisk（文字数组）。"},
    Scene{"workflow_chapter_replan", ReplyKind::Structured, true,
          "按当前正文重新规划本章的节拍。只输出一个 JSON 对象：sceneBeats（数组，每项 beatNo、title、objective、conflict、"
          "payoff、exitHook），chapterStatus，note。"},
    Scene{"workflow_segment_expand_next", ReplyKind::Structured, true,
          "展开下一组章节。只输出一个 JSON 对象：expanded（布尔），currentSegmentPlan（含 segment 与 chapters，每章至少有 title）。"},
    Scene{"workflow_chapter_command", ReplyKind::Structured, true,
          "按作者的指令改写或补写正文的一处。只输出一个 JSON 对象：text（新的文字），scope（selection、paragraph 或 "
          "insert_after_caret），note（一句说明）。"},
    Scene{"book_breakdown", ReplyKind::Json, false,
          "拆解这一章（段落以 [n] 编号）。只输出一个 JSON 对象：summary 为本章细纲（一段话）；outline 为关键节点数组，"
          "每项含 title、startParagraph、endParagraph（段落编号）、text（为什么关键）、tags（数组，每项 text 与 tone，"
          "tone 取 success、warning、danger、info、primary 之一）。"},
};

// splitmix64: small, fast and the same on every machine.
struct Rng {
  std::uint64_t s;
  // Adds a fixed step to the state before mixing it, so the whole sequence depends only on the
  // starting state and each call moves it on by one.
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns a value in [0, n) by remainder, and 0 when n is 0 instead of dividing by zero;
  // below(4) gives 0…3.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  // Draws one element by a below() index. Every call in this file passes a fixed, non-empty list.
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

// Xors in each byte, then multiplies. The second parameter chains hashes: fnv(code,
// fnv(variables)) starts the code's hash from the variables' hash, so both shape the seed.
std::uint64_t fnv(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Returns string fields as they are and numeric fields as their JSON text, so 3000 becomes "3000",
// which offlineChapter later parses with stoll. Missing keys, non-object input, booleans, arrays
// and nulls all give "", and callers treat "" as absent.
std::string var(const json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// Covers the CJK Unified Ideographs block and Extension A only, so punctuation, digits, Latin
// letters and other scripts never count as Han.
bool isHan(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

// An ASCII '.' is not in the set, so English-style full stops do not end a sentence here.
bool sentenceEnd(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?' || c == U'；' || c == U';';
}

// Sentences of a text with their closing marks (a tail without one is a sentence too).
std::vector<std::u32string> sentences(const std::u32string& t) {
  // A line break ends the current piece without adding any mark. Example: "他说：“走。”好" gives
  // "他说：“走。”" and "好", because the '”' right after "。" is appended to the previous sentence.
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : t) {
    if (c == U'\n' || c == U'\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
    if (sentenceEnd(c)) {
      // Closing quotes stay with their sentence.
      out.push_back(cur);
      cur.clear();
    } else if ((c == U'”' || c == U'」') && out.size() && cur.size() == 1) {
      out.back() += c;
      cur.clear();
    }
  }
  auto blank = [](const std::u32string& s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return mz::text::isSpace(c); });
  };
  // Whitespace-only pieces are dropped, both the unfinished tail here and any earlier piece, such
  // as a line of spaces.
  if (!cur.empty() && !blank(cur)) out.push_back(cur);
  out.erase(std::remove_if(out.begin(), out.end(), blank), out.end());
  return out;
}

// All counting and slicing in this file works on decoded code points, so lengths such as the
// 24-character query or the chapter limits count characters, not UTF-8 bytes.
std::u32string u32(std::string_view s) { return mz::text::decode(s); }
std::string u8(const std::u32string& s) { return mz::text::encode(s); }

// Replaces every "{n}" with the name. substr near the end simply returns a shorter string, so
// reading stays in bounds. Example: fill("{n}笑了", "林晚") gives "林晚笑了".
std::string fill(std::string_view pattern, const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "{n}") {
      out += name;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

const std::vector<std::string> kFallbackNames = {"沈青", "陆离", "顾行舟", "林晚", "苏砚", "周望"};

// Characters that make a poor name: particles, pronouns and the most common verbs.
bool functionChar(char32_t c) {
  static const std::u32string kSet = U"的了是在不一我你他她它们这那着过和与就都也又有个说道看人来去上下中到把被让给很还要会能没么什吗呢吧啊之而其所以";
  return kSet.find(c) != std::u32string::npos;
}

// Gathers every string value, one per line. It goes at most four levels deep and stops adding once
// the buffer passes 200000 bytes, though a single string can push it past that. Object keys,
// numbers and booleans are left out.
void collectText(const json& v, std::string& out, int depth = 0) {
  if (depth > 4 || out.size() > 200000) return;
  if (v.is_string()) {
    out += v.get_ref<const std::string&>();
    out += '\n';
  } else if (v.is_object() || v.is_array()) {
    for (auto& e : v) collectText(e, out, depth + 1);
  }
}

// Takes the most frequent name found in the variables. Only when none is found does it draw a
// fallback, and that draw moves the generator on for later picks.
std::string nameOf(const Request& r, Rng& rng) {
  auto names = namesIn(r.variables, 1);
  return names.empty() ? rng.pick(kFallbackNames) : names.front();
}

// Only the first sentence gets a flourish; the rest are copied unchanged. Sentences are joined
// with no separator, so line breaks in the selection are lost. Empty or blank text gives one fixed
// sentence with the name.
std::string polish(const std::string& text, const std::string& name, Rng& rng, bool custom) {
  static const std::vector<std::string> kClauses = {"，神色比方才沉静了几分", "，连呼吸都放轻了些",
                                                    "，像是早已料到这一刻", "，窗外的风声忽然远了"};
  static const std::vector<std::string> kCustom = {"，话到嘴边又换了个说法", "，语气比先前干脆得多",
                                                   "，字字都落得很稳"};
  auto ss = sentences(u32(text));
  if (ss.empty()) return fill("{n}沉默了片刻，终于开口。", name);
  std::string out;
  for (std::size_t i = 0; i < ss.size(); ++i) {
    auto s = ss[i];
    if (i == 0) {
      // The flourish goes before the first sentence's closing mark.
      std::size_t cut = s.size();
      while (cut > 0 && (sentenceEnd(s[cut - 1]) || s[cut - 1] == U'”' || s[cut - 1] == U'」')) --cut;
      auto clause = u32(custom ? rng.pick(kCustom) : rng.pick(kClauses));
      // The trailing marks are kept after the clause. Example: "他走了。”" becomes "他走了" + clause +
      // "。”". "他走了" has no marks, so "。" is appended.
      bool closed = cut < s.size();
      s = s.substr(0, cut) + clause + (closed ? s.substr(cut) : U"。");
    }
    out += u8(s);
  }
  return out;
}

std::string fix(const std::string& text) {
  static const std::vector<std::pair<std::string, std::string>> kFixes = {
      {"，，", "，"}, {"。。", "。"}, {"的的", "的"}, {"在接再厉", "再接再厉"}, {"一股作气", "一鼓作气"},
      {"迫不急待", "迫不及待"}, {"谈笑风声", "谈笑风生"}, {"默守成规", "墨守成规"}, {"再所难免", "在所难免"},
      {"甘败下风", "甘拜下风"}};
  std::string out = text;
  for (auto& [from, to] : kFixes) {
    // The search resumes just past the inserted text, so three commas in a row become two, not
    // one.
    for (std::size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size()))
      out.replace(p, from.size(), to);
  }
  // Half-width commas and blanks between Chinese characters.
  auto t = u32(out);
  std::u32string fixed;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    // Only a single character with a Han character on both sides is changed. "好,的" becomes "好，的"
    // and "你 好" becomes "你好", but two spaces stay, because each space has a space beside it.
    bool between = i > 0 && i + 1 < t.size() && isHan(t[i - 1]) && isHan(t[i + 1]);
    if (between && c == U',') c = U'，';
    if (between && c == U' ') continue;
    fixed += c;
  }
  return u8(fixed);
}

// Splits into one-code-point strings, so the name banks below yield single-character syllables.
std::vector<std::string> syllables(std::string_view s) {
  std::vector<std::string> out;
  for (char32_t c : u32(s)) out.push_back(u8(std::u32string(1, c)));
  return out;
}

// Builds ten random names, then two repeats, which makes the twelve the naming prompts ask for.
std::string names(const Request& r, Rng& rng) {
  std::string code(r.scene->code);
  static const std::map<std::string, std::pair<std::string, std::string>> kBanks = {
      {"quick_naming", {"清云墨川若寒星辰明月疏影长歌逸尘知微怀瑾子衿", ""}},
      {"location_naming", {"青岚落霞云梦寒烟栖凤断魂望川玄冥", "城谷峰渊泽原关"}},
      {"faction_naming", {"天衍玄机青冥星河镇岳归元紫霄听雪", "宗门盟阁殿派"}},
      {"skill_naming", {"流云惊鸿断水焚天裂空回风落星碎玉", "剑式诀掌印斩"}},
      {"equipment_naming", {"玄铁青霜赤焰寒魄星陨紫电龙吟九幽", "剑刀甲戒珠环"}},
      {"monster_naming", {"九头赤瞳噬魂裂地幽冥雷鸣冰原腐骨", "蛟狼鹫蟒妖兽"}},
      {"item_naming", {"回春凝神洗髓破障聚灵隐息定魂养元", "丹散符露草石"}},
  };
  static const std::vector<std::string> kSurnames = {"赵", "钱", "孙", "李", "周", "吴", "郑", "王", "沈", "韩", "欧阳", "上官"};
  // Codes missing from the table use the person-name bank.
  auto bank = kBanks.count(code) ? kBanks.at(code) : kBanks.at("quick_naming");
  auto first = syllables(bank.first);
  auto suffix = syllables(bank.second);
  auto wc = var(r.variables, "wordCount");
  std::vector<std::string> list;
  for (int i = 0; i < 10; ++i) {
    std::string n;
    if (code == "quick_naming") {
      auto fixed = var(r.variables, "fixedSurname");
      n = !fixed.empty() && fixed != "无" ? fixed : rng.pick(kSurnames);
      // Only the exact values "1字" and "2字" fix the given-name length. Anything else, including an
      // empty value, picks 1 or 2 characters.
      int len = wc == "1字" ? 1 : wc == "2字" ? 2 : 1 + static_cast<int>(rng.below(2));
      for (int k = 0; k < len; ++k) n += rng.pick(first);
    } else {
      // Two bank syllables plus one suffix character. The suffix is either the first code point of
      // the "suffix" variable or, when that is empty or "无", a random suffix from the bank.
      n = rng.pick(first) + rng.pick(first);
      auto extra = var(r.variables, "suffix");
      n += !extra.empty() && extra != "无" ? u8(u32(extra).substr(0, 1)) : rng.pick(suffix);
    }
    list.push_back(n);
  }
  // A model repeats itself now and then; the interface drops the repeats.
  list.push_back(list[2]);
  list.push_back(list[5]);
  std::string out;
  // Entries at indexes 4 and 8 start new lines, so the 12 names print as three lines of four.
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? (i % 4 == 0 ? "\n" : " ") : "") + list[i];
  return out;
}

// Writes inline text unless autocompleteMode is exactly "next_beat", so a missing mode means
// inline.
std::string continuation(const Request& r, const std::string& n, Rng& rng) {
  static const std::vector<std::string> kInline = {"{n}顿了顿，把没说完的话咽了回去。", "却见{n}已经站在门边，衣角还沾着夜露。",
                                                   "{n}只是笑了笑，没有再追问。", "一时间，连{n}也说不清自己在等什么。"};
  static const std::vector<std::string> kBeat = {"{n}抬起头，远处的钟声恰好敲过三下。真正的麻烦，现在才开始。",
                                                 "夜色更深了。{n}把灯芯挑亮，重新摊开那张旧地图。",
                                                 "第二天一早，{n}便动身出了城，没有惊动任何人。"};
  bool inlineMode = var(r.variables, "autocompleteMode") != "next_beat";
  return fill(rng.pick(inlineMode ? kInline : kBeat), n);
}

// Returns a fixed Markdown advice block. Its heading uses the first 24 code points of the query,
// or "这一章" when the query is empty, and its focus word comes from the template variable.
std::string chat(const Request& r, const std::string& n, Rng& rng) {
  auto query = var(r.variables, "query");
  auto tmpl = var(r.variables, "template");
  auto title = var(r.variables, "chapterTitle");
  std::string focus = tmpl == "character_advisor" ? "人物" : tmpl == "setting_advisor" ? "设定"
                      : tmpl == "copy_advisor"    ? "文案"
                                                  : "剧情";
  auto q = u32(query);
  std::string shortQ = u8(q.substr(0, std::min<std::size_t>(q.size(), 24)));
  static const std::vector<std::string> kMoves = {"先让{n}做一个看似吃亏的选择，把代价摆到明面上",
                                                  "给{n}安排一个只差一步的机会，再让它当场落空",
                                                  "让{n}身边的人先察觉异样，由旁观者的反应带出悬念"};
  std::string out = "### " + focus + "建议：" + (shortQ.empty() ? "这一章" : shortQ) + "\n\n";
  if (!title.empty()) out += "结合《" + title + "》这一章来看：\n\n";
  out += "- **冲突**：" + fill(rng.pick(kMoves), n) + "。\n";
  out += "- **节奏**：前半章铺垫不宜超过三段，留出篇幅给" + n + "的正面交锋。\n";
  out += "- **钩子**：章末停在" + n + "刚要揭开真相的一刻，别把答案写完。\n\n";
  out += "> 一句话：让读者替" + n + "捏一把汗，比解释清楚更重要。\n";
  return out;
}

// Returns fixed arrays with the name woven in. Every code other than the conflict check and
// storyline scenes, including timeline_fill_gap and book_breakdown, gets the two timeline events.
std::string fencedJson(const Request& r, const std::string& n) {
  std::string code(r.scene->code);
  json arr = json::array();
  if (code == "timeline_conflict_check") {
    arr.push_back({{"title", n + "的行程前后矛盾"},
                   {"summary", n + "在同一天出现在两个相隔千里的地方，需要调整其中一处的时间。"},
                   {"eventTitles", json::array({n + "出城", n + "夜探旧宅"})},
                   {"level", 3}});
  } else if (code == "storyline_generate") {
    arr.push_back({{"title", n + "初入江湖"}, {"summary", n + "离开故乡，卷入第一场风波。"}, {"location", "青岚城"}, {"tags", {"开端"}}});
    arr.push_back({{"title", n + "识破骗局"}, {"summary", n + "发现同伴隐瞒的秘密。"}, {"location", "落霞谷"}, {"tags", {"转折"}}});
  } else {
    arr.push_back({{"title", n + "出城"},
                   {"timeLabel", "第一日清晨"},
                   {"location", "青岚城"},
                   {"summary", n + "趁着晨雾离开了城池。"},
                   {"cause", "收到一封来历不明的信"},
                   {"effect", "与追兵错开了半日"},
                   {"conflictLevel", 2}});
    arr.push_back({{"title", n + "夜探旧宅"},
                   {"timeLabel", "第一日夜里"},
                   {"location", "城南旧宅"},
                   {"summary", n + "在旧宅里找到了被烧去一半的账册。"},
                   {"cause", "信中提到的线索"},
                   {"effect", "得知幕后之人另有其人"},
                   {"conflictLevel", 4}});
  }
  // Indents by two spaces, leaves non-ASCII unescaped, and replaces invalid UTF-8 instead of
  // throwing.
  return "好的，整理如下：\n\n```json\n" + arr.dump(2, ' ', false, json::error_handler_t::replace) + "\n```\n";
}

// Uses the first sentence, the middle one (only with three or more) and the last one (with two or
// more). With five sentences it takes 0, 2 and 4. Empty text gives "".
std::string chapterSummary(const Request& r, const std::string& n) {
  auto ss = sentences(u32(var(r.variables, "textContent")));
  if (ss.empty()) return {};
  std::string out = "本章围绕" + n + "展开：" + u8(ss.front());
  if (ss.size() > 2) out += "随后，" + u8(ss[ss.size() / 2]);
  if (ss.size() > 1) out += "最终，" + u8(ss.back());
  return out;
}

const std::vector<std::string> kChapterParagraphs = {
    "天刚蒙蒙亮，{n}便醒了。窗外的雨还没停，檐下的水珠一颗一颗落进石缝里。",
    "{n}推开门，冷风夹着潮气扑面而来。巷子尽头站着一个人，像是已经等了很久。",
    "“你来晚了。”那人说。{n}没有回答，只是把手按在了腰间的刀柄上。",
    "沉默持续了很久。最终，是{n}先开了口：“东西在哪里？”",
    "远处传来马蹄声，两人同时转过头去。{n}知道，今天的事不会这样轻易收场。",
    "{n}沿着青石板路往城南走，街边的铺子才卸下门板，蒸笼里的白气一团团往上冒，把行人的脸都模糊了。",
    "茶楼里人声嘈杂，{n}挑了靠窗的位置坐下，一边听着邻桌的闲谈，一边留意着楼梯口来来往往的每一个人。",
    "那封信被{n}翻来覆去看了三遍，字迹潦草，却有一处落款写得极为工整，像是有人故意要让他认出来。",
    "夜里起了风，院中的老槐树沙沙作响。{n}披衣起身，借着月光看见墙头上多了一道新鲜的划痕。",
    "“你若是信我，明日午时便到渡口来。”说完这句，那人转身没入人群，再也寻不见踪影。{n}站在原地，久久没有动。",
    "{n}想起师父临别时说过的话：凡事留三分余地，给别人，也给自己。可眼下，他已经没有余地可留了。",
    "渡口的船家是个寡言的老人，收了钱便撑篙离岸。江面雾气沉沉，{n}看不清对岸，只听得见水声一下一下拍着船舷。",
};

}  // namespace

ChapterDraft offlineChapter(const Request& r, std::int64_t seed) {
  // Hashing "chapter" instead of the scene code gives a stream separate from offlineAnswer's for
  // the same variables.
  Rng rng{static_cast<std::uint64_t>(seed) ^ fnv("chapter", fnv(r.variables.dump(-1, ' ', false, json::error_handler_t::replace)))};
  auto names = namesIn(r.variables, 1);
  auto n = names.empty() ? rng.pick(kFallbackNames) : names.front();
  // A model asked for a limit writes most of it; without one, a few paragraphs.
  std::size_t limit = r.maxOutputTokens ? static_cast<std::size_t>(*r.maxOutputTokens) : 0;
  // With a limit, aims for 70–114% of it: a limit of 1000 gives 700–1140 code points. Without one,
  // it aims for 200.
  std::size_t want = limit ? limit * (70 + rng.below(45)) / 100 : 200;
  // A chapter near its hard maximum gets only the room left.
  auto count = var(r.variables, "currentWordCount");
  auto hardMax = var(r.variables, "hardMaxWords");
  if (!count.empty() && !hardMax.empty()) {
    try {
      // Example: hardMaxWords 3000 and currentWordCount 2950 leave room 50, which is raised to the
      // 60 floor. A negative room also gives 60. stoll reads leading digits, so "3000字" counts as
      // 3000.
      auto room = std::stoll(hardMax) - std::stoll(count);
      want = std::min<std::size_t>(want, static_cast<std::size_t>(std::max<long long>(60, room)));
    } catch (const std::exception&) {
      // Not numbers: the limit alone decides.
    }
  }
  want = std::clamp<std::size_t>(want, 1, 1600);
  static const std::vector<std::string> kClosings = {"，才终于松了一口气。", "，像是下定了某种决心。", "，身后的灯火一盏盏暗了下去。"};
  std::u32string out;
  // An unfinished last sentence is finished first; asked only for that, nothing more is written.
  bool unfinished = var(r.variables, "context").find("上一句未完成") != std::string::npos;
  if (unfinished) out = u32(rng.pick(kClosings));
  bool onlyClose = var(r.variables, "query").rfind("只补完整当前最后一句", 0) == 0;
  auto start = rng.below(kChapterParagraphs.size());
  // Steps through the twelve paragraphs by 5 from a random start. Since 5 and 12 share no factor,
  // all twelve appear before any repeats. The loop stops only after reaching want, so the last
  // paragraph may overshoot.
  for (std::size_t i = 0; out.size() < want && !(onlyClose && unfinished); ++i) {
    if (!out.empty()) out += U"\n\n";
    out += u32(fill(kChapterParagraphs[(start + i * 5) % kChapterParagraphs.size()], n));
  }
  ChapterDraft d;
  // Cuts the text to the limit in code points and trims trailing whitespace. d.cut then records
  // whether the text no longer ends in a sentence mark or closing quote. Otherwise cut keeps the
  // value ChapterDraft starts with.
  if (limit && out.size() > limit) {
    out.resize(limit);
    while (!out.empty() && mz::text::isSpace(out.back())) out.pop_back();
    auto last = out.empty() ? U' ' : out.back();
    d.cut = !(sentenceEnd(last) || last == U'”' || last == U'」');
  }
  d.text = u8(out);
  return d;
}


// A linear scan of kScenes that returns nullptr for unknown codes. The pointer refers to the
// static table.
const Scene* findScene(std::string_view code) {
  for (auto& s : kScenes)
    if (s.code == code) return &s;
  return nullptr;
}

// Counts every two- and three-character run of non-function Han characters and keeps runs seen at
// least twice. Results are ordered by count, highest first, and ties go to the earlier first
// appearance.
std::vector<std::string> namesIn(const json& variables, std::size_t max) {
  std::string all;
  collectText(variables, all);
  auto t = u32(all.substr(0, 200000));
  std::map<std::u32string, std::pair<int, std::size_t>> counts;  // run -> (count, first position)
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (std::size_t len = 2; len <= 3 && i + len <= t.size(); ++len) {
      bool ok = true;
      for (std::size_t k = 0; k < len && ok; ++k) ok = isHan(t[i + k]) && !functionChar(t[i + k]);
      // If a character fails at length 2, the length-3 run through it fails too, so scanning from
      // this start stops.
      if (!ok) break;
      auto& e = counts[t.substr(i, len)];
      if (e.first++ == 0) e.second = i;
    }
  }
  std::vector<std::pair<std::u32string, std::pair<int, std::size_t>>> found;
  for (auto& [run, e] : counts) {
    if (e.first < 2) continue;
    // A three-character run as frequent as its first two characters is the whole name.
    if (run.size() == 2) {
      bool longer = false;
      for (auto& [other, oe] : counts)
        if (other.size() == 3 && other.compare(0, 2, run) == 0 && oe.first == e.first) longer = true;
      if (longer) continue;
    } else if (counts[run.substr(0, 2)].first != e.first) {
      continue;
    }
    found.emplace_back(run, e);
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) {
    return a.second.first != b.second.first ? a.second.first > b.second.first : a.second.second < b.second.second;
  });
  std::vector<std::string> out;
  for (auto& f : found) {
    if (out.size() >= max) break;
    out.push_back(u8(f.first));
  }
  return out;
}

std::string offlineAnswer(const Request& r, std::int64_t seed) {
  // The generator is seeded before the workflow check, but workflow scenes get the raw seed and
  // the draft instead.
  Rng rng{static_cast<std::uint64_t>(seed) ^ fnv(r.scene->code, fnv(r.variables.dump(-1, ' ', false, json::error_handler_t::replace)))};
  if (r.scene->kind == ReplyKind::Workflow) return workflow::offlineAnswer(r, r.draft, seed);
  auto n = nameOf(r, rng);
  std::string code(r.scene->code);
  auto selection = var(r.variables, "selection");
  if (code == "text_autocomplete") return continuation(r, n, rng);
  if (code == "text_polish") return polish(selection, n, rng, false);
  if (code == "text_custom") return polish(selection, n, rng, true);
  if (code == "text_expand")
    return selection + fill("{n}没有急着开口，目光在四周停留了片刻。空气里浮着一层若有若无的凉意，仿佛有什么正在悄悄改变。", n);
  if (code == "text_fix") return fix(selection);
  // Any scene code ending in "_naming" goes to names. Other codes are then checked in this order,
  // so the Json kind is tested before the single-code cases below.
  if (code.size() > 7 && code.compare(code.size() - 7, 7, "_naming") == 0) return names(r, rng);
  if (code == "chat_with_context") return chat(r, n, rng);
  if (r.scene->kind == ReplyKind::Json) return fencedJson(r, n);
  if (code == "workflow_chapter_summary") return chapterSummary(r, n);
  if (code == "workflow_write") return offlineChapter(r, seed).text;
  // Structured scenes (the chapter gate, replan, segment and command steps) are answered
  // elsewhere. The chapter summary is tested before this line.
  if (r.scene->kind == ReplyKind::Structured) return offlineStructured(r, seed);
  if (code == "summary_generate") {
    auto title = var(r.variables, "title");
    auto category = var(r.variables, "category");
    return "《" + (title.empty() ? std::string("未命名作品") : title) + "》：" + (category.empty() ? "玄幻" : category) +
           "世界里，一个不起眼的少年捡到了一枚会说话的铜钱。从那天起，他的每一次选择都被人提前写好了结局——除了最后一次。";
  }
  if (code == "summary_polish")
    return polish(selection, n, rng, false) + "而这一切，才刚刚开始。";
  if (code == "cover_prompt_enhance")
    return "暮色中的古城城楼，" + n + "独立于城头，衣袂翻飞，远山层叠，天边残阳如血，电影感构图，细腻光影。";
  if (code == "char_appearance") return fill("{n}身形清瘦，眉目疏朗，左手虎口有一道旧疤，笑起来时眼角微微上挑。", n);
  if (code == "char_personality") return fill("{n}外冷内热，话不多，认准的事绝不回头；对旁人的好意总是先怀疑三分。", n);
  if (code == "char_backstory") return fill("{n}幼年随母亲流落边城，十二岁那年母亲病故，被一位游方郎中收养，学得一手医术，也背上了一笔旧债。", n);
  if (code == "outline_polish" || code == "setting_generate") {
    auto content = var(r.variables, "content");
    if (content.empty()) content = selection;
    return fill("【核心冲突】{n}必须在七日之内做出选择。\n【推进】每一次让步都换来更大的代价。\n【收束】", n) +
           (content.empty() ? fill("{n}最终以退为进，保住了真正重要的东西。", n) : content);
  }
  // Codes not matched above get an inline or beat continuation.
  return continuation(r, n, rng);
}

// Appends each variable under a 【key】 heading in the object's iteration order. Strings go in as
// they are; other values are JSON-encoded with invalid UTF-8 replaced.
std::string upstreamPrompt(const Request& r) {
  std::string out(r.scene->prompt);
  if (r.variables.is_object()) {
    for (auto it = r.variables.begin(); it != r.variables.end(); ++it) {
      std::string value = it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, json::error_handler_t::replace);
      // Only empty strings are skipped. A number 0 or a null encodes as "0" or "null" and is kept.
      if (value.empty()) continue;
      out += "\n\n【" + it.key() + "】\n" + value;
    }
  }
  // Workflow scenes also get the builder draft's context appended after the variables.
  if (r.scene->kind == ReplyKind::Workflow) out += workflow::draftContext(r.draft);
  return out;
}

// Splits the text into chunks of 1–4 code points, seeded by the text, so equal input splits the
// same way. Example: ten code points might split 3+1+4+2. The chunks join back to the original
// text, and empty text gives no chunks.
std::vector<std::string> pieces(std::string_view text, std::int64_t seed) {
  Rng rng{static_cast<std::uint64_t>(seed) ^ fnv(text)};
  std::vector<std::string> out;
  auto t = u32(text);
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1 + rng.below(4);
    out.push_back(u8(t.substr(i, len)));
    i += len;
  }
  return out;
}

}  // namespace mz::svc::ai
