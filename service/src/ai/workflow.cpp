/*
 * Builds and reads the JSON answers of the book builder's workflow scenes: idea, genre, market,
 * world, world levels, roles and outline. The offline path hashes the seed, scene code, variables
 * and draft into one splitmix64 generator, flattens the draft into a Draft, guesses a story Kind
 * from its words and fills fixed phrase banks with draft values, so equal inputs always give equal
 * JSON. The reading path pulls one JSON value out of a model's reply, whether fenced, followed by
 * prose or cut off. It unwraps a lone "data" key and normalises the value for its scene, or
 * returns nothing when the value is unusable. draftContext turns the draft into prompt text for an
 * AI service.
 */
#include "ai/workflow.hpp"

#include <algorithm>
#include <vector>

#include <mz/text.hpp>

namespace mz::svc::ai::workflow {

namespace {

// splitmix64, as the offline writer's other scenes use.
struct Rng {
  // The whole generator state. Each next() adds a fixed increment and mixes the result, so the
  // sequence depends only on the starting value set by offlineAnswer.
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Maps a 64-bit draw to [0, n) by modulo. It returns 0 when n is 0, so callers that index with
  // it must pass non-empty ranges.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  // Returns a reference into `v`. Every caller here passes one of the non-empty static banks.
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
  // `n` different entries of `v` (fewer when it is shorter), in a random order.
  template <typename T>
  std::vector<T> some(const std::vector<T>& v, std::size_t n) {
    // Shuffles a copy, so the caller's vector keeps its order and the picks are distinct positions
    // rather than distinct values.
    std::vector<T> all = v;
    // Fisher–Yates from the back: slot i-1 swaps with a random slot in [0, i). Each draw consumes
    // one value of the stream, so a change to the bank size changes every later draw.
    for (std::size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[below(i)]);
    // Truncates after the full shuffle. Asking for 3 of a 4-entry bank still shuffles all 4, then
    // keeps the first 3.
    all.resize(std::min(n, all.size()));
    return all;
  }
};

// FNV-1a style 64-bit hash over the bytes. The optional start value lets calls chain, so
// offlineAnswer can fold several strings into one number.
std::uint64_t fnv(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Compact JSON with no ASCII escaping. Invalid UTF-8 is replaced instead of throwing, so hashing
// or prompting never fails on odd bytes in a draft.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Returns a copy of the member, or null when `j` is not an object or lacks the key. This lets
// lookups chain through missing levels, as in at(at(d, "rolesData"), "protagonist").
json at(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? json(nullptr) : *it;
}

// Works on the units mz::text::decode yields rather than on bytes, so trimming is done by whole
// characters that mz::text::isSpace accepts.
std::string trim(std::string_view s) {
  auto t = mz::text::decode(s);
  std::size_t b = 0, e = t.size();
  while (b < e && mz::text::isSpace(t[b])) ++b;
  while (e > b && mz::text::isSpace(t[e - 1])) --e;
  // Re-encodes only the kept range. An all-space input gives an empty string.
  return mz::text::encode(t.substr(b, e - b));
}

// A value read as text: strings trimmed, numbers and booleans written out, others empty.
std::string text(const json& v) {
  // A string is trimmed, a number or boolean gives its JSON spelling (3 gives "3", true gives
  // "true"), and null, arrays and objects give "", which the callers treat as absent.
  if (v.is_string()) return trim(v.get<std::string>());
  if (v.is_number() || v.is_boolean()) return v.dump();
  return {};
}

// The workhorse reader: a missing key, a non-object `j` or a blank string all come back as "".
std::string str(const json& j, const char* key) { return text(at(j, key)); }

// Counts decoded units, not bytes. A 60-character limit keeps up to 60 characters, and a shorter
// string is returned unchanged without re-encoding.
std::string cut(const std::string& s, std::size_t n) {
  auto t = mz::text::decode(s);
  return t.size() <= n ? s : mz::text::encode(t.substr(0, n));
}

// Replaces every occurrence of `key`. The next search starts after the inserted value, so a value
// that itself contains the key is not expanded again.
std::string fill(std::string s, std::string_view key, const std::string& value) {
  for (auto p = s.find(key); p != std::string::npos; p = s.find(key, p + value.size())) s.replace(p, key.size(), value);
  return s;
}

// ---- what the draft already holds -------------------------------------------------------------

struct Draft {
  // Every field is trimmed text, "" when the draft lacks it. The scene builders test these for
  // emptiness and substitute fixed default phrases.
  std::string idea, genreTitle, genreIntro, audience, platform, category, powerSource, socialOrder, hero;
  std::vector<std::string> tags, levels, roleNames;
  std::vector<std::pair<std::string, std::string>> roles;  // name, function
};

// Expects the builder's draft layout: ideaText, then genreData, marketData, worldData and
// rolesData objects. Any part that is missing or of the wrong type leaves its fields empty instead
// of failing.
Draft readDraft(const json& d) {
  Draft out;
  out.idea = str(d, "ideaText");
  auto genre = at(d, "genreData");
  out.genreTitle = str(genre, "title");
  out.genreIntro = str(genre, "intro");
  auto tags = at(genre, "tags");
  // A genre tag may be a bare string or an object with a "label". Blank labels are skipped.
  if (tags.is_array())
    for (auto& t : tags) {
      auto label = t.is_string() ? text(t) : str(t, "label");
      if (!label.empty()) out.tags.push_back(label);
    }
  auto market = at(d, "marketData");
  out.audience = str(market, "audience");
  out.platform = str(market, "platform");
  out.category = str(market, "category");
  auto world = at(d, "worldData");
  out.powerSource = str(world, "powerSource");
  out.socialOrder = str(world, "socialOrder");
  auto levels = at(world, "levelSystem");
  if (levels.is_array())
    for (auto& l : levels)
      if (auto t = str(l, "title"); !t.empty()) out.levels.push_back(t);
  auto roles = at(d, "rolesData");
  out.hero = str(at(roles, "protagonist"), "name");
  auto support = at(roles, "supportingRoles");
  if (support.is_array())
    for (auto& r : support)
      if (auto n = str(r, "name"); !n.empty()) {
        out.roleNames.push_back(n);
        out.roles.emplace_back(n, str(r, "role"));
      }
  return out;
}

// The kind of story an idea reads as, from its words (the genre's and market's when chosen).
enum class Kind { Xianxia, Urban, SciFi, History, Mystery, Romance };

// Concatenates the query and the draft's idea, genre and category text, plus every tag, and looks
// for substrings.
Kind kindOf(const Draft& d, const std::string& query) {
  std::string all = query + d.idea + d.genreTitle + d.genreIntro + d.category;
  for (auto& t : d.tags) all += t;
  auto has = [&](std::initializer_list<const char*> words) {
    for (auto w : words)
      if (all.find(w) != std::string::npos) return true;
    return false;
  };
  // The tests run in a fixed order and the first hit wins. An idea that names both a sci-fi word
  // and a xianxia word reads as SciFi, and one with no listed word falls through to Urban. The
  // ASCII "AI" matches only upper case.
  if (has({"科幻", "星际", "机甲", "赛博", "末世", "太空", "AI", "基因"})) return Kind::SciFi;
  if (has({"仙侠", "修仙", "修真", "玄幻", "宗门", "灵根", "飞升", "妖"})) return Kind::Xianxia;
  if (has({"历史", "朝堂", "王朝", "皇帝", "穿越古代", "将军", "科举"})) return Kind::History;
  if (has({"悬疑", "凶案", "推理", "诡异", "侦探", "命案", "规则"})) return Kind::Mystery;
  if (has({"言情", "甜宠", "恋爱", "婚", "总裁", "女主"})) return Kind::Romance;
  return Kind::Urban;
}

// The category label written into meta and market answers. Urban is the default for any kind not
// listed.
const char* categoryOf(Kind k) {
  switch (k) {
    case Kind::Xianxia: return "仙侠";
    case Kind::SciFi: return "科幻";
    case Kind::History: return "历史";
    case Kind::Mystery: return "悬疑";
    case Kind::Romance: return "言情";
    default: return "都市";
  }
}

// ---- the scenes -------------------------------------------------------------------------------

const std::vector<std::string> kSurnames = {"沈", "陆", "顾", "林", "苏", "周", "谢", "秦", "江", "叶", "萧", "温", "裴", "宋"};
// Surnames times given names give 14 × 18 = 252 combinations for personName.
const std::vector<std::string> kGiven = {"青", "离", "行舟", "晚", "砚", "望", "听澜", "惊鸿", "知微", "怀瑾",
                                         "长歌", "若寒", "星河", "明烛", "归远", "照夜", "南乔", "既白"};

// Tries up to 50 random combinations that are not yet in `used`. Each name found is appended, so
// one call sequence never repeats a name.
std::string personName(Rng& rng, std::vector<std::string>& used) {
  for (int tries = 0; tries < 50; ++tries) {
    auto n = rng.pick(kSurnames) + rng.pick(kGiven);
    if (std::find(used.begin(), used.end(), n) == used.end()) {
      used.push_back(n);
      return n;
    }
  }
  // After 50 collisions the name gets the current size of `used` as a numeric suffix, so a name is
  // returned even when the banks are nearly exhausted.
  auto n = rng.pick(kSurnames) + rng.pick(kGiven) + std::to_string(used.size());
  used.push_back(n);
  return n;
}

// The idea scene: the query, if given, opens the sentence. Otherwise a random protagonist does,
// and a random twist and stake follow.
json idea(const std::string& query, Rng& rng) {
  static const std::vector<std::string> kWho = {"一个能看见寿命余额的医生", "一名只会写废稿的网文作者", "一个被退婚的外门弟子",
                                                "一位在殡仪馆值夜班的实习生", "一个穿越到末世的外卖员", "一名刚被裁员的程序员"};
  static const std::vector<std::string> kTwist = {"某天发现全城人的寿命都变成了“24小时”",
                                                  "发现自己写下的情节会在第二天变成现实",
                                                  "在退婚当晚听见了宗门祖师的求救声",
                                                  "收到一封落款为十年后自己的遗书",
                                                  "发现每送出一单外卖，就能从顾客身上借到一种能力",
                                                  "被一段来历不明的代码选中，成了城市规则的修补者"};
  static const std::vector<std::string> kStake = {"他必须在期限之前找到源头", "而第一个消失的人，正是他自己",
                                                  "可每一次改写，都要付出一段记忆", "背后牵出一场延续百年的交易"};
  std::string text;
  // A query made only of whitespace counts as none.
  auto seed = trim(query);
  if (!seed.empty())
    text = cut(seed, 60) + "——" + rng.pick(kTwist) + "，" + rng.pick(kStake) + "。";
  else
    text = rng.pick(kWho) + "，" + rng.pick(kTwist) + "，" + rng.pick(kStake) + "。";
  // Variant is a draw in [0, 1000) that tells offline ideas apart. It is taken after the text, so
  // it consumes a later value of the stream.
  return {{"text", text}, {"meta", {{"source", "offline"}, {"variant", static_cast<int>(rng.below(1000))}}}};
}

// The genre scene offers up to three options from the bank of the idea's Kind.
json genre(const Draft& d, const std::string& query, Rng& rng) {
  auto kind = kindOf(d, query);
  struct Option {
    const char* title;
    const char* intro;
    std::vector<const char*> tags;
  };
  static const std::vector<Option> kXianxia = {
      {"废柴逆袭·宗门争锋", "被看不起的少年握住一门失传功法，在宗门大比中一鸣惊人。", {"逆袭", "宗门", "升级流"}},
      {"长生问道·凡人修仙", "资质平平的凡人靠谨慎与算计，一步步走上长生路。", {"凡人流", "稳健", "长生"}},
      {"诸天剑主·以剑证道", "一柄残剑、一段残魂，少年以剑开路，斩尽不平。", {"剑修", "热血", "无敌流"}},
      {"仙门秘辛·诡道修行", "修行之路处处是局，看似仙门，实为囚笼。", {"诡道", "反转", "悬疑"}}};
  static const std::vector<Option> kUrban = {
      {"都市异能·规则修补者", "平凡人卷入城市暗面的规则之争，用小人物的智慧撬动大局。", {"都市异能", "规则", "智斗"}},
      {"逆袭人生·重返巅峰", "跌到谷底的主角抓住唯一的机会，一步步夺回属于自己的一切。", {"逆袭", "爽文", "事业"}},
      {"神医在世·妙手回春", "一手医术救人也救己，牵出豪门与江湖的旧账。", {"神医", "都市", "打脸"}},
      {"日常系·烟火人间", "小店、老街、邻里，温暖日常里藏着不寻常的秘密。", {"日常", "治愈", "群像"}}};
  static const std::vector<Option> kSciFi = {
      {"末世求生·基地崛起", "灾变降临，主角带着一座移动基地在废土上重建秩序。", {"末世", "基地", "生存"}},
      {"星际远征·舰队指挥", "边境小兵临危受命，指挥残破舰队横穿星海。", {"星际", "战争", "成长"}},
      {"赛博都市·意识黑客", "在义体与数据的城市里，一名黑客追查被删除的记忆。", {"赛博朋克", "黑客", "悬疑"}}};
  static const std::vector<Option> kHistory = {
      {"寒门崛起·朝堂争锋", "寒门书生以一纸策论入局，在权谋漩涡中步步登高。", {"权谋", "科举", "逆袭"}},
      {"边关烽火·将门风骨", "没落将门之后重回边关，以少胜多守住一城。", {"战争", "热血", "家国"}},
      {"穿越种田·富甲一方", "穿越者用现代见识经营一方田庄，带着全村过上好日子。", {"种田", "经营", "轻松"}}};
  static const std::vector<Option> kMystery = {
      {"诡异规则·生存游戏", "被拉入诡异副本，只有看懂规则的人才能活到天亮。", {"规则怪谈", "生存", "烧脑"}},
      {"刑侦档案·无声证词", "新人法医与老刑警联手，在一具具沉默的遗体里找回真相。", {"刑侦", "推理", "双男主"}},
      {"民俗奇谈·夜行人", "走街串巷的夜行人，专接别人不敢接的怪事。", {"民俗", "灵异", "单元剧"}}};
  static const std::vector<Option> kRomance = {
      {"先婚后爱·双向奔赴", "一纸协议婚姻，两个嘴硬心软的人慢慢走进彼此。", {"先婚后爱", "甜宠", "双强"}},
      {"重生复仇·大女主", "重活一世，她不再委屈求全，步步为营夺回人生。", {"重生", "大女主", "爽文"}},
      {"破镜重圆·久别重逢", "十年后重逢，当年没说出口的话终于有了答案。", {"破镜重圆", "虐恋", "治愈"}}};
  // Mystery and Romance have their own banks here. Every other kind not matched, including Urban,
  // uses kUrban.
  const auto& bank = kind == Kind::Xianxia ? kXianxia
                     : kind == Kind::SciFi ? kSciFi
                     : kind == Kind::History ? kHistory
                     : kind == Kind::Mystery ? kMystery
                     : kind == Kind::Romance ? kRomance
                                             : kUrban;
  // Shuffles indices rather than options, so each option's id can stay its bank position plus one.
  // A given option always has the same id, whatever order it is offered in.
  std::vector<std::size_t> order(bank.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  order = rng.some(order, 3);
  json options = json::array();
  // The query wins over the draft idea. Only the first 24 characters are quoted into each intro,
  // and nothing is added when both are empty.
  auto hook = cut(trim(query.empty() ? d.idea : query), 24);
  for (auto i : order) {
    auto& o = bank[i];
    json tags = json::array();
    // Only the first tag of each option is marked hot.
    for (std::size_t k = 0; k < o.tags.size(); ++k) tags.push_back({{"label", o.tags[k]}, {"hot", k == 0}});
    std::string intro = o.intro;
    if (!hook.empty()) intro += "开篇即从“" + hook + "”切入。";
    options.push_back({{"id", static_cast<int>(i) + 1}, {"title", o.title}, {"intro", intro}, {"tags", tags},
                       {"meta", {{"kind", categoryOf(kind)}}}});
  }
  return {{"options", options}};
}

// The market scene: Romance reads as a female audience and every other kind as male, and the
// platform is drawn from the matching list.
json market(const Draft& d, const std::string& query, Rng& rng) {
  auto kind = kindOf(d, query);
  std::string audience = kind == Kind::Romance ? "女频" : "男频";
  static const std::vector<std::string> kMale = {"起点", "番茄", "七猫", "纵横", "飞卢"};
  static const std::vector<std::string> kFemale = {"晋江", "番茄", "七猫", "长佩"};
  auto platform = rng.pick(kind == Kind::Romance ? kFemale : kMale);
  // The profile code combines audience and pace: Romance with a platform from the fast pair gives
  // "female_fast", and a male kind on any other platform gives "male_steady".
  std::string code = std::string(kind == Kind::Romance ? "female_" : "male_") + (platform == "番茄" || platform == "七猫" ? "fast" : "steady");
  return {{"audience", audience},
          {"platform", platform},
          {"category", categoryOf(kind)},
          {"workflowProfileCode", code},
          {"meta", {{"reason", std::string(categoryOf(kind)) + "题材在" + platform + "的" + audience + "读者中更容易起量"}}}};
}

// Returns a six-rung ladder whose descriptions name the power source.
json levels(Kind kind, const std::string& source, Rng& rng) {
  static const std::vector<std::vector<std::string>> kLadders = {
      {"炼气", "筑基", "金丹", "元婴", "化神", "渡劫"},
      {"觉醒", "掌控", "共鸣", "领域", "规则", "超凡"},
      {"一阶改造", "二阶改造", "三阶改造", "临界", "升格", "奇点"},
      {"九品", "七品", "五品", "三品", "一品", "国士"},
      {"见习", "入门", "熟手", "行家", "宗师", "传说"}};
  // The ladder follows the kind, and Mystery and Romance share the last ladder. This line reads no
  // random value.
  std::size_t idx = kind == Kind::Xianxia ? 0 : kind == Kind::SciFi ? 2 : kind == Kind::History ? 3 : kind == Kind::Urban ? 1 : 4;
  // One draw in four replaces the kind's ladder with any ladder, so the offline output sometimes
  // crosses genres. The second draw happens only on that branch.
  if (rng.below(4) == 0) idx = rng.below(kLadders.size());
  // Indexed by rung, so every ladder in kLadders must keep exactly six entries.
  static const std::vector<std::string> kDesc = {"初窥门径，能借{s}之力强化己身",
                                                 "可稳定调动{s}，在同辈中崭露头角",
                                                 "{s}凝而不散，可独当一面",
                                                 "以{s}开辟自身领域，足以左右一场战局",
                                                 "触及{s}的本源，言出即是规矩",
                                                 "与{s}合一，站在这个世界的顶点"};
  json out = json::array();
  // The source is shortened to 12 characters, and a fixed phrase stands in when it is empty, as it
  // is when the world-level scene gets no query.
  auto s = source.empty() ? std::string("本源之力") : cut(source, 12);
  for (std::size_t i = 0; i < kLadders[idx].size(); ++i)
    out.push_back({{"title", kLadders[idx][i]}, {"desc", fill(kDesc[i], "{s}", s)}});
  return out;
}

// The world scene draws three distinct power sources and three social orders, then builds the
// level ladder from the first source drawn.
json world(const Draft& d, const std::string& query, Rng& rng) {
  auto kind = kindOf(d, query);
  static const std::vector<std::string> kXianxia = {"天地灵气", "血脉传承", "残缺剑意", "香火愿力", "星辰之力"};
  static const std::vector<std::string> kUrban = {"城市规则", "情绪能量", "契约系统", "寿命点数", "梦境碎片"};
  static const std::vector<std::string> kSciFi = {"基因解锁", "灵能芯片", "暗物质引擎", "意识上传"};
  static const std::vector<std::string> kOther = {"民间秘术", "气运国运", "规则契约", "古老誓约"};
  static const std::vector<std::string> kOrders = {"宗门林立，强者为尊", "世家把持资源，寒门难出头", "朝廷与江湖暗中角力",
                                                   "财团掌控城市，底层靠黑市求生", "秩序局监管异能者，违规者抹除",
                                                   "联邦议会与军方分庭抗礼"};
  // History, Mystery and Romance share kOther. Each bank has at least four entries, so ps is never
  // empty and ps.front() is defined.
  const auto& sources = kind == Kind::Xianxia ? kXianxia : kind == Kind::SciFi ? kSciFi : kind == Kind::Urban ? kUrban : kOther;
  auto ps = rng.some(sources, 3);
  auto os = rng.some(kOrders, 3);
  return {{"powerSources", ps}, {"socialOrders", os}, {"levelSystem", levels(kind, ps.front(), rng)},
          {"meta", {{"kind", categoryOf(kind)}}}};
}

// The roles scene invents a protagonist and four supporting roles, with names that avoid those
// already in the draft.
json roles(const Draft& d, const std::string& query, Rng& rng) {
  auto kind = kindOf(d, query);
  // Seeded with the draft's supporting-role names, so a generated name never collides with an
  // existing role.
  std::vector<std::string> used = d.roleNames;
  auto hero = personName(rng, used);
  auto source = d.powerSource.empty() ? std::string("这个世界的力量") : d.powerSource;
  auto order = d.socialOrder.empty() ? std::string("眼下的秩序") : d.socialOrder;
  // The goal spans the draft's whole ladder, from its first level to its last. Fixed phrases stand
  // in when the draft has no levels.
  auto firstLevel = d.levels.empty() ? std::string("最底层") : d.levels.front();
  auto topLevel = d.levels.empty() ? std::string("顶点") : d.levels.back();
  static const std::vector<std::string> kTraits = {"隐忍", "毒舌", "护短", "谨慎", "腹黑", "重情", "果决"};
  static const std::vector<std::string> kFingers = {"能看见他人寿命余额的眼睛", "一本会自己续写的旧册子", "随身的残魂师父",
                                                    "可回溯三息的怀表", "能借用他人能力的契约"};
  // The tags and the two personality traits are drawn separately, so a trait may repeat a tag or
  // the other trait.
  json protagonist = {{"name", hero},
                      {"tags", rng.some(kTraits, 3)},
                      {"personality", "表面" + rng.pick(kTraits) + "，骨子里" + rng.pick(kTraits) + "，认准的事绝不回头"},
                      {"goal", "在" + order + "的格局里，从" + firstLevel + "一路走到" + topLevel + "，查清" +
                                   (d.idea.empty() ? std::string("身世之谜") : cut(d.idea, 16)) + "背后的真相"},
                      {"goldenFinger", rng.pick(kFingers)},
                      {"goldenDesc", "与" + source + "同源，越用越强，但每次动用都要付出代价"},
                      {"meta", {{"kind", categoryOf(kind)}}}};
  struct Slot {
    const char* role;
    const char* desc;
    bool antagonist;
  };
  // Placeholders in the descriptions: {h} is the hero, {o} the social order, {s} the power source
  // and {t} the top level. Entries 2 and 4 are the antagonists.
  static const std::vector<Slot> kSlots = {
      {"挚友", "与{h}同出身，最早察觉{h}的秘密，嘴上嫌弃却总在关键时刻挡在前面。", false},
      {"军师", "熟知{o}里的门道，替{h}谋划每一步，但有自己的盘算。", false},
      {"宿敌", "同样修习{s}的天才，视{h}为踏脚石，是{h}前期最大的压力。", true},
      {"引路人", "曾站在{t}的前辈，隐姓埋名，把{h}带进真正的{s}之门。", false},
      {"幕后黑手", "借{o}之名行私欲之实，一切风波的源头，直到卷末才露出真面目。", true},
      {"红颜知己", "看穿{h}伪装的人，与{h}并肩也与{h}争执，感情线的核心。", false}};
  // Four of six slots, so on most draws an antagonist is already among them.
  auto slots = rng.some(kSlots, 4);
  // At least one antagonist, so that the outline has someone to stand against.
  if (std::none_of(slots.begin(), slots.end(), [](const Slot& s) { return s.antagonist; })) slots.back() = kSlots[2];
  json support = json::array();
  int id = 1;
  for (auto& s : slots) {
    // Names are drawn after the slot draws, so the order of random draws, and so the names, depend
    // on the slot choice.
    auto name = personName(rng, used);
    std::string desc = s.desc;
    desc = fill(fill(fill(fill(desc, "{h}", hero), "{o}", order), "{s}", source), "{t}", topLevel);
    support.push_back({{"id", id++}, {"name", name}, {"role", s.role}, {"desc", desc}, {"isAntagonist", s.antagonist},
                       {"meta", {{"source", "ai"}}}});
  }
  return {{"protagonist", protagonist}, {"supportingRoles", support}};
}

// The outline scene builds the book plan, a first-volume plan, a first-segment plan with its
// chapters, a preview of later segments and all volumes with their chapters, from the draft's
// cast, world and levels.
json outline(const Request& r, const Draft& d, Rng& rng) {
  auto num = [&](const char* key, int def, int lo, int hi) {
    auto v = at(r.variables, key);
    // A missing or non-integer variable takes the default. The result is clamped, so volumeCount 0
    // becomes 1 and 50 becomes 10.
    int n = v.is_number_integer() ? v.get<int>() : def;
    return std::clamp(n, lo, hi);
  };
  int volumeCount = num("volumeCount", 3, 1, 10);
  int perVolume = num("chaptersPerVolume", 20, 1, 100);
  // Segments are five chapters, or the whole volume when it is shorter. volumeCount is at least 1
  // and segmentSize is at most perVolume, so volumes[0] and its first segmentSize chapters always
  // exist below.
  int segmentSize = std::min(perVolume, 5);
  std::string hero = d.hero.empty() ? std::string("主角") : d.hero;
  std::vector<std::string> allies, foes;
  // Sorts the draft's roles by their function text: a function containing one of three antagonist
  // words makes the role a foe, and every other role is an ally.
  for (auto& [name, fn] : d.roles) {
    (fn.find("宿敌") != std::string::npos || fn.find("黑手") != std::string::npos || fn.find("反派") != std::string::npos
         ? foes
         : allies)
        .push_back(name);
  }
  // Antagonists as the draft marks them.
  {
    // Read from the raw draft because Draft keeps no flag. A role flagged isAntagonist moves to
    // the foes, and a name already among the foes is not added twice.
    auto support = at(at(r.draft, "rolesData"), "supportingRoles");
    if (support.is_array())
      for (auto& s : support)
        if (at(s, "isAntagonist") == true) {
          auto n = str(s, "name");
          if (!n.empty() && std::find(foes.begin(), foes.end(), n) == foes.end()) {
            foes.push_back(n);
            allies.erase(std::remove(allies.begin(), allies.end(), n), allies.end());
          }
        }
  }
  // Placeholders keep both lists non-empty, so the modulo indexing below never divides by zero.
  if (allies.empty()) allies.push_back("旧友");
  if (foes.empty()) foes.push_back("对手");
  auto source = d.powerSource.empty() ? std::string("力量") : d.powerSource;
  auto order = d.socialOrder.empty() ? std::string("旧秩序") : d.socialOrder;
  // Clamps past the top: with four levels, level(7) and level(99) both give the fourth. Volume v
  // spans levels 2v to 2v+1.
  auto level = [&](int i) {
    if (d.levels.empty()) return std::string("更高一层");
    return d.levels[std::min<std::size_t>(static_cast<std::size_t>(i), d.levels.size() - 1)];
  };
  static const std::vector<std::string> kVolumeNames = {"初入{o}", "风起{s}", "暗潮", "破局", "登临", "归来", "终章"};
  static const std::vector<std::string> kTags = {"铺垫", "冲突", "反转", "爽点", "钩子", "过渡"};
  static const std::vector<std::string> kBeats = {
      "{h}在{o}的夹缝里第一次动用{s}，险些暴露",
      "{a}带来一条线索，{h}决定冒险一试",
      "{f}设下圈套，{h}被逼入绝境",
      "{h}以弱胜强，当众打脸{f}",
      "{a}的隐瞒被揭开，两人第一次起了争执",
      "{h}突破到{l}，却发现代价远超预期",
      "一场交易牵出{f}背后的人，{h}被迫站队",
      "{h}与{a}联手夜探，拿到关键证据",
      "{f}反咬一口，{h}背上罪名",
      "{h}当众翻盘，把真相摆到所有人面前"};
  json volumes = json::array();
  json budget = json::array();
  // Volume names cycle through seven patterns by modulo, so volume 8 reuses the first name.
  for (int v = 0; v < volumeCount; ++v) {
    auto name = fill(fill(kVolumeNames[static_cast<std::size_t>(v) % kVolumeNames.size()], "{o}", cut(order, 4)), "{s}",
                     cut(source, 4));
    json chapters = json::array();
    for (int c = 0; c < perVolume; ++c) {
      // Allies rotate every chapter and shift by one each volume. Foes change every three
      // chapters, so chapters 1 to 3 of volume 1 share one foe.
      auto ally = allies[static_cast<std::size_t>(c + v) % allies.size()];
      auto foe = foes[static_cast<std::size_t>(c / 3 + v) % foes.size()];
      // Each volume shifts the beat by three, and a draw of 0 to 2 jitters it. With ten beats,
      // chapter 1 of volume 1 gets beat 0, 1 or 2.
      auto beat = kBeats[(static_cast<std::size_t>(c) + rng.below(3) + static_cast<std::size_t>(v) * 3) % kBeats.size()];
      auto summary = fill(fill(fill(fill(fill(fill(beat, "{h}", hero), "{a}", ally), "{f}", foe), "{o}", order), "{s}", source),
                          "{l}", level(v * 2 + c / 8));
      // The title is the chapter number followed by the first 8 characters of its summary.
      auto title = "第" + std::to_string(c + 1) + "章 " + cut(summary, 8);
      // The tag index is the chapter position plus a draw of 0 or 1, modulo the six tags.
      chapters.push_back({{"title", title}, {"tag", kTags[(static_cast<std::size_t>(c) + rng.below(2)) % kTags.size()]},
                          {"summary", summary + "。"}});
    }
    volumes.push_back({{"title", "第" + std::to_string(v + 1) + "卷 " + name},
                       {"meta", hero + "从" + level(v * 2) + "到" + level(v * 2 + 1) + "，与" + foes[static_cast<std::size_t>(v) % foes.size()] + "的较量" +
                                    (v + 1 == volumeCount ? "迎来终局" : "逐步升级")},
                       {"chapters", chapters}});
    // Every volume gets the same budget, since one chaptersPerVolume applies to all of them.
    budget.push_back({{"volumeNo", v + 1}, {"chapterBudget", perVolume}});
  }
  auto foe = foes.front();
  auto ally = allies.front();
  json bookPlan = {{"readerPromise", "看" + hero + "在" + order + "里凭" + source + "一路逆袭，每卷都有一次大翻盘"},
                   {"mainConflict", hero + "与" + foe + "围绕" + source + "的归属之争"},
                   {"upgradeLine", level(0) + " → " + level(99)},
                   {"emotionalLine", hero + "与" + ally + "从互相试探到生死相托"},
                   {"volumes", budget}};
  json volumePlan = {{"volumeNo", 1},
                     {"title", volumes[0]["title"]},
                     {"chapterBudget", perVolume},
                     {"goal", hero + "在" + cut(order, 12) + "站稳脚跟，突破到" + level(1)},
                     {"conflict", foe + "处处设卡，" + hero + "的秘密随时可能暴露"},
                     {"payoff", hero + "当众击败" + foe + "的爪牙，赢得第一批追随者"},
                     {"exitHook", foe + "背后的人第一次出手，" + ally + "下落不明"}};
  json segmentChapters = json::array();
  // The first segment reuses the first volume's first segmentSize chapters, so both lists show the
  // same text.
  for (int c = 0; c < segmentSize; ++c) segmentChapters.push_back(volumes[0]["chapters"][static_cast<std::size_t>(c)]);
  json segmentPlan = {{"segment",
                       {{"segmentNo", 1},
                        {"chapterStart", 1},
                        {"chapterEnd", segmentSize},
                        {"segmentGoal", hero + "初次动用" + source + "，站到" + foe + "的对面"},
                        {"segmentConflict", foe + "的试探与" + order + "的规矩两面夹击"},
                        {"segmentPayoff", hero + "第一次小胜，拿到进入下一层的资格"},
                        {"segmentHook", ally + "带来一条指向幕后之人的线索"}}},
                      {"chapters", segmentChapters}};
  json future = json::array();
  static const std::vector<std::string> kFunctions = {"升级", "反转", "高潮", "收束"};
  // Covers the rest of the first volume in segments, at most three of them. With 20 chapters per
  // volume this gives 6–10, 11–15 and 16–20; with 3 chapters the first segment already covers all,
  // so the preview is empty.
  for (int s = 1; s * segmentSize < perVolume && s <= 3; ++s)
    future.push_back({{"segmentNo", s + 1},
                      {"chapterStart", s * segmentSize + 1},
                      {"chapterEnd", std::min(perVolume, (s + 1) * segmentSize)},
                      {"segmentFunction", kFunctions[static_cast<std::size_t>(s - 1) % kFunctions.size()]}});
  return {{"bookPlan", bookPlan},
          {"currentVolumePlan", volumePlan},
          {"currentSegmentPlan", segmentPlan},
          {"futureSegmentsPreview", future},
          {"volumes", volumes},
          {"meta", {{"source", "offline"}, {"roles", json(d.roleNames)}}}};
}

// ---- reading a model's answer ------------------------------------------------------------------

json stringList(const json& v) {
  // Accepts a lone string, or an array of strings or objects. From an object it takes "title", or
  // "name" when the title is blank, and blank entries are dropped.
  json out = json::array();
  if (v.is_string()) {
    if (auto t = text(v); !t.empty()) out.push_back(t);
  } else if (v.is_array()) {
    for (auto& e : v) {
      auto t = e.is_object() ? str(e, "title") : text(e);
      if (t.empty() && e.is_object()) t = str(e, "name");
      if (!t.empty()) out.push_back(t);
    }
  }
  return out;
}

// Levels become {title, desc}. The title falls back to "name" and the desc to "description", a
// bare value is a title with an empty desc, and entries without a title are skipped.
json levelList(const json& v) {
  json out = json::array();
  if (!v.is_array()) return out;
  for (auto& e : v) {
    std::string title = e.is_object() ? str(e, "title") : text(e);
    if (title.empty() && e.is_object()) title = str(e, "name");
    if (title.empty()) continue;
    std::string desc = e.is_object() ? str(e, "desc") : "";
    if (desc.empty() && e.is_object()) desc = str(e, "description");
    out.push_back({{"title", title}, {"desc", desc}});
  }
  return out;
}

// Takes the text from a bare string, or from "text" and then "idea". meta is null for a bare
// string.
std::optional<json> readIdea(const json& data) {
  std::string t = data.is_string() ? text(data) : str(data, "text");
  if (t.empty()) t = str(data, "idea");
  if (t.empty()) return std::nullopt;
  return json{{"text", t}, {"meta", at(data, "meta")}};
}

// Always returns a JSON string, "" when none of the keys holds text. This is why readGenre can
// call get<std::string>() on it.
json tagLabel(const json& t) {
  if (t.is_string()) return text(t);
  for (auto key : {"label", "name", "text", "value"})
    if (auto s = str(t, key); !s.empty()) return s;
  return "";
}

std::optional<json> readGenre(const json& data) {
  // Accepts an array of options, an object with an "options" array, or one option object, which is
  // wrapped as a list of one.
  json list = data.is_array() ? data : at(data, "options").is_array() ? at(data, "options") : json::array({data});
  json options = json::array();
  int n = 0;
  for (auto& o : list) {
    // Counted before the skips, so a fallback id is the entry's 1-based position in the model's
    // list, not its position among the kept options.
    ++n;
    if (!o.is_object()) continue;
    auto title = str(o, "title");
    auto intro = str(o, "intro");
    json tags = json::array();
    auto given = at(o, "tags");
    if (given.is_array())
      for (auto& t : given) {
        auto label = tagLabel(t).get<std::string>();
        if (label.empty()) continue;
        // An explicit boolean "hot" wins. Otherwise only the first kept tag is hot, matching the
        // offline writer's shape.
        bool hot = t.is_object() && at(t, "hot").is_boolean() ? at(t, "hot").get<bool>() : tags.empty();
        tags.push_back({{"label", label}, {"hot", hot}});
      }
    // An option needs a title, an intro and at least one labelled tag, and is dropped otherwise.
    if (title.empty() || intro.empty() || tags.empty()) continue;
    json id = at(o, "id");
    if (!id.is_number() && !id.is_string()) id = n;
    options.push_back({{"id", id}, {"title", title}, {"intro", intro}, {"tags", tags}, {"meta", at(o, "meta")}});
  }
  if (options.empty()) return std::nullopt;
  return json{{"options", options}};
}

// Returns nothing unless at least one of audience, platform or category has text. The profile code
// may sit at the top or inside meta, and may end up "".
std::optional<json> readMarket(const json& data) {
  if (!data.is_object()) return std::nullopt;
  json out = json::object();
  for (auto key : {"audience", "platform", "category"})
    if (auto s = str(data, key); !s.empty()) out[key] = s;
  if (out.empty()) return std::nullopt;
  auto code = str(data, "workflowProfileCode");
  if (code.empty()) code = str(at(data, "meta"), "workflowProfileCode");
  out["workflowProfileCode"] = code;
  out["meta"] = at(data, "meta");
  return out;
}

// Each list is normalised on its own, and the answer is rejected only when all three come back
// empty.
std::optional<json> readWorld(const json& data) {
  if (!data.is_object()) return std::nullopt;
  json out = {{"powerSources", stringList(at(data, "powerSources"))},
              {"socialOrders", stringList(at(data, "socialOrders"))},
              {"levelSystem", levelList(at(data, "levelSystem"))},
              {"meta", at(data, "meta")}};
  if (out["powerSources"].empty() && out["socialOrders"].empty() && out["levelSystem"].empty()) return std::nullopt;
  return out;
}

std::optional<json> readWorldLevel(const json& data) {
  // Accepts a bare level array or an object holding "levelSystem".
  auto levels = levelList(data.is_array() ? data : at(data, "levelSystem"));
  if (levels.empty()) return std::nullopt;
  json out = {{"levelSystem", levels}};
  // meta is copied only when present, so an answer without one has no meta key rather than a null.
  if (data.is_object() && data.contains("meta")) out["meta"] = data["meta"];
  return out;
}

std::optional<json> readRoles(const json& data) {
  if (!data.is_object()) return std::nullopt;
  json out = json::object();
  auto p = at(data, "protagonist");
  // A protagonist without a name is left out entirely.
  if (p.is_object() && !str(p, "name").empty()) {
    out["protagonist"] = {{"name", str(p, "name")},
                          {"tags", stringList(at(p, "tags"))},
                          {"personality", str(p, "personality")},
                          {"goal", str(p, "goal")},
                          {"goldenFinger", str(p, "goldenFinger")},
                          {"goldenDesc", str(p, "goldenDesc")},
                          {"meta", at(p, "meta")}};
  }
  auto list = at(data, "supportingRoles");
  if (list.is_array()) {
    json roles = json::array();
    std::int64_t n = 0;
    for (auto& r : list) {
      ++n;
      auto name = str(r, "name");
      if (name.empty()) continue;
      json id = at(r, "id");
      // A non-integer id is replaced by the entry's 1-based position, counting unnamed entries
      // too.
      if (!id.is_number_integer()) id = n;
      auto anta = at(r, "isAntagonist");
      roles.push_back({{"id", id},
                       {"name", name},
                       {"role", str(r, "role")},
                       {"desc", str(r, "desc")},
                       {"isAntagonist", anta.is_boolean() ? anta.get<bool>() : anta == 1 || anta == "true"},
                       {"meta", at(r, "meta")}});
    }
    if (!roles.empty()) out["supportingRoles"] = roles;
  }
  // Rejected only when neither a named protagonist nor any named supporting role survived.
  if (out.empty()) return std::nullopt;
  return out;
}

json chapterList(const json& v) {
  json out = json::array();
  if (!v.is_array()) return out;
  for (auto& c : v) {
    auto title = c.is_string() ? text(c) : str(c, "title");
    if (title.empty()) continue;
    // An object keeps its other fields, but title, tag and summary are overwritten with trimmed
    // text. A bare string becomes a chapter with an empty tag and summary.
    json ch = c.is_object() ? c : json::object();
    ch["title"] = title;
    ch["tag"] = str(c, "tag");
    ch["summary"] = str(c, "summary");
    out.push_back(ch);
  }
  return out;
}

std::optional<json> readOutline(const json& data) {
  json list = data.is_array() ? data : at(data, "volumes");
  if (!list.is_array()) return std::nullopt;
  json volumes = json::array();
  for (auto& v : list) {
    if (!v.is_object()) continue;
    auto chapters = chapterList(at(v, "chapters"));
    auto title = str(v, "title");
    if (title.empty() && chapters.empty()) continue;
    auto meta = at(v, "meta");
    // Volume meta is always a string: a string is trimmed, null gives "", and an object or array
    // is written out as compact JSON.
    volumes.push_back({{"title", title}, {"meta", meta.is_string() ? text(meta) : meta.is_null() ? "" : dump(meta)},
                       {"chapters", chapters}});
  }
  if (volumes.empty()) return std::nullopt;
  json out = {{"volumes", volumes}, {"meta", at(data, "meta")}};
  for (auto key : {"bookPlan", "currentVolumePlan", "currentSegmentPlan"}) {
    auto part = at(data, key);
    // The three plan parts are always present, null when the model gave something other than an
    // object.
    out[key] = part.is_object() ? part : json(nullptr);
  }
  // Only the segment plan's chapters are normalised. The other parts of the plans pass through as
  // given.
  if (out["currentSegmentPlan"].is_object())
    out["currentSegmentPlan"]["chapters"] = chapterList(at(out["currentSegmentPlan"], "chapters"));
  auto future = at(data, "futureSegmentsPreview");
  out["futureSegmentsPreview"] = future.is_array() ? future : json::array();
  return out;
}

// Closes a cut-off JSON text: an unfinished string, a dangling key or comma, open brackets.
std::optional<json> closeCutOff(std::string_view s) {
  // Expected closers for the open brackets, innermost last, tracked outside strings only.
  std::vector<char> stack;
  bool inString = false, escape = false;
  // Each closing bracket records the position after itself, and each comma records its own
  // position, so cutting there drops the comma and anything after it.
  std::vector<std::size_t> safe;  // positions after which the text can be closed
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (inString) {
      if (escape) escape = false;
      else if (ch == '\\') escape = true;
      else if (ch == '"') inString = false;
      continue;
    }
    if (ch == '"') inString = true;
    else if (ch == '{' || ch == '[') stack.push_back(ch == '{' ? '}' : ']');
    else if (ch == '}' || ch == ']') {
      // A closer with nothing open means the text is not merely cut off, so no repair is tried.
      if (stack.empty()) return std::nullopt;
      stack.pop_back();
      safe.push_back(i + 1);
    } else if (ch == ',') {
      safe.push_back(i);
    }
  }
  // A balanced text that still failed to parse is not cut off, so there is nothing to close.
  if (stack.empty() && !inString) return std::nullopt;
  // Try the whole text with its string closed first, then back off to each earlier safe point.
  auto attempt = [&](std::string t) -> std::optional<json> {
    std::vector<char> st;
    bool str = false, esc = false;
    for (char ch : t) {
      if (str) {
        if (esc) esc = false;
        else if (ch == '\\') esc = true;
        else if (ch == '"') str = false;
        continue;
      }
      if (ch == '"') str = true;
      else if (ch == '{' || ch == '[') st.push_back(ch == '{' ? '}' : ']');
      else if ((ch == '}' || ch == ']') && !st.empty()) st.pop_back();
    }
    if (str) {
      // An open string ending in a lone backslash would escape the added quote, so the backslash
      // goes first.
      if (esc) t.pop_back();
      t += '"';
    }
    while (!t.empty() && (t.back() == ',' || t.back() == ':' || t.back() == ' ' || t.back() == '\n')) t.pop_back();
    // Closes the innermost bracket first. For {"a":[1,{"b":"x this gives {"a":[1,{"b":"x"}]}.
    for (auto it = st.rbegin(); it != st.rend(); ++it) t += *it;
    auto j = json::parse(t, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  };
  if (auto j = attempt(std::string(s))) return j;
  int tries = 0;
  // Backs off from the latest safe point, at most 64 times. For {"a":1,"b the whole text fails,
  // and the cut at the comma gives {"a":1}.
  for (auto it = safe.rbegin(); it != safe.rend() && tries < 64; ++it, ++tries)
    if (auto j = attempt(std::string(s.substr(0, *it)))) return j;
  return std::nullopt;
}

}  // namespace

// Returns the first usable JSON value in a model reply, or nothing.
std::optional<json> extractJson(std::string_view t) {
  // A fenced block first (```json … ```), else the text from the first bracket.
  std::string_view body = t;
  // Only the first fence counts. The body starts on the line after it, which skips a language tag
  // such as json, and runs to the next fence or to the end when none follows.
  if (auto f = t.find("```"); f != std::string_view::npos) {
    auto lineEnd = t.find('\n', f);
    if (lineEnd != std::string_view::npos) {
      auto close = t.find("```", lineEnd);
      body = t.substr(lineEnd + 1, close == std::string_view::npos ? std::string_view::npos : close - lineEnd - 1);
    }
  }
  auto start = body.find_first_of("{[");
  // A reply with no bracket at all has no value. readAnswer then falls back to prose only for the
  // idea scene.
  if (start == std::string_view::npos) return std::nullopt;
  body = body.substr(start);
  auto whole = json::parse(body.begin(), body.end(), nullptr, false);
  if (!whole.is_discarded()) return whole;
  // Prose after the value: cut at the last closing bracket that makes it whole.
  for (auto end = body.find_last_of("}]"); end != std::string_view::npos && end > 0; end = body.find_last_of("}]", end - 1)) {
    auto part = body.substr(0, end + 1);
    auto j = json::parse(part.begin(), part.end(), nullptr, false);
    if (!j.is_discarded()) return j;
    // The check comes after each try, so the search ends once more than 4096 bytes would be
    // discarded after the tried bracket.
    if (body.size() - end > 4096) break;
  }
  // Reached only when no prefix parses on its own, as when the reply was cut off mid-value.
  return closeCutOff(body);
}

// Maps a reply to the normalised value for its scene. An unknown scene, or a value that scene's
// reader rejects, gives nothing.
std::optional<json> readAnswer(std::string_view scene, std::string_view t) {
  auto j = extractJson(t);
  if (!j) {
    // An idea may come as plain prose.
    if (scene == "workflow_idea" && !trim(t).empty()) return json{{"text", trim(t)}, {"meta", nullptr}};
    return std::nullopt;
  }
  // A model may wrap its answer as {"data": …}.
  if (j->is_object() && j->size() == 1 && j->contains("data")) j = (*j)["data"];
  if (scene == "workflow_idea") return readIdea(*j);
  if (scene == "workflow_genre") return readGenre(*j);
  if (scene == "workflow_market") return readMarket(*j);
  if (scene == "workflow_world") return readWorld(*j);
  if (scene == "workflow_world_level") return readWorldLevel(*j);
  if (scene == "workflow_roles") return readRoles(*j);
  if (scene == "workflow_outline") return readOutline(*j);
  return std::nullopt;
}

std::string offlineAnswer(const Request& r, const json& draft, std::int64_t seed) {
  std::string code(r.scene->code);
  // The draft's hash seeds the variables' hash, and that seeds the scene code's hash, which is
  // then XORed with the seed. A change to any of the four changes the whole stream.
  Rng rng{static_cast<std::uint64_t>(seed) ^ fnv(code, fnv(dump(r.variables), fnv(dump(draft))))};
  auto d = readDraft(draft);
  auto query = str(r.variables, "query");
  json out;
  if (code == "workflow_idea") out = idea(query, rng);
  else if (code == "workflow_genre") out = genre(d, query, rng);
  else if (code == "workflow_market") out = market(d, query, rng);
  else if (code == "workflow_world") out = world(d, query, rng);
  else if (code == "workflow_world_level") out = json{{"levelSystem", levels(kindOf(d, query), query, rng)}, {"meta", {{"source", query}}}};
  else if (code == "workflow_roles") out = roles(d, query, rng);
  else if (code == "workflow_outline") out = outline(r, d, rng);
  // An unrecognised code leaves `out` null, so the answer is the text null.
  return dump(out);
}

// Prompt text describing the draft for an AI service, or "" when the draft is not an object or
// holds none of the five parts.
std::string draftContext(const json& draft) {
  if (!draft.is_object()) return {};
  json brief = json::object();
  for (auto key : {"ideaText", "genreData", "marketData", "worldData", "rolesData"})
    if (draft.contains(key) && !draft[key].is_null()) brief[key] = draft[key];
  if (brief.empty()) return {};
  // A heading, the compact JSON of the present parts, then an instruction to output one JSON value
  // without explanation.
  return "\n\n【草稿已有设定】\n" + dump(brief) + "\n\n只输出一个 JSON 值，不要解释。";
}

}  // namespace mz::svc::ai::workflow
