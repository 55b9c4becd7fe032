// The author's inspirations: one length rule on every add and update, the keyword filter, insights
// (hot tags by use, a daily suggestion stable for the day that "refresh" moves on), and ownership:
// another author's note is answered exactly like a missing one and is left untouched.
#include <set>

#include "harness.hpp"
#include "store/inspiration.hpp"

using mzt::json;

namespace {

mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

const std::string kBase = "/writing/inspiration/";

struct Author {
  std::string token;

  mzt::Reply post(const std::string& p, const json& b) { return svc().post(kBase + p, b, token); }
  mzt::Reply get(const std::string& p) { return svc().get(kBase + p, token); }
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  json add(const std::string& content, const std::string& tag) {
    return ok(post("inspirationAdd", {{"content", content}, {"tag", tag}}));
  }
  json list(const std::string& query = "") { return ok(get("inspirationBook" + query)); }
};

Author author(const std::string& phone) { return Author{svc().registerAuthor(phone)["token"]}; }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(Inspiration, LengthRuleHoldsOnAddAndUpdateAndARefusalKeepsTheNote) {
  auto a = author("13900000001");
  // Empty content is accepted: the panel's "+" adds an empty note and fills it in place.
  auto empty = a.add("", "");
  EXPECT_EQ(empty["content"], "");
  auto id = empty["id"].get<std::int64_t>();

  struct Case {
    std::string content;
    std::string tag;
    int code;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {repeat("字", 500), "设定", 200, ""},   // exactly at the limit, counted in characters
      {repeat("a", 500), "", 200, ""},
      {repeat("字", 501), "", 400, "内容请控制在500字以内"},
      {repeat("😀", 501), "", 400, "内容请控制在500字以内"},
      {repeat("字", 20000), "", 400, "内容请控制在500字以内"},
      {"正文", repeat("签", 31), 400, "标签请控制在30字以内"},
      {"正文", "两个 词", 400, "标签格式不正确"},
  };
  for (const auto& c : cases) {
    auto added = a.post("inspirationAdd", {{"content", c.content}, {"tag", c.tag}});
    auto updated = a.post("inspirationUpdate", {{"id", id}, {"content", c.content}, {"tag", c.tag}});
    for (const auto* r : {&added, &updated}) {
      EXPECT_EQ(r->env["code"], c.code) << c.content.size() << " " << r->body;
      if (c.code != 200) {
        EXPECT_EQ(r->env["msg"], c.msg);
      }
    }
    if (c.code == 200) {
      EXPECT_EQ(updated.env["data"]["content"], c.content);
      EXPECT_EQ(updated.env["data"]["tag"], c.tag);
      a.ok(a.post("inspirationUpdate", {{"id", id}, {"content", "原样"}, {"tag", "旧"}}));
    }
  }
  // The refused updates left the note as it was; only the accepted adds were stored.
  auto list = a.list();
  ASSERT_EQ(list.size(), 3u);
  for (auto& n : list)
    if (n["id"] == id) {
      EXPECT_EQ(n["content"], "原样");
      EXPECT_EQ(n["tag"], "旧");
    }
  // The ungrouped key of the interface stores no tag.
  EXPECT_EQ(a.add("未分类的", "__untagged__")["tag"], "");
}

TEST(Inspiration, KeywordFindsContentAndTagsWithoutCaseAndNewestFirst) {
  auto a = author("13900000002");
  auto first = a.add("Dragon 的巢穴在北境", "地图")["id"];
  auto second = a.add("师父的遗言", "伏笔")["id"];
  auto third = a.add("雨夜来客 50%", "人物")["id"];
  auto all = a.list();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], third);  // newest first (ids break ties within one second)
  EXPECT_EQ(all[2]["id"], first);
  // A changed note moves to the top; a pinned one stays above all.
  a.ok(a.post("inspirationUpdate", {{"id", second}, {"content", "师父的遗言", }, {"tag", "伏笔"}, {"isPinned", true}}));
  EXPECT_EQ(a.list()[0]["isPinned"], true);

  struct Case {
    std::string query;
    std::set<json> ids;
  };
  const std::vector<Case> cases = {
      {"?keyword=dragon", {first}},            // Latin letters without case
      {"?keyword=%E4%BC%8F%E7%AC%94", {second}},  // "伏笔": the tag
      {"?keyword=%E7%9A%84", {first, second}},  // "的": in two contents
      {"?keyword=50%25", {third}},              // "%" is a character, not a pattern
      {"?keyword=_", {}},
      {"?keyword=", {first, second, third}},
  };
  for (const auto& c : cases) {
    std::set<json> got;
    for (auto& n : a.list(c.query)) got.insert(n["id"]);
    EXPECT_EQ(got, c.ids) << c.query;
  }
  // Another author's notes never show.
  auto b = author("13900000003");
  EXPECT_TRUE(b.list().empty());
  EXPECT_TRUE(b.list("?keyword=dragon").empty());
}

TEST(Inspiration, InsightsRankTagsByUseAndTheDailySuggestionMovesOnlyOnRefresh) {
  auto a = author("13900000004");
  auto none = a.ok(a.get("inspirationInsights"));
  EXPECT_TRUE(none["hotTags"].empty());
  EXPECT_FALSE(none["dailySuggestion"].get<std::string>().empty());

  for (const auto& [content, tag] : std::vector<std::pair<std::string, std::string>>{
           {"一", "伏笔"}, {"二", "人物"}, {"三", "伏笔"}, {"四", ""}, {"五", "伏笔"}, {"六", "人物"}, {"七", "地图"}})
    a.add(content, tag);
  auto ins = a.ok(a.get("inspirationInsights"));
  EXPECT_EQ(ins["hotTags"], json({"伏笔", "人物", "地图"}));  // no blank tag
  // The same suggestion all day, for every reading.
  EXPECT_EQ(a.ok(a.get("inspirationInsights"))["dailySuggestion"], ins["dailySuggestion"]);

  std::set<std::string> seen{ins["dailySuggestion"].get<std::string>()};
  auto r1 = a.ok(a.post("inspirationDailyRefresh", json::object()));
  EXPECT_EQ(r1["hotTags"], ins["hotTags"]);
  EXPECT_NE(r1["dailySuggestion"], ins["dailySuggestion"]);
  EXPECT_EQ(a.ok(a.get("inspirationInsights"))["dailySuggestion"], r1["dailySuggestion"]);  // the refresh is kept
  seen.insert(r1["dailySuggestion"].get<std::string>());
  seen.insert(a.ok(a.post("inspirationDailyRefresh", json::object()))["dailySuggestion"].get<std::string>());
  EXPECT_EQ(seen.size(), 3u);
  // One author's refresh leaves another's suggestion where the day put it.
  auto b = author("13900000005");
  EXPECT_EQ(b.ok(b.get("inspirationInsights"))["dailySuggestion"], ins["dailySuggestion"]);

  // The pick depends on the date alone: the next day's first is today's second.
  namespace insp = mz::svc::store::inspiration;
  EXPECT_EQ(insp::suggestionFor("2026-03-01", 0), insp::suggestionFor("2026-02-28", 1));
  EXPECT_EQ(insp::suggestionFor("2024-03-01", 0), insp::suggestionFor("2024-02-29", 1));
  EXPECT_NE(insp::suggestionFor("2026-03-01", 0), insp::suggestionFor("2026-03-02", 0));
}

TEST(Inspiration, AnotherAuthorsNoteIsAnsweredLikeAMissingOneAndStaysUntouched) {
  auto a = author("13900000006");
  auto b = author("13900000007");
  auto mine = a.add("我的秘密", "私")["id"].get<std::int64_t>();
  auto missing = mine + 100000;

  auto updForeign = b.post("inspirationUpdate", {{"id", mine}, {"content", "改了"}, {"tag", ""}});
  auto updMissing = b.post("inspirationUpdate", {{"id", missing}, {"content", "改了"}, {"tag", ""}});
  EXPECT_EQ(updForeign.env["code"], 404);
  EXPECT_EQ(updForeign.env["msg"], updMissing.env["msg"]);
  auto delForeign = b.post("inspirationDelete", {{"ids", {mine}}});
  auto delMissing = b.post("inspirationDelete", {{"ids", {missing}}});
  EXPECT_EQ(delForeign.env["code"], 404);
  EXPECT_EQ(delForeign.env["msg"], delMissing.env["msg"]);
  // A list mixing one's own note with a foreign one deletes nothing.
  auto bs = b.add("他的", "")["id"].get<std::int64_t>();
  EXPECT_EQ(b.post("inspirationDelete", {{"ids", {bs, mine}}}).env["code"], 404);
  EXPECT_EQ(b.list().size(), 1u);

  auto list = a.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["content"], "我的秘密");
  EXPECT_EQ(b.ok(b.get("inspirationInsights"))["hotTags"], json::array());  // a's tag is not b's

  // Signed out, every call is refused.
  EXPECT_EQ(svc().get(kBase + "inspirationBook").env["code"], 401);
  EXPECT_EQ(svc().post(kBase + "inspirationAdd", {{"content", "x"}}).env["code"], 401);

  a.ok(a.post("inspirationDelete", {{"ids", {std::to_string(mine)}}}));
  EXPECT_TRUE(a.list().empty());
}
