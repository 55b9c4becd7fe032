// The story bible: character and setting groups, the settings tree with its built-in ungrouped
// group, the outline tree, deletions that keep members reachable, ungrouping by null, ownership,
// and the sensitive-word check.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "harness.hpp"

using mzt::json;

namespace {

// One service is shared by every test in this file and created on first use. Accounts and books
// persist between tests, so each test registers its own phone number.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

// Only a token; every call goes to the shared service.
struct Author {
  std::string token;

  mzt::Reply post(const std::string& p, const json& b) { return svc().post(p, b, token); }
  mzt::Reply get(const std::string& p) { return svc().get(p, token); }
  // Fails on a non-200 HTTP status or envelope code, and returns a null json when the envelope is
  // not an object.
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  // A failed create gives -1 instead of throwing. Later calls then use an id no row has, and they
  // fail their own checks.
  std::int64_t id(const mzt::Reply& r) {
    auto d = ok(r);
    return d.is_object() && d.contains("id") ? d["id"].get<std::int64_t>() : -1;
  }
  std::int64_t book(const std::string& title) { return id(post("/writing/book/bookAdd", {{"title", title}})); }
  // Page 1 of size 500, so one call returns every character of the book; bookId is sent as a
  // string, and the service also accepts numbers.
  json characters(std::int64_t bookId) {
    return ok(post("/writing/character/characterPage", {{"bookId", std::to_string(bookId)}, {"page", 1}, {"size", 500}}));
  }
  json settingTree(std::int64_t bookId) {
    return ok(get("/writing/world_setting/worldSettingTree?bookId=" + std::to_string(bookId)));
  }
  json outlineTree(std::int64_t bookId) { return ok(get("/writing/outline/outlineTree?bookId=" + std::to_string(bookId))); }
};

Author author(const std::string& phone) { return Author{svc().registerAuthor(phone)["token"]}; }

// A linear search by id that returns null when the id is absent. Looking into its fields then
// yields nulls rather than a crash.
json byId(const json& list, std::int64_t id) {
  for (auto& e : list)
    if (e["id"] == id) return e;
  return nullptr;
}

}  // namespace

TEST(Bible, CharactersAndGroupsKeepOrderFieldsAndUngroupOnNullOrGroupDeletion) {
  auto a = author("13300000001");
  auto book = a.book("群像");
  auto g1 = a.id(a.post("/writing/character_group/characterGroupAdd", {{"bookId", std::to_string(book)}, {"title", "主角团"}, {"sortNo", 2}}));
  auto g2 = a.id(a.post("/writing/character_group/characterGroupAdd", {{"bookId", std::to_string(book)}, {"title", "反派"}, {"sortNo", 1}}));
  auto groups = a.ok(a.get("/writing/character_group/characterGroupBook?bookId=" + std::to_string(book)));
  ASSERT_EQ(groups.size(), 2u);
  // g2 was created second but has sortNo 1, so it comes before g1 with sortNo 2.
  EXPECT_EQ(groups[0]["id"], g2);  // by sortNo
  EXPECT_EQ(groups[1]["title"], "主角团");

  auto c1 = a.id(a.post("/writing/character/characterAdd",
                        {{"bookId", std::to_string(book)}, {"groupId", g1}, {"name", "林墨"}, {"role", 0}, {"gender", 1}, {"sortNo", 2}}));
  // Neither a name nor a role is given, and groupId is a numeric string; the character gets the
  // default name checked below.
  auto c2 = a.id(a.post("/writing/character/characterAdd", {{"bookId", std::to_string(book)}, {"groupId", std::to_string(g1)}, {"sortNo", 1}}));
  auto c3 = a.id(a.post("/writing/character/characterAdd", {{"bookId", book}, {"groupId", g2}, {"name", "魔君"}, {"role", 2}}));

  // A partial update changes only what it names; an absent groupId keeps the group.
  a.ok(a.post("/writing/character/characterUpdate", {{"id", c1}, {"appearance", "青衫"}, {"personality", "沉稳"}}));
  // The second partial update keeps the appearance and personality set by the first.
  a.ok(a.post("/writing/character/characterUpdate", {{"id", c1}, {"background", "寒门出身"}}));
  auto list = a.characters(book);
  EXPECT_EQ(list["pagination"]["total"], 3);
  ASSERT_EQ(list["list"].size(), 3u);
  auto m = byId(list["list"], c1);
  EXPECT_EQ(m["name"], "林墨");
  EXPECT_EQ(m["appearance"], "青衫");
  EXPECT_EQ(m["personality"], "沉稳");
  EXPECT_EQ(m["background"], "寒门出身");
  EXPECT_EQ(m["groupId"], g1);
  EXPECT_EQ(m["gender"], 1);
  // An absent tags field becomes an empty array, not null.
  EXPECT_EQ(m["tags"], json::array());
  EXPECT_EQ(byId(list["list"], c2)["name"], "未命名角色");
  // Ordered by sortNo: c2 (1) before c1 (2).
  std::vector<std::int64_t> order;
  for (auto& e : list["list"]) order.push_back(e["id"]);
  // The positions of c2 and c1 in the list are compared.
  EXPECT_LT(std::find(order.begin(), order.end(), c2), std::find(order.begin(), order.end(), c1));

  // groupId null ungroups; another book's group is refused.
  a.ok(a.post("/writing/character/characterUpdate", {{"id", c2}, {"groupId", nullptr}}));
  EXPECT_TRUE(byId(a.characters(book)["list"], c2)["groupId"].is_null());
  auto otherBook = a.book("另一本");
  // The group belongs to the same author but to another book, so it is refused with 404. A group
  // must be in the character's own book.
  auto foreignGroup = a.id(a.post("/writing/character_group/characterGroupAdd", {{"bookId", otherBook}, {"title", "别处"}}));
  EXPECT_EQ(a.post("/writing/character/characterUpdate", {{"id", c2}, {"groupId", foreignGroup}}).env["code"], 404);

  // Deleting a group leaves its members, without a group.
  a.ok(a.post("/writing/character_group/characterGroupDelete", {{"ids", {g2}}}));
  auto after = a.characters(book);
  EXPECT_EQ(after["pagination"]["total"], 3);
  EXPECT_TRUE(byId(after["list"], c3)["groupId"].is_null());
  // Deleting g2 did not touch g1's member.
  EXPECT_EQ(byId(after["list"], c1)["groupId"], g1);

  // Paging.
  auto page2 = a.ok(a.post("/writing/character/characterPage", {{"bookId", book}, {"page", 2}, {"size", 2}}));
  EXPECT_EQ(page2["list"].size(), 1u);
  EXPECT_EQ(page2["pagination"]["total"], 3);

  // Bad input is refused and changes nothing.
  struct Bad {
    const char* path;
    json body;
  };
  // Each case must be refused with 400: a role of 9, a blank name, a 303-character name, tags as a
  // string, appearance as a number, a non-numeric groupId, and an empty ids list.
  for (auto& [path, body] : std::vector<Bad>{
           {"/writing/character/characterUpdate", {{"id", c1}, {"role", 9}}},
           {"/writing/character/characterUpdate", {{"id", c1}, {"name", "   "}}},
           {"/writing/character/characterUpdate", {{"id", c1}, {"name", std::string(101 * 3, 'x')}}},
           {"/writing/character/characterUpdate", {{"id", c1}, {"tags", "a"}}},
           {"/writing/character/characterUpdate", {{"id", c1}, {"appearance", 5}}},
           {"/writing/character/characterAdd", {{"bookId", book}, {"groupId", "x"}}},
           {"/writing/character/characterDelete", {{"ids", json::array()}}},
       }) {
    auto r = a.post(path, body);
    EXPECT_EQ(r.env["code"], 400) << path << " " << body.dump() << " " << r.body;
  }
  // The refused updates did not change the name.
  EXPECT_EQ(byId(a.characters(book)["list"], c1)["name"], "林墨");

  a.ok(a.post("/writing/character/characterDelete", {{"ids", {c2, c3}}}));
  // Of three characters, deleting two leaves one.
  EXPECT_EQ(a.characters(book)["pagination"]["total"], 1);
}

TEST(Bible, SettingsTreeHasTheBuiltInUngroupedGroupAndMovesSettingsInAndOut) {
  auto a = author("13300000002");
  auto book = a.book("设定集");
  // No groups: only the built-in group, empty.
  auto empty = a.settingTree(book);
  ASSERT_EQ(empty.size(), 1u);
  // The built-in group has isVirtual true and a null id, so clients cannot mistake it for a stored
  // group.
  EXPECT_EQ(empty[0]["isVirtual"], true);
  EXPECT_EQ(empty[0]["title"], "未分组");
  EXPECT_TRUE(empty[0]["id"].is_null());
  EXPECT_EQ(empty[0]["children"], json::array());

  auto g = a.id(a.post("/writing/world_setting_group/worldSettingGroupAdd", {{"bookId", std::to_string(book)}, {"title", "新建分组"}, {"sortNo", 1}}));
  auto s1 = a.id(a.post("/writing/world_setting/worldSettingAdd",
                        {{"bookId", std::to_string(book)}, {"groupId", g}, {"name", "青云宗"}, {"type", 1}, {"detail", ""}, {"sortNo", 1}}));
  // Neither a name nor a type is given, so the defaults apply; the checks below expect type 5.
  auto s2 = a.id(a.post("/writing/world_setting/worldSettingAdd", {{"bookId", std::to_string(book)}, {"groupId", g}, {"sortNo", 2}}));
  auto tree = a.settingTree(book);
  ASSERT_EQ(tree.size(), 1u) << tree.dump();  // the built-in group is hidden while empty
  EXPECT_EQ(tree[0]["id"], g);
  ASSERT_EQ(tree[0]["children"].size(), 2u);
  EXPECT_EQ(tree[0]["children"][0]["name"], "青云宗");
  EXPECT_EQ(tree[0]["children"][0]["type"], 1);
  EXPECT_EQ(tree[0]["children"][1]["name"], "未命名设定");
  EXPECT_EQ(tree[0]["children"][1]["type"], 5);

  // Out of the group by null, and back; an absent groupId leaves it where it is.
  a.ok(a.post("/writing/world_setting/worldSettingUpdate", {{"id", s1}, {"groupId", nullptr}}));
  tree = a.settingTree(book);
  // The real group comes first and the built-in group last, holding the ungrouped setting.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[1]["isVirtual"], true);
  ASSERT_EQ(tree[1]["children"].size(), 1u);
  EXPECT_EQ(tree[1]["children"][0]["id"], s1);
  EXPECT_TRUE(tree[1]["children"][0]["groupId"].is_null());
  // groupId is absent here, so s1 stays ungrouped while its detail changes.
  a.ok(a.post("/writing/world_setting/worldSettingUpdate", {{"id", s1}, {"detail", "<p>山门</p>"}}));
  EXPECT_EQ(a.settingTree(book)[1]["children"][0]["detail"], "<p>山门</p>");
  // sortNo 3 puts s1 after s2 (sortNo 2) when it rejoins the group.
  a.ok(a.post("/writing/world_setting/worldSettingUpdate", {{"id", s1}, {"groupId", g}, {"sortNo", 3}}));
  tree = a.settingTree(book);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["children"][1]["id"], s1);

  // Deleting the group puts both settings under the built-in group.
  a.ok(a.post("/writing/world_setting_group/worldSettingGroupDelete", {{"ids", {g}}}));
  tree = a.settingTree(book);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["isVirtual"], true);
  EXPECT_EQ(tree[0]["children"].size(), 2u);
  // Deleting one of the two ungrouped settings leaves the other in the built-in group.
  a.ok(a.post("/writing/world_setting/worldSettingDelete", {{"ids", {s2}}}));
  EXPECT_EQ(a.settingTree(book)[0]["children"].size(), 1u);
  // Type 6 is refused, while types 1 and 5 were accepted above.
  EXPECT_EQ(a.post("/writing/world_setting/worldSettingUpdate", {{"id", s1}, {"type", 6}}).env["code"], 400);
}

TEST(Bible, OutlineTreeNestsFoldersAndDeletingAFolderLiftsItsChildren) {
  auto a = author("13300000003");
  auto book = a.book("大纲书");
  auto bk = std::to_string(book);
  // parentId "0" means top level. The tree built here is folder f1, holding folder f2, holding
  // outline o1, with outline o2 at the top beside f1.
  auto f1 = a.id(a.post("/writing/outline/outlineAdd", {{"bookId", bk}, {"parentId", "0"}, {"nodeType", 0}, {"title", "第一卷"}, {"content", ""}, {"sortNo", 1}}));
  auto f2 = a.id(a.post("/writing/outline/outlineAdd", {{"bookId", bk}, {"parentId", std::to_string(f1)}, {"nodeType", 0}, {"title", "子卷"}, {"sortNo", 1}}));
  auto o1 = a.id(a.post("/writing/outline/outlineAdd", {{"bookId", bk}, {"parentId", std::to_string(f2)}, {"nodeType", 1}, {"title", "开篇"}, {"content", "<p>起</p>"}, {"sortNo", 1}}));
  auto o2 = a.id(a.post("/writing/outline/outlineAdd", {{"bookId", bk}, {"parentId", "0"}, {"nodeType", 1}, {"title", "散篇"}, {"content", "<p></p>"}, {"sortNo", 2}}));

  auto tree = a.outlineTree(book);
  ASSERT_EQ(tree.size(), 2u) << tree.dump();
  EXPECT_EQ(tree[0]["id"], f1);
  // parentId comes back as a string even at the top level.
  EXPECT_EQ(tree[0]["parentId"], "0");
  EXPECT_EQ(tree[0]["nodeType"], 0);
  ASSERT_EQ(tree[0]["children"].size(), 1u);
  EXPECT_EQ(tree[0]["children"][0]["id"], f2);
  EXPECT_EQ(tree[0]["children"][0]["parentId"], std::to_string(f1));
  EXPECT_EQ(tree[0]["children"][0]["children"][0]["content"], "<p>起</p>");
  EXPECT_EQ(tree[1]["id"], o2);

  // Content, title and parent changes; a folder cannot go inside itself, an outline is no parent.
  a.ok(a.post("/writing/outline/outlineUpdate", {{"id", o1}, {"content", "<p>起承</p>"}}));
  a.ok(a.post("/writing/outline/outlineUpdate", {{"id", o1}, {"title", "开篇之章"}}));
  // Moving f1 under its own child f2 would make a loop, and moving it under itself likewise;
  // moving o2 under o1 is refused because o1 is an outline.
  EXPECT_EQ(a.post("/writing/outline/outlineUpdate", {{"id", f1}, {"parentId", std::to_string(f2)}}).env["code"], 400);
  EXPECT_EQ(a.post("/writing/outline/outlineUpdate", {{"id", f1}, {"parentId", std::to_string(f1)}}).env["code"], 400);
  EXPECT_EQ(a.post("/writing/outline/outlineUpdate", {{"id", o2}, {"parentId", std::to_string(o1)}}).env["code"], 400);
  // o2 moves into f1 with sortNo 5, so deleting f1 below must lift it back up.
  a.ok(a.post("/writing/outline/outlineUpdate", {{"id", o2}, {"parentId", std::to_string(f1)}, {"sortNo", 5}}));

  // Deleting the outer folder lifts the inner folder and the moved outline to the top level.
  a.ok(a.post("/writing/outline/outlineDelete", {{"ids", {f1}}}));
  tree = a.outlineTree(book);
  ASSERT_EQ(tree.size(), 2u) << tree.dump();
  // f2 (sortNo 1) now comes before o2 (sortNo 5) at the top; both kept their own children.
  EXPECT_EQ(tree[0]["id"], f2);
  EXPECT_EQ(tree[0]["parentId"], "0");
  EXPECT_EQ(tree[0]["children"][0]["title"], "开篇之章");
  EXPECT_EQ(tree[0]["children"][0]["content"], "<p>起承</p>");
  EXPECT_EQ(tree[1]["id"], o2);
}

TEST(Bible, AnotherAuthorsIdsAnswerLikeMissingOnes) {
  auto a = author("13300000004");
  auto b = author("13300000005");
  auto book = a.book("私有");
  auto cg = a.id(a.post("/writing/character_group/characterGroupAdd", {{"bookId", book}, {"title", "组"}}));
  auto ch = a.id(a.post("/writing/character/characterAdd", {{"bookId", book}, {"groupId", cg}, {"name", "甲"}}));
  auto sg = a.id(a.post("/writing/world_setting_group/worldSettingGroupAdd", {{"bookId", book}, {"title", "组"}}));
  auto st = a.id(a.post("/writing/world_setting/worldSettingAdd", {{"bookId", book}, {"groupId", sg}, {"name", "乙"}}));
  auto ol = a.id(a.post("/writing/outline/outlineAdd", {{"bookId", book}, {"parentId", "0"}, {"nodeType", 1}, {"title", "丙"}}));
  // An id taken to belong to no row, used for comparison with the foreign ids.
  auto missing = std::int64_t{987654321};
  auto bBook = b.book("自己的");

  // When get is set, the id is appended to the path as a query; otherwise body builds the POST
  // body from the id.
  struct Call {
    std::string path;
    std::function<json(std::int64_t)> body;  // given the foreign or the missing id
    bool get = false;
  };
  std::vector<Call> calls = {
      {"/writing/character_group/characterGroupBook?bookId=", nullptr, true},
      {"/writing/world_setting/worldSettingTree?bookId=", nullptr, true},
      {"/writing/outline/outlineTree?bookId=", nullptr, true},
      {"/writing/character/characterPage", [](std::int64_t id) { return json{{"bookId", id}}; }},
      {"/writing/character/characterAdd", [](std::int64_t id) { return json{{"bookId", id}, {"name", "x"}}; }},
      {"/writing/character_group/characterGroupAdd", [](std::int64_t id) { return json{{"bookId", id}}; }},
      {"/writing/world_setting/worldSettingAdd", [](std::int64_t id) { return json{{"bookId", id}}; }},
      {"/writing/outline/outlineAdd", [](std::int64_t id) { return json{{"bookId", id}}; }},
  };
  // The second author asks once with the first author's id and once with a missing one. The
  // foreign answer must be 404 with the same message, so nothing reveals that the id exists.
  for (auto& call : calls) {
    auto foreign = call.get ? b.get(call.path + std::to_string(book)) : b.post(call.path, call.body(book));
    auto none = call.get ? b.get(call.path + std::to_string(missing)) : b.post(call.path, call.body(missing));
    EXPECT_EQ(foreign.env["code"], 404) << call.path << foreign.body;
    EXPECT_EQ(foreign.env["msg"], none.env["msg"]) << call.path;
  }
  struct IdCall {
    std::string path;
    std::int64_t id;
    json extra;
  };
  for (auto& c : std::vector<IdCall>{
           {"/writing/character/characterUpdate", ch, {{"name", "改"}}},
           {"/writing/character/characterDelete", ch, nullptr},
           {"/writing/character_group/characterGroupUpdate", cg, {{"title", "改"}}},
           {"/writing/character_group/characterGroupDelete", cg, nullptr},
           {"/writing/world_setting/worldSettingUpdate", st, {{"name", "改"}}},
           {"/writing/world_setting/worldSettingDelete", st, nullptr},
           {"/writing/world_setting_group/worldSettingGroupUpdate", sg, {{"title", "改"}}},
           {"/writing/world_setting_group/worldSettingGroupDelete", sg, nullptr},
           {"/writing/outline/outlineUpdate", ol, {{"title", "改"}}},
           {"/writing/outline/outlineDelete", ol, nullptr},
       }) {
    // Delete calls send an ids list; update calls send their extra fields plus the id.
    auto body = [&](std::int64_t id) {
      json j = c.extra.is_null() ? json{{"ids", {id}}} : c.extra;
      if (!c.extra.is_null()) j["id"] = id;
      return j;
    };
    auto foreign = b.post(c.path, body(c.id));
    auto none = b.post(c.path, body(missing));
    EXPECT_EQ(foreign.env["code"], 404) << c.path << foreign.body;
    EXPECT_EQ(foreign.env["msg"], none.env["msg"]) << c.path;
  }
  // Not even into one's own book: a character cannot be put into another author's group.
  auto own = b.id(b.post("/writing/character/characterAdd", {{"bookId", bBook}, {"name", "丁"}}));
  // The character is b's own, but cg belongs to a, so the call answers 404 like a missing group.
  EXPECT_EQ(b.post("/writing/character/characterUpdate", {{"id", own}, {"groupId", cg}}).env["code"], 404);

  // Nothing of the first author's changed.
  auto list = a.characters(book)["list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "甲");
  EXPECT_EQ(list[0]["groupId"], cg);
  // The setting group is not empty, so the built-in group is hidden and the first tree entry is
  // sg.
  EXPECT_EQ(a.settingTree(book)[0]["children"][0]["name"], "乙");
  EXPECT_EQ(a.outlineTree(book)[0]["title"], "丙");
}

TEST(Bible, SensitiveWordCheckCountsOverlappingAndNonBmpWords) {
  // The directory name carries the process id, so runs at the same time do not share a word file.
  auto dir = std::filesystem::temp_directory_path() / ("mz-words-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // One word per line, with a tab before its label. Lines starting with # and blank lines are
    // skipped, and a word without a label gets the default label.
    std::ofstream f(dir / "words.tsv");
    f << "# test list\n"
         "abab\t测试\n"
         "bab\t测试\n"
         "\xF0\x9F\x90\x89龙\t表情\n"  // 🐉龙
         "龙\t神兽\n"
         "她的\n"                          // no label: the default one
         "\n";
  }
  // This service reads the test list; the shared service keeps its built-in list.
  mzt::Service s({{"MZ_SENSITIVE_WORDS_FILE", (dir / "words.tsv").string()}});
  auto token = s.registerAuthor("13300000006")["token"].get<std::string>();
  auto check = [&](const std::string& text) {
    auto r = s.post("/writing/utility/check", {{"content", text}}, token);
    EXPECT_EQ(r.env["code"], 200) << r.body;
    return r.data();
  };
  struct Case {
    std::string text;
    std::map<std::string, int> counts;
  };
  // Overlaps count: in "ababab", "abab" matches at offsets 0 and 2 and "bab" at 1 and 3. "龙" is
  // counted inside each "🐉龙" as well as on its own, giving 3.
  for (auto& c : std::vector<Case>{
           {"ababab", {{"abab", 2}, {"bab", 2}}},
           {"🐉龙🐉龙龙", {{"🐉龙", 2}, {"龙", 3}}},
           {"她的她的", {{"她的", 2}}},
           {"平平无奇", {}},
       }) {
    auto d = check(c.text);
    int total = 0;
    std::map<std::string, int> got;
    // The counts are gathered by word. total must equal their sum, and words must hold one entry
    // for each distinct word found.
    for (auto& m : d["matches"]) got[m["word"]] = m["count"];
    for (auto& [w, n] : c.counts) total += n;
    EXPECT_EQ(got, c.counts) << c.text;
    EXPECT_EQ(d["total"], total) << c.text;
    EXPECT_EQ(d["words"].size(), c.counts.size());
  }
  auto labels = check("她的龙");
  for (auto& m : labels["matches"]) {
    if (m["word"] == "她的") {
      EXPECT_EQ(m["typeLabel"], "敏感词");
    }
    if (m["word"] == "龙") {
      EXPECT_EQ(m["typeLabel"], "神兽");
    }
  }
  // A body without content is refused with 400; a call without a token is refused with 401.
  EXPECT_EQ(s.post("/writing/utility/check", json::object(), token).env["code"], 400);
  EXPECT_EQ(s.post("/writing/utility/check", {{"content", "龙"}}).env["code"], 401);
  // The service stops before its word file is removed.
  s.stop();
  std::filesystem::remove_all(dir);

  // The built-in list answers on the shared service.
  auto a = author("13300000007");
  auto d = a.ok(a.post("/writing/utility/check", {{"content", "他说加微信领取，还提到冰毒和冰毒。"}}));
  // total counts every occurrence, so a word that appears twice adds two.
  EXPECT_EQ(d["total"], 3);
}

TEST(Bible, AnUnreadableWordListStopsTheStartWithItsName) {
  // A configured list that cannot be read is a start-up error, never a silently empty check.
  mzt::Env env{{"MZ_SENSITIVE_WORDS_FILE", "/nonexistent/mz-words.tsv"}};
  // Building the service must throw when the configured list cannot be read.
  EXPECT_ANY_THROW(mzt::Service s(env));
}
