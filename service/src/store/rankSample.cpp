/*
 * Generates the sample ranking store deterministically: every random choice is a hash of fixed
 * inputs (slot key, cycle, day, list id) folded into a fixed seed, so rerunning for the same days
 * writes the same rows. slotsOf lays out a pool of slots per category for each site and gender,
 * liveOn turns those slots into the popularity of each slot's current book on one day, and
 * makeBook names that book from the word banks. generate ties them together: it writes the shape's
 * sources and categories first, then for every group, day and list it filters the live books,
 * scores and ranks them, and replaces that day's snapshot, calling refreshMerged once at the end.
 */
#include "store/rankSample.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace mz::svc::store::rank::sample {

namespace {

// Starting value of every hashOf chain; changing it changes every generated book and list at once.
constexpr std::uint64_t kSeed = 0x6d7a72616e6b3031ULL;  // fixed: the same day gives the same lists

// Bit mixer used at each step of hashOf: it adds a constant, then does two xor-shift-multiply
// rounds and a final xor-shift, so close inputs such as consecutive days or indices give unrelated
// outputs.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Folds the parts into kSeed in order, so {key, day, 5} and {key, 5, day} differ; the small
// trailing constants (3, 5, 11, 13, 17, 23) keep hashes of the same key for different uses apart.
std::uint64_t hashOf(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t h = kSeed;
  for (auto p : parts) h = mix(h ^ p);
  return h;
}

// 64-bit FNV-1a over the string's bytes; in this file it only turns site code and gender into a
// group key.
std::uint64_t hashText(const std::string& s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ULL;
  return h;
}

// A uniform number in [0, 1).
double unit(std::uint64_t h) { return static_cast<double>(h >> 11) / 9007199254740992.0; }

// Returns bank[h % N]; callers shift h by different amounts, so title, author and intro pieces
// come from different bits of one hash and vary mostly independently.
template <typename T, std::size_t N>
const T& pick(const T (&bank)[N], std::uint64_t h) {
  return bank[h % N];
}

// ---- word banks (written for the sample; no real titles or names) ----
const char* const kTitleLead[] = {"重生之", "我在", "开局", "全民", "穿成", "神级", "都市", "异世", "我的",
                                  "万古", "满级", "退婚后", "离婚后", "末日", "从零开始", "大梦"};
const char* const kTitlePlace[] = {"小县城", "修仙界", "九零年代", "深山", "星际", "边关", "侯府", "豪门",
                                   "宗门", "废土", "古镇", "乡下", "王朝", "海岛", "江湖", "长安"};
const char* const kTitleRole[] = {"当厨神", "种田", "摆地摊", "做县令", "养崽", "开医馆", "当捕快", "修长城",
                                  "收破烂", "当反派", "搞基建", "开书院", "做首富", "当道士", "守灯塔", "修钟表"};
const char* const kTitleNoun[] = {"剑尊", "山河", "星辰", "灯火", "长歌", "春潮", "烟火", "云川",
                                  "青衫", "霜雪", "雷音", "归途", "神医", "天书", "锦绣", "骄阳"};
// The three empty entries make a title without a tail 3 picks in 10, while each real tail gets 1
// in 10.
const char* const kTitleTail[] = {"", "", "", "纪", "录", "传", "志", "手札", "之歌", "日常"};

const char* const kPenFirst[] = {"青灯", "北溟", "南枝", "晚风", "橘子", "山川", "白鹭", "墨池", "小满",
                                 "听雨", "半夏", "七月", "孤舟", "星河", "鹿鸣", "东篱"};
const char* const kPenSecond[] = {"夜话", "不语", "酱", "君", "客", "先生", "有糖", "未眠", "煮酒",
                                  "行者", "三更", "故人", "拾光", "写书", "慢慢", "归来"};

const char* const kTags[] = {"系统", "重生", "穿越", "逆袭", "种田", "无敌", "甜宠", "马甲", "群像", "日常",
                             "爽文", "权谋", "末世", "直播", "宫斗", "灵气复苏", "无限流", "规则怪谈", "女强",
                             "年代", "团宠", "修仙", "基建", "神豪", "鉴宝", "推理", "美食", "医术", "萌宝",
                             "轻松", "热血", "智斗"};

const char* const kIntroOpen[] = {"一觉醒来，", "那一年，", "被逐出家门那天，", "意外获得传承后，",
                                  "穿越而来的第一天，", "在所有人都看轻他的时候，", "签下契约之后，",
                                  "回到十八岁那年，"};
const char* const kIntroMid[] = {"主角决定换一种活法", "她发现身边的人都藏着秘密", "一座破旧的小店成了全城焦点",
                                 "他只想安安稳稳过日子", "一份古怪的任务清单出现在眼前", "沉寂多年的天赋重新觉醒",
                                 "一场风波把所有人卷了进来", "平凡的日子忽然有了转机"};
const char* const kIntroEnd[] = {"，却一步步走到了众人仰望的位置。", "，笑着把日子过成了传奇。",
                                 "，从此风云再起。", "，而真相远比想象复杂。", "，烟火人间也能闯出一片天。",
                                 "，故事就此开始。"};

// The empty name, 1 pick in 6, leaves categorySub equal to the main category name (see makeBook).
const char* const kSubNames[] = {"日常", "争霸", "成长", "探案", "商战", ""};

// A place in a category's pool that holds one book after another: key seeds everything about it,
// base is its peak popularity, cycleLen is the number of days each book lasts, offset staggers
// cycles between slots, and wavePeriod is the length in days of its periodic swing.
struct BookSlot {
  std::uint64_t key;
  std::size_t category;
  double base;
  std::int64_t cycleLen;
  std::int64_t offset;
  double wavePeriod;
};

// The book of a slot in the given cycle.
Book makeBook(const Group& g, const BookSlot& s, std::int64_t cycle) {
  // There is one hash per slot and cycle, so a book keeps its id, title and tags for the whole
  // cycle and gets new ones when the next cycle starts.
  const auto h = hashOf({s.key, static_cast<std::uint64_t>(cycle), 17});
  Book b;
  b.siteCode = g.siteCode;
  // Ids fall in 1000000..89999999; generate stores each site/id pair only once per run.
  b.bookId = std::to_string(1000000 + h % 89000000);
  // h % 4 picks one of four title shapes (for example lead + place + role, or noun + noun + tail),
  // each reading its pieces from shifted bits of h.
  switch (h % 4) {
    case 0:
      b.title = std::string(pick(kTitleLead, h >> 4)) + pick(kTitlePlace, h >> 9) + pick(kTitleRole, h >> 14);
      break;
    case 1:
      b.title = std::string(pick(kTitleNoun, h >> 4)) + pick(kTitleNoun, h >> 19) + pick(kTitleTail, h >> 24);
      break;
    case 2:
      b.title = std::string("我在") + pick(kTitlePlace, h >> 9) + pick(kTitleRole, h >> 14);
      break;
    default:
      b.title = std::string(pick(kTitleLead, h >> 29)) + pick(kTitleNoun, h >> 34) + pick(kTitleTail, h >> 39);
  }
  b.authorName = std::string(pick(kPenFirst, h >> 44)) + pick(kPenSecond, h >> 49);
  b.intro = std::string(pick(kIntroOpen, h >> 7)) + pick(kIntroMid, h >> 12) + pick(kIntroEnd, h >> 17);
  const auto& cat = g.categories[s.category];
  b.categoryMain = cat.name;
  const char* sub = pick(kSubNames, h >> 22);
  // A non-empty sub name is appended (都市 + 日常 gives 都市日常); the empty one leaves just 都市.
  b.categorySub = *sub ? cat.name + sub : cat.name;
  b.categoryCode = cat.code;
  // About one book in five is finished: the bits from 27 up, taken mod 5, equal 0.
  b.statusText = (h >> 27) % 5 == 0 ? "已完结" : "连载中";
  std::set<std::string> tags;
  // Aims for 2 to 4 tags. The set drops duplicates and sorts them, and the 12-draw cap means a run
  // of repeats can leave fewer tags than the target.
  const auto count = 2 + (h >> 31) % 3;
  for (std::uint64_t i = 0; tags.size() < count && i < 12; ++i)
    tags.insert(pick(kTags, hashOf({h, i, s.category})));
  b.tags.assign(tags.begin(), tags.end());
  return b;
}

// Slots depend only on site code, gender, category index and position, so groups with the same
// site and gender get identical pools.
std::vector<BookSlot> slotsOf(const Group& g, int perCategory) {
  std::vector<BookSlot> out;
  const auto gk = hashText(g.siteCode + "/" + g.gender);
  for (std::size_t ci = 0; ci < g.categories.size(); ++ci) {
    // The category weight in [0.6, 1.4) scales all of the category's slots. base then falls as
    // 1/(1+k)^1.05: slot 0 gets the full weight and slot 9 about 1/11 of it.
    const double weight = 0.6 + 0.8 * unit(hashOf({gk, ci, 3}));
    for (int k = 0; k < perCategory; ++k) {
      BookSlot s;
      s.key = hashOf({gk, ci, static_cast<std::uint64_t>(k)});
      s.category = ci;
      // Zipf-like within a category.
      s.base = weight / std::pow(1.0 + k, 1.05);
      // Cycles last 120 to 299 days. The offset in [0, cycleLen) keeps slots from turning over on
      // the same day, and the wave period is 9 to 31 days.
      s.cycleLen = 120 + static_cast<std::int64_t>(s.key % 180);
      s.offset = static_cast<std::int64_t>((s.key >> 17) % static_cast<std::uint64_t>(s.cycleLen));
      s.wavePeriod = 9.0 + static_cast<double>((s.key >> 29) % 23);
      out.push_back(s);
    }
  }
  return out;
}

// One slot's book on one day. slot points into the vector that liveOn was given, so that vector
// must outlive the result; cycle tells makeBook which book it is.
struct Live {
  const BookSlot* slot;
  std::int64_t cycle;
  double popularity;
};

// Popularity of every slot's current book on a day; slots between books are left out.
std::vector<Live> liveOn(const std::vector<BookSlot>& slots, std::int64_t day) {
  std::vector<Live> out;
  out.reserve(slots.size());
  for (const auto& s : slots) {
    const std::int64_t t = day + s.offset;
    const std::int64_t cycle = t / s.cycleLen;
    // age is the fraction of the cycle that has passed: cycleLen 200, offset 50 and day 20000 give
    // t 20050, cycle 100 and age 0.25.
    const double age = static_cast<double>(t % s.cycleLen) / static_cast<double>(s.cycleLen);
    if (age > 0.9) continue;  // between books
    // Rises linearly from 0.15 to 1 over the first 8 % of the cycle, then decays exponentially:
    // about 0.69 at age 0.25 and about 0.16 at the 0.9 cutoff.
    const double curve = age < 0.08 ? 0.15 + age / 0.08 * 0.85 : std::exp(-2.2 * (age - 0.08));
    // The wave adds up to ±0.22 and the day's noise up to ±0.05 to the exponent, so the daily
    // factor stays within about exp(±0.27).
    const double wave = 0.22 * std::sin(2 * 3.141592653589793 * static_cast<double>(t) / s.wavePeriod);
    const double noise = 0.1 * (unit(hashOf({s.key, static_cast<std::uint64_t>(day), 5})) - 0.5);
    out.push_back({&s, cycle, s.base * curve * std::exp(wave + noise)});
  }
  return out;
}

// Hour 0–7 and minute 0–59 come from the hash. c_str() + 5 skips the date's first five characters,
// so the date must have at least five.
std::string lastUpdateText(std::uint64_t h, const std::string& date) {
  // Before the 08:00 cutoff of the day.
  const int hour = static_cast<int>(h % 8), minute = static_cast<int>((h >> 8) % 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d", date.c_str() + 5, hour, minute);
  return buf;
}

}  // namespace

// Every sample snapshot carries this text, which marks it as generated rather than real.
std::string cutoffFor(const std::string& date) {
  return "样例数据（程序生成，并非真实榜单）· 统计截至 " + date + " 08:00";
}

namespace {

// Given a category, the source gets scope "category" with that category's name and code copied in;
// without one it gets scope "all" with both empty. sort equals id, so lists keep the order in
// which defaultShape creates them.
Source src(std::int64_t id, const std::string& site, const std::string& gender, const std::string& rankType,
           const std::string& title, const std::string& metricName, const std::string& metricMode,
           const Category* cat = nullptr) {
  Source s;
  s.id = id;
  s.siteCode = site;
  s.gender = gender;
  s.rankType = rankType;
  s.scope = cat ? "category" : "all";
  s.title = title;
  s.categoryName = cat ? cat->name : "";
  s.categoryCode = cat ? cat->code : "";
  s.metricName = metricName;
  s.metricMode = metricMode;
  s.sort = id;
  return s;
}

const std::vector<Category> kMaleCats = {{"dushi", "都市"},   {"xuanhuan", "玄幻"}, {"lishi", "历史"},
                                         {"kehuan", "科幻"},  {"xuanyi", "悬疑"},   {"xianxia", "仙侠"}};
const std::vector<Category> kFemaleCats = {{"guyan", "古言"},   {"xianyan", "现言"}, {"huanyan", "幻言"},
                                           {"nvxuanyi", "悬疑"}, {"qingchun", "青春"}, {"zhongtian", "种田"}};

}  // namespace

// One counter starting at 1 numbers every list, giving 28: fanqie 1–12, qidian 13–15, jjwxc 16–21,
// qimao 22–23, zongheng 24–28.
Shape defaultShape() {
  Shape shape;
  shape.varyCategoryLists = true;
  std::int64_t id = 1;
  // fanqie: category lists only (the whole list is their merge).
  for (const auto* gender : {"male", "female"}) {
    Group g{"fanqie", gender, std::string(gender) == "male" ? kMaleCats : kFemaleCats, {}, false};
    for (const auto& cat : g.categories)
      g.lists.push_back({src(id++, g.siteCode, gender, "reading", "阅读榜", "在读", "value", &cat), 3.0e6, 1.0});
    shape.groups.push_back(std::move(g));
  }
  // qidian: overall lists only, categories by code.
  {
    Group g{"qidian", "male", kMaleCats, {}, true};
    g.lists.push_back({src(id++, "qidian", "male", "monthTicket", "月票榜", "月票", "value"), 2.4e4, 1.2});
    g.lists.push_back({src(id++, "qidian", "male", "recommend", "推荐榜", "推荐票", "value"), 1.8e5, 0.9});
    shape.groups.push_back(std::move(g));
    Group f{"qidian", "female", kFemaleCats, {}, true};
    f.lists.push_back({src(id++, "qidian", "female", "monthTicket", "月票榜", "月票", "value"), 1.2e4, 1.2});
    shape.groups.push_back(std::move(f));
  }
  // jjwxc: an overall list and category lists for women, an overall list alone for men.
  {
    Group f{"jjwxc", "female", kFemaleCats, {}, false};
    f.lists.push_back({src(id++, "jjwxc", "female", "score", "积分榜", "积分", "value"), 3.2e8, 1.1});
    // Only the first four categories get their own list; books from the other two still reach the
    // overall list. src copies the category before std::move(f), so the pointer is not held.
    for (std::size_t i = 0; i < 4; ++i)
      f.lists.push_back(
          {src(id++, "jjwxc", "female", "score", "积分榜", "积分", "value", &f.categories[i]), 3.2e8, 1.1});
    shape.groups.push_back(std::move(f));
    Group m{"jjwxc", "male", kMaleCats, {}, false};
    m.lists.push_back({src(id++, "jjwxc", "male", "score", "积分榜", "积分", "value"), 9.0e7, 1.1});
    shape.groups.push_back(std::move(m));
  }
  // qimao: overall lists without a metric, categories by code.
  for (const auto* gender : {"male", "female"}) {
    Group g{"qimao", gender, std::string(gender) == "male" ? kMaleCats : kFemaleCats, {}, true};
    // With metricMode "none", generate leaves these rows without a metric value and keeps
    // popularity order.
    g.lists.push_back({src(id++, "qimao", gender, "hot", "热门榜", "", "none"), 1.0e6, 1.0});
    shape.groups.push_back(std::move(g));
  }
  // zongheng: an overall list and category lists for men; no lists for women.
  {
    Group g{"zongheng", "male", kMaleCats, {}, false};
    g.lists.push_back({src(id++, "zongheng", "male", "monthTicket", "月票榜", "月票", "value"), 9.0e3, 1.2});
    for (std::size_t i = 0; i < 4; ++i)
      g.lists.push_back(
          {src(id++, "zongheng", "male", "monthTicket", "月票榜", "月票", "value", &g.categories[i]), 9.0e3, 1.2});
    shape.groups.push_back(std::move(g));
  }
  return shape;
}

// Category i gets code c(i+1) and a male category's name plus the number (都市1, 玄幻2, …); each
// platform uses the first sources−1 of them, and at least one.
Shape benchShape(int platforms, int sources, int rows) {
  static const char* const kSites[] = {"fanqie", "qidian", "jjwxc", "qimao", "zongheng"};
  Shape shape;
  shape.rowsPerList = rows;
  std::int64_t id = 1;
  std::vector<Category> cats;
  for (int i = 0; i < sources; ++i)
    cats.push_back({"c" + std::to_string(i + 1), kMaleCats[static_cast<std::size_t>(i) % kMaleCats.size()].name +
                                                     std::to_string(i + 1)});
  // One overall list and sources−1 category lists per platform; category lists take rows books
  // of their category, so each category needs a pool of a little more than that.
  shape.slotsPerCategory = rows + rows / 4;
  for (int p = 0; p < platforms; ++p) {
    // Site codes repeat after five platforms, and groups with the same site and gender share slot
    // keys and so share books.
    const std::string site = kSites[p % 5];
    Group g{site, "male", std::vector<Category>(cats.begin(), cats.begin() + std::max(1, sources - 1)), {}, false};
    g.lists.push_back({src(id++, site, "male", "reading", "阅读榜", "在读", "value"), 3.0e6, 1.0});
    for (int i = 0; i + 1 < sources; ++i)
      g.lists.push_back(
          {src(id++, site, "male", "reading", "阅读榜", "在读", "value", &g.categories[static_cast<std::size_t>(i)]),
           3.0e6, 1.0});
    shape.groups.push_back(std::move(g));
  }
  return shape;
}

// Sources, and categories of groups with publishCategories, are written before any snapshot.
void generate(Conn& c, const Shape& shape, std::int64_t fromDay, std::int64_t toDay) {
  for (const auto& g : shape.groups) {
    for (const auto& l : g.lists) upsertSource(c, l.source, true);
    if (g.publishCategories)
      for (const auto& cat : g.categories) upsertCategory(c, g.siteCode, g.gender, cat, true);
  }
  // Holds site/bookId pairs already written in this run; each book is stored once, the first time
  // it ranks, however many lists and days it appears in.
  std::unordered_set<std::string> booksStored;
  for (const auto& g : shape.groups) {
    // Built once per group. The Live entries point into it, so it must stay alive for the whole
    // day loop.
    const auto slots = slotsOf(g, shape.slotsPerCategory);
    for (std::int64_t day = fromDay; day <= toDay; ++day) {
      const auto date = dayText(day);
      const auto live = liveOn(slots, day);
      for (const auto& l : g.lists) {
        std::vector<const Live*> pool;
        for (const auto& b : live)
          if (l.source.overall() || g.categories[b.slot->category].code == l.source.categoryCode) pool.push_back(&b);
        // Each list weighs popularity its own way (votes are not readers).
        const auto lk = static_cast<std::uint64_t>(l.source.id);
        std::vector<std::pair<double, const Live*>> scored;
        scored.reserve(pool.size());
        for (const auto* b : pool) {
          // tilt in [0.85, 1.15) is fixed per book and list, so a book's standing on one list
          // stays steady from day to day. The score is (popularity × tilt)^sharpness.
          const double tilt = 0.85 + 0.3 * unit(hashOf({b->slot->key, lk, 11}));
          scored.emplace_back(std::pow(b->popularity * tilt, l.sharpness), b);
        }
        // Equal scores are ordered by slot key, so the result does not depend on how the sort
        // handles ties.
        std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
          return a.first != b.first ? a.first > b.first : a.second->slot->key < b.second->slot->key;
        });
        std::size_t keep = static_cast<std::size_t>(shape.rowsPerList);
        if (shape.varyCategoryLists && !l.source.overall())
          keep = keep * (60 + hashOf({lk, 23}) % 41) / 100;
        if (scored.size() > keep) scored.resize(keep);
        std::vector<RowIn> rows;
        rows.reserve(scored.size());
        std::int64_t rank = 1;
        for (const auto& [score, b] : scored) {
          RowIn r;
          r.rankNo = rank++;
          r.book = makeBook(g, *b->slot, b->cycle);
          if (l.source.metricMode != "none")
            r.metricValue = static_cast<std::int64_t>(std::llround(l.metricScale * score * (0.9 + 0.2 * unit(hashOf({b->slot->key, lk})))));
          r.lastUpdate = lastUpdateText(hashOf({b->slot->key, static_cast<std::uint64_t>(day), 13}), date);
          if (booksStored.insert(g.siteCode + "/" + r.book.bookId).second) upsertBook(c, r.book, true);
          rows.push_back(std::move(r));
        }
        // Metric order decides the rank where a list has a metric.
        if (l.source.metricMode != "none") {
          // The jitter can swap neighbours, so rows are re-sorted by metric. The stable sort keeps
          // score order among equal metrics, and ranks are renumbered from 1.
          std::stable_sort(rows.begin(), rows.end(),
                           [](const RowIn& a, const RowIn& b) { return *a.metricValue > *b.metricValue; });
          for (std::size_t i = 0; i < rows.size(); ++i) rows[i].rankNo = static_cast<std::int64_t>(i) + 1;
        }
        replaceSnapshot(c, l.source.id, date, cutoffFor(date), rows, true, false);
      }
    }
  }
  // Called once, after every group, day and list has been written.
  refreshMerged(c);
}

}  // namespace mz::svc::store::rank::sample
