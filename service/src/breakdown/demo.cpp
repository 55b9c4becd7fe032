// The demo books and the generated novels of the benchmarks. Every text here is synthesised from
// a few sentence patterns and made-up names by a seeded generator: no real book is copied, and a
// demo book says at its start that it is a sample.
#include <algorithm>
#include <array>

#include "breakdown/breakdown.hpp"

namespace mz::svc::breakdown {

namespace {

// splitmix64: the same sequence on every machine.
struct Rng {
  // Generator state: each next() adds a fixed increment to it and mixes the result, so the seed
  // alone fixes the whole sequence.
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Picks by next() modulo the size, so `v` must not be empty; each pick uses one draw.
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(next() % v.size())];
  }
};

struct Cast {
  std::vector<std::string> people;
  std::vector<std::string> places;
  std::vector<std::string> things;
};

// Demo books take the cast at id modulo 4 (book 1 gets index 1, book 3 index 3), so index 0 is
// used only by generatedNovel with a seed divisible by 4.
const std::array<Cast, 4> kCasts = {{
    {{"沈砚", "林照", "顾青禾"}, {"青石镇", "落雁关", "听潮阁"}, {"残剑", "旧信", "铜铃"}},
    {{"陆知微", "周衡", "许念"}, {"星港", "第七环", "灰塔"}, {"星图", "芯片", "航标"}},
    {{"苏晚", "江屿", "唐小满"}, {"老街", "茶馆", "码头"}, {"账本", "钥匙", "旧照片"}},
    {{"韩策", "白露", "孟九"}, {"北境", "云州", "废城"}, {"兵符", "药方", "地图"}},
}};

// Sentence patterns: {p} a person, {q} another, {l} a place, {t} a thing.
const std::vector<std::string> kPatterns = {
    "{p}推开{l}的门，屋里比想象中安静。",
    "“你早就知道{t}在哪里，对不对？”{q}盯着{p}问道。",
    "{p}没有回答，只是把{t}放回桌上。",
    "夜色压下来，{l}的灯一盏接一盏熄灭了。",
    "{q}忽然笑了一声，那笑意却没有到眼底。",
    "三年前的那场变故，{p}从未对人提起。",
    "敌人的刀光逼到眼前，{p}侧身避开，反手一拳打了回去。",
    "{q}想起母亲临走前的话，心里一阵发紧。",
    "没人知道{t}里藏着什么秘密，除了{q}。",
    "“这一仗，我们赢定了。”{p}说：“只要{l}还在。”",
    "风从{l}的方向吹来，带着雨前的潮气。",
    "{p}终于突破了瓶颈，众人震惊地看着这一幕。",
    "{q}的眼泪落在{t}上，晕开了一小片墨迹。",
    "为何偏偏是今天？{p}心中疑云更重。",
    "两人沿着{l}的小路走了很久，谁也没有再说话。",
    "{q}把{t}交到{p}手里，转身消失在人群中。",
};

// Draws happen in a fixed order: {p}, {q}, then each {l} and each {t}. Changing that order changes
// every demo text and generated novel for the same seed.
std::string fill(std::string s, const Cast& cast, Rng& rng) {
  auto put = [&](const std::string& mark, const std::vector<std::string>& from) {
    // Each occurrence draws anew, so two {l} in one pattern may name different places. The loop
    // ends because no replacement contains a mark.
    for (auto p = s.find(mark); p != std::string::npos; p = s.find(mark)) s.replace(p, mark.size(), rng.pick(from));
  };
  // {p} and {q} are different people.
  const auto& p = rng.pick(cast.people);
  std::string q = rng.pick(cast.people);
  // On a clash, {q} becomes the next person in the list, wrapping around: with p the third of
  // three people, q is the first.
  if (q == p) q = cast.people[(std::find(cast.people.begin(), cast.people.end(), p) - cast.people.begin() + 1) % cast.people.size()];
  // Every {p} gets the same person, and every {q} likewise, unlike places and things.
  for (auto at = s.find("{p}"); at != std::string::npos; at = s.find("{p}")) s.replace(at, 3, p);
  for (auto at = s.find("{q}"); at != std::string::npos; at = s.find("{q}")) s.replace(at, 3, q);
  put("{l}", cast.places);
  put("{t}", cast.things);
  return s;
}

const std::vector<std::string> kNumerals = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

// 1 to 10 give one numeral, 11 to 19 give 十 plus a units numeral (13 becomes 十三), and 20 or more
// fall back to Arabic digits.
std::string chineseNumber(int n) {
  if (n <= 10) return kNumerals[static_cast<std::size_t>(n - 1)];
  if (n < 20) return "十" + kNumerals[static_cast<std::size_t>(n - 11)];
  return std::to_string(n);
}

std::string chapterBody(const Cast& cast, Rng& rng, std::size_t paragraphs) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs; ++i) {
    // Each paragraph has two to four sentences, opens with two full-width spaces as its indent and
    // ends with a newline.
    const std::size_t sentences = 2 + rng.next() % 3;
    out += "　　";
    for (std::size_t k = 0; k < sentences; ++k) out += fill(rng.pick(kPatterns), cast, rng);
    out += "\n";
  }
  return out;
}

}  // namespace

// Built on the first call; findDemo returns pointers into this vector, and they stay valid for the
// program's life.
const std::vector<DemoBook>& demoBooks() {
  static const std::vector<DemoBook> kBooks = {
      {1, "残剑听潮（示例）", "墨栈示例", "小镇少年拾得一柄残剑，卷入江湖旧案。", {"武侠", "成长", "复仇"}},
      {2, "第七环的航标（示例）", "墨栈示例", "星港领航员追查一张失落的星图。", {"科幻", "悬疑", "冒险"}},
      {3, "老街茶馆（示例）", "墨栈示例", "一本旧账本，牵出老街三代人的往事。", {"都市", "温情", "群像"}},
  };
  return kBooks;
}

const DemoBook* findDemo(int id) {
  for (const auto& b : demoBooks())
    if (b.id == id) return &b;
  return nullptr;
}

std::string demoText(const DemoBook& book, int chapters) {
  // The seed depends only on the book id, so each call gives the same text; each chapter gets 10
  // to 15 paragraphs.
  Rng rng{0xB00C0000ull + static_cast<std::uint64_t>(book.id)};
  const Cast& cast = kCasts[static_cast<std::size_t>(book.id) % kCasts.size()];
  std::string out = "《" + book.title + "》\n作者：" + book.author + "\n" +
                    "本书是墨栈码字生成的示例文本，用于演示拆书功能，并非真实作品。\n\n";
  for (int c = 1; c <= chapters; ++c) {
    out += "第" + chineseNumber(c) + "章 " + fill("{l}的{t}", cast, rng) + "\n";
    out += chapterBody(cast, rng, 10 + rng.next() % 6);
  }
  return out;
}

std::string generatedNovel(std::size_t bytes, std::uint64_t seed) {
  Rng rng{seed};
  const Cast& cast = kCasts[seed % kCasts.size()];
  std::string out = "《生成的长篇》\n作者：墨栈示例\n本书由程序生成，仅用于测试与基准。\n\n";
  // Whole chapters are added while the text is shorter than `bytes`, so the result can overshoot
  // by up to one chapter. A target below the header's size gives the header alone.
  for (int c = 1; out.size() < bytes; ++c) {
    out += "第" + std::to_string(c) + "章 " + fill("{l}的{t}", cast, rng) + "\n";
    out += chapterBody(cast, rng, 20 + rng.next() % 20);
  }
  return out;
}

}  // namespace mz::svc::breakdown
