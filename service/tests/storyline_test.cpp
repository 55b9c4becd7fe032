// Storylines, nodes, relations, bindings and timeline events: the relation set replaced whole or not
// at all, deletions that leave nothing pointing at a deleted row, the field limits, positions and
// order, and ownership (another author's ids answered like missing ones).
#include <functional>
#include <string>

#include "harness.hpp"

using mzt::json;

namespace {

// One Service for every test in this file, built on first use; each test registers its own phone
// number.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

// Author: Holds only a token and reaches the Service through svc().
struct Author {
  std::string token;

  mzt::Reply post(const std::string& p, const json& b) { return svc().post(p, b, token); }
  mzt::Reply get(const std::string& p) { return svc().get(p, token); }
  // Checks the HTTP status and the envelope's code, then returns data, or a null json when the
  // envelope is not an object.
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  std::int64_t book(const std::string& title) {
    return ok(post("/writing/book/bookAdd", {{"title", title}}))["id"].get<std::int64_t>();
  }
  // Adds a new volume "卷一" on each call, puts the chapter in it, and returns the chapter's id. The
  // volume id is sent as a string.
  std::int64_t chapter(std::int64_t bookId, const std::string& title) {
    auto v = ok(post("/writing/volume/volumeAdd", {{"bookId", bookId}, {"title", "卷一"}, {"summary", ""}}))["id"];
    return ok(post("/writing/chapter/chapterAdd",
                   {{"bookId", bookId}, {"title", title}, {"volumeId", std::to_string(v.get<std::int64_t>())}}))["id"];
  }
  // Every storyline made here has the same title and the "main" type.
  std::int64_t storyline(std::int64_t bookId) {
    return ok(post("/writing/storyline/storylineAdd",
                   {{"bookId", bookId}, {"title", "主线"}, {"lineType", "main"}, {"summary", "作品核心故事线"}}))["id"];
  }
  // bookId and storylineId are sent as strings. Keys in extra replace the base ones, because
  // json::update overwrites them.
  std::int64_t node(std::int64_t bookId, std::int64_t line, const std::string& title, json extra = json::object()) {
    json b = {{"bookId", std::to_string(bookId)}, {"storylineId", std::to_string(line)}, {"title", title}};
    b.update(extra);
    return ok(post("/writing/storyline/storylineNodeAdd", b))["id"];
  }
  // The default timeLabel "第一日" can be replaced through extra.
  std::int64_t event(std::int64_t bookId, const std::string& title, json extra = json::object()) {
    json b = {{"bookId", bookId}, {"title", title}, {"timeLabel", "第一日"}};
    b.update(extra);
    return ok(post("/writing/timeline/timelineEventAdd", b))["id"];
  }
  // With no parts parameter, the reply holds all five lists.
  json overview(std::int64_t bookId) {
    return ok(get("/writing/storyline/storylineList?bookId=" + std::to_string(bookId)));
  }
  // Returns the raw Reply, so callers can check refusals.
  mzt::Reply relations(std::int64_t bookId, const json& list) {
    return post("/writing/storyline/storylineNodeRelationSave", {{"bookId", bookId}, {"relations", list}});
  }
};

Author author(const std::string& phone) { return Author{svc().registerAuthor(phone)["token"]}; }

// Node ids are sent as strings; the type defaults to "link".
json rel(std::int64_t from, std::int64_t to, const std::string& type = "link") {
  return {{"fromNodeId", std::to_string(from)}, {"toNodeId", std::to_string(to)}, {"relationType", type}};
}

// Returns the element whose id equals the given one, or a null json when there is none.
json byId(const json& list, std::int64_t id) {
  for (auto& e : list)
    if (e["id"] == id) return e;
  return nullptr;
}

// Example: one link from 3 to 4 gives "3>4:link ". The string keeps the list's order, so comparing
// two of them checks order too.
std::string ids(const json& relations) {
  std::string s;
  for (auto& r : relations)
    s += r["fromNodeId"].get<std::string>() + ">" + r["toNodeId"].get<std::string>() + ":" +
         r["relationType"].get<std::string>() + " ";
  return s;
}

}  // namespace

TEST(Storyline, NodesKeepTheirFieldsAndTheRelationSetIsReplacedWholeOrNotAtAll) {
  auto a = author("13400000001");
  auto book = a.book("星河");
  auto line = a.storyline(book);
  // The tags come back trimmed with the empty one dropped. The chapter ids, given as one string
  // and one number, come back as strings. positionX 300.4 comes back as 300.
  auto n1 = a.node(book, line, "开端",
                   {{"nodeType", "turning"},
                    {"status", "draft"},
                    {"tags", {"伏笔", " 悬念 ", ""}},
                    {"chapterIds", {"12", 13}},
                    {"positionX", 300.4},
                    {"positionY", 80},
                    {"payload", {{"anchor", {{"chapterId", "12"}, {"anchorText", "夜色"}}}}}});
  auto n2 = a.node(book, line, "发展");
  auto n3 = a.node(book, line, "高潮");

  auto all = a.overview(book);
  ASSERT_EQ(all["storylines"].size(), 1u);
  // importance was not sent, so this is the value filled in.
  EXPECT_EQ(all["storylines"][0]["importance"], 5);
  auto first = byId(all["nodes"], n1);
  EXPECT_EQ(first["storylineId"], std::to_string(line));
  EXPECT_EQ(first["nodeType"], "turning");
  EXPECT_EQ(first["status"], "draft");
  EXPECT_EQ(first["tags"], json({"伏笔", "悬念"}));
  EXPECT_EQ(first["chapterIds"], json({"12", "13"}));
  EXPECT_EQ(first["positionX"], 300);
  EXPECT_EQ(first["payload"]["anchor"]["anchorText"], "夜色");
  // Defaults for a node added with a title only.
  EXPECT_EQ(byId(all["nodes"], n2)["nodeType"], "plot");
  EXPECT_EQ(byId(all["nodes"], n2)["payload"], nullptr);

  // Two identical lines are stored once.
  auto saved = a.ok(a.relations(book, {rel(n1, n2, "branch"), rel(n2, n3), rel(n2, n3)}));
  EXPECT_EQ(ids(saved), ids(json::array({rel(n1, n2, "branch"), rel(n2, n3)})));  // a repeated line is kept once
  // Defaults for the fields that were not sent.
  EXPECT_EQ(saved[0]["strength"], 3);
  EXPECT_EQ(saved[0]["description"], "");

  // The second relation names a node that does not exist: its insert fails after the old set was
  // cleared and the first new one stored; the old set stays whole.
  auto other = a.book("别的书");
  // This node is the author's own but belongs to another book, and it is still refused with 404.
  auto foreign = a.node(other, a.storyline(other), "别处");
  // Each bad list ends with a node id that is refused. The earlier set must still be there
  // afterwards.
  for (auto bad : {json::array({rel(n3, n1), rel(n1, 999999)}), json::array({rel(n3, n1), rel(n1, foreign)})}) {
    auto r = a.relations(book, bad);
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(ids(a.overview(book)["nodeRelations"]), ids(saved));
  }
  // Three bodies that are refused as bad requests (400), none of which may change the stored set.
  for (auto bad : {json::array({rel(n1, n1)}), json::array({rel(n1, n2, "parent")}),
                   json::array({{{"fromNodeId", n1}, {"toNodeId", n2}, {"strength", 9}}})}) {
    EXPECT_EQ(a.relations(book, bad).status, 400) << bad;
    EXPECT_EQ(ids(a.overview(book)["nodeRelations"]), ids(saved));
  }
  // An empty list clears them.
  EXPECT_EQ(a.ok(a.relations(book, json::array())).size(), 0u);

  // Positions: all or none.
  auto pos = [&](const json& list) {
    // The ids may be given as numbers or as strings.
    return a.post("/writing/storyline/storylineNodePositionSave", {{"bookId", book}, {"positions", list}});
  };
  a.ok(pos({{{"id", n2}, {"positionX", 20}, {"positionY", 640.6}}, {{"id", std::to_string(n3)}, {"positionX", 560}, {"positionY", 250}}}));
  // One node from another book refuses the whole list, so n2 keeps 20.
  EXPECT_EQ(pos({{{"id", n2}, {"positionX", 1}, {"positionY", 1}}, {{"id", foreign}, {"positionX", 1}, {"positionY", 1}}}).status, 404);
  // Negative coordinates are refused.
  EXPECT_EQ(pos({{{"id", n2}, {"positionX", -5}, {"positionY", 1}}}).status, 400);
  all = a.overview(book);
  EXPECT_EQ(byId(all["nodes"], n2)["positionX"], 20);
  // 640.6 is stored as 641.
  EXPECT_EQ(byId(all["nodes"], n2)["positionY"], 641);
  EXPECT_EQ(byId(all["nodes"], n3)["positionX"], 560);

  // An update changes only what it names; a storyline of another book is refused.
  auto upd = a.ok(a.post("/writing/storyline/storylineNodeUpdate", {{"id", n2}, {"summary", "转折"}, {"status", "closed"}}));
  EXPECT_EQ(upd["title"], "发展");
  EXPECT_EQ(upd["summary"], "转折");
  EXPECT_EQ(upd["positionY"], 641);
  // A storyline of the other book; moving n2 into it is answered 404.
  auto otherLine = a.overview(other)["storylines"][0]["id"];
  EXPECT_EQ(a.post("/writing/storyline/storylineNodeUpdate", {{"id", n2}, {"storylineId", otherLine}}).status, 404);
}

TEST(Storyline, DeletingANodeOrAnEventLeavesNothingPointingAtIt) {
  auto a = author("13400000002");
  auto book = a.book("长夜");
  auto chapter = a.chapter(book, "第一章");
  auto line = a.storyline(book);
  auto n1 = a.node(book, line, "甲");
  // n2 lists n1 as its predecessor; n3 lists n1 and n2 as successors.
  auto n2 = a.node(book, line, "乙", {{"predecessorNodeIds", {std::to_string(n1)}}});
  auto n3 = a.node(book, line, "丙", {{"successorNodeIds", {std::to_string(n1), std::to_string(n2)}}});
  a.ok(a.relations(book, {rel(n1, n2, "branch"), rel(n2, n3), rel(n1, n3, "peer")}));
  auto e1 = a.event(book, "入宗", {{"chapterId", std::to_string(chapter)}});
  // e2 points at e1 through relatedEventIds.
  auto e2 = a.event(book, "比试", {{"relatedEventIds", {std::to_string(e1)}}});

  // Every binding covers the same anchor range, 3 to 9, in the one chapter.
  auto bind = [&](json extra) {
    json b = {{"bookId", book}, {"chapterId", std::to_string(chapter)}, {"anchorStart", 3}, {"anchorEnd", 9}};
    b.update(extra);
    a.ok(a.post("/writing/storyline/plotBindingAdd", b));
  };
  bind({{"storylineNodeId", std::to_string(n1)}, {"anchorText", "只属于甲"}});
  bind({{"storylineNodeId", std::to_string(n1)}, {"timelineEventId", std::to_string(e1)}, {"anchorText", ""}});
  bind({{"storylineNodeId", std::to_string(n1)}, {"timelineEventId", std::to_string(e2)}, {"anchorText", "甲与比试"}});
  bind({{"storylineNodeId", std::to_string(n2)}, {"anchorText", "乙的选区"}});
  bind({{"timelineEventId", std::to_string(e1)}, {"anchorText", "入宗的选区"}});

  // After this, only the n2>n3 relation is left, n1 is dropped from every id list, and of the five
  // bindings three remain, none naming n1.
  a.ok(a.post("/writing/storyline/storylineNodeDelete", {{"ids", {n1}}}));
  auto all = a.overview(book);
  EXPECT_EQ(ids(all["nodeRelations"]), ids(json::array({rel(n2, n3)})));
  EXPECT_EQ(byId(all["nodes"], n2)["predecessorNodeIds"], json::array());
  // n1 is dropped from n3's successors; n2 stays.
  EXPECT_EQ(byId(all["nodes"], n3)["successorNodeIds"], json({std::to_string(n2)}));
  ASSERT_EQ(all["bindings"].size(), 3u);
  for (auto& b : all["bindings"]) EXPECT_NE(b["storylineNodeId"], std::to_string(n1)) << b;
  // The passage bound to both keeps its event half.
  bool kept = false;
  // kept is set from the binding whose anchorText is "甲与比试".
  for (auto& b : all["bindings"])
    if (b["anchorText"] == "甲与比试") kept = b["timelineEventId"] == std::to_string(e2) && b["storylineNodeId"].is_null();
  EXPECT_TRUE(kept) << all["bindings"];

  // Five bindings went to three above, and deleting e1 leaves two, none naming e1.
  a.ok(a.post("/writing/timeline/timelineEventDelete", {{"ids", {e1}}}));
  all = a.overview(book);
  ASSERT_EQ(all["bindings"].size(), 2u);
  for (auto& b : all["bindings"]) EXPECT_NE(b["timelineEventId"], std::to_string(e1)) << b;
  // e1 is dropped from e2's related ids.
  EXPECT_EQ(byId(all["timelineEvents"], e2)["relatedEventIds"], json::array());

  // A delete naming a missing id deletes nothing.
  EXPECT_EQ(a.post("/writing/storyline/storylineNodeDelete", {{"ids", {n2, 999999}}}).status, 404);
  // 999999 made the whole delete fail, so n2 is still there.
  EXPECT_FALSE(byId(a.overview(book)["nodes"], n2).is_null());
  // Deleting bindings.
  auto b0 = a.overview(book)["bindings"][0]["id"];
  a.ok(a.post("/writing/storyline/plotBindingDelete", {{"ids", {b0}}}));
  EXPECT_EQ(a.overview(book)["bindings"].size(), 1u);
}

TEST(Storyline, FieldLimitsAreEnforcedOnEveryAddAndUpdate) {
  auto a = author("13400000003");
  auto book = a.book("边界");
  auto line = a.storyline(book);
  auto node = a.node(book, line, "节点");
  auto ev = a.event(book, "事件");
  // Returns n copies of 字. The limits are counted in characters, even though each 字 takes three
  // bytes in UTF-8.
  auto chars = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "字";
    return s;
  };
  // Twelve tags are accepted and thirteen refused.
  json tags12 = json::array();
  for (int i = 0; i < 12; ++i) tags12.push_back("t" + std::to_string(i));
  json tags13 = tags12;
  tags13.push_back("t12");
  struct Case {
    const char* path;
    json body;
    int status;
  };
  const std::string nodeAdd = "/writing/storyline/storylineNodeAdd";
  const std::string nodeUpd = "/writing/storyline/storylineNodeUpdate";
  const std::string evAdd = "/writing/timeline/timelineEventAdd";
  const std::string evUpd = "/writing/timeline/timelineEventUpdate";
  // The base body for node adds; here storylineId is a number.
  json nb = {{"bookId", book}, {"storylineId", line}};
  // Takes b by value, so nb itself is never changed.
  auto with = [](json b, const json& extra) {
    b.update(extra);
    return b;
  };
  // The limits tested: 80 characters for node title and location and for event title and
  // timeLabel, 160 for event location, at most 12 tags, conflictLevel from 1 to 5, and no blank
  // title.
  std::vector<Case> cases = {
      {nodeAdd.c_str(), with(nb, {{"title", chars(80)}}), 200},
      {nodeAdd.c_str(), with(nb, {{"title", chars(81)}}), 400},
      {nodeAdd.c_str(), with(nb, {{"title", "  "}}), 400},
      {nodeAdd.c_str(), with(nb, {{"title", "x"}, {"storylineId", ""}}), 400},
      {nodeUpd.c_str(), {{"id", node}, {"title", chars(81)}}, 400},
      {nodeUpd.c_str(), {{"id", node}, {"location", chars(80)}}, 200},
      {nodeUpd.c_str(), {{"id", node}, {"location", chars(81)}}, 400},
      {nodeUpd.c_str(), {{"id", node}, {"tags", tags12}}, 200},
      {nodeUpd.c_str(), {{"id", node}, {"tags", tags13}}, 400},
      {nodeUpd.c_str(), {{"id", node}, {"nodeType", "villain"}}, 400},
      {nodeUpd.c_str(), {{"id", node}, {"chapterIds", {"12a"}}}, 400},
      {nodeUpd.c_str(), {{"id", node}, {"payload", "text"}}, 400},
      {evAdd.c_str(), {{"bookId", book}, {"title", chars(81)}}, 400},
      {evAdd.c_str(), {{"bookId", book}, {"timeLabel", "春末"}}, 400},
      {evUpd.c_str(), {{"id", ev}, {"location", chars(160)}}, 200},
      {evUpd.c_str(), {{"id", ev}, {"location", chars(161)}}, 400},
      {evUpd.c_str(), {{"id", ev}, {"timeLabel", chars(81)}}, 400},
      {evUpd.c_str(), {{"id", ev}, {"conflictLevel", 0}}, 400},
      {evUpd.c_str(), {{"id", ev}, {"conflictLevel", 6}}, 400},
      {evUpd.c_str(), {{"id", ev}, {"conflictLevel", 5}}, 200},
      {evUpd.c_str(), {{"id", ev}, {"lineType", "side"}}, 400},
      {"/writing/storyline/plotBindingAdd", {{"bookId", book}, {"anchorText", "无处可绑"}}, 400},
  };
  // The cases run in order, so the accepted ones decide the final values checked below.
  for (auto& k : cases) {
    auto r = a.post(k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.path << " " << k.body.dump() << " -> " << r.body;
  }
  auto all = a.overview(book);
  auto n = byId(all["nodes"], node);
  // Every node title update was refused; the 12-tag update was accepted.
  EXPECT_EQ(n["title"], "节点");  // the refused updates changed nothing
  EXPECT_EQ(n["tags"].size(), 12u);
  auto e = byId(all["timelineEvents"], ev);
  EXPECT_EQ(e["conflictLevel"], 5);
  EXPECT_EQ(e["location"], chars(160));
  // The only timeLabel update was refused, so the default stays.
  EXPECT_EQ(e["timeLabel"], "第一日");
}

TEST(Storyline, TimelineEventsComeInTimeOrderAndTheOrderIsSavedWhole) {
  auto a = author("13400000004");
  auto book = a.book("时序");
  auto chapter = a.chapter(book, "第一章");
  // e1 is at 30, while e2 and e3 share 10.
  auto e1 = a.event(book, "一", {{"timeOrder", 30}, {"chapterId", std::to_string(chapter)}, {"characterIds", {"5", "6"}}});
  auto e2 = a.event(book, "二", {{"timeOrder", 10}});
  auto e3 = a.event(book, "三", {{"timeOrder", 10}});
  auto list = a.ok(a.get("/writing/timeline/timelineEventList?bookId=" + std::to_string(book)));
  ASSERT_EQ(list.size(), 3u);
  // e2 and e3 are tied at 10 and come in the order they were added.
  EXPECT_EQ(list[0]["id"], e2);
  EXPECT_EQ(list[1]["id"], e3);
  EXPECT_EQ(list[2]["chapterId"], std::to_string(chapter));
  EXPECT_EQ(list[2]["characterIds"], json({"5", "6"}));
  // Without conflictLevel or chapterId, the event gets 3 and null.
  EXPECT_EQ(list[0]["conflictLevel"], 3);
  EXPECT_EQ(list[0]["chapterId"], nullptr);

  auto order = [&](const json& o) {
    return a.post("/writing/timeline/timelineEventOrderSave", {{"bookId", book}, {"orders", o}});
  };
  // Reverses the order to e1 at 10, e2 at 20, e3 at 30.
  a.ok(order({{{"id", e1}, {"timeOrder", 10}}, {{"id", e2}, {"timeOrder", 20}}, {{"id", e3}, {"timeOrder", 30}}}));
  // The missing id refuses the whole list, so e3 stays at 30.
  EXPECT_EQ(order({{{"id", e3}, {"timeOrder", 5}}, {{"id", 999999}, {"timeOrder", 1}}}).status, 404);
  list = a.ok(a.get("/writing/timeline/timelineEventList?bookId=" + std::to_string(book)));
  EXPECT_EQ(list[0]["id"], e1);
  EXPECT_EQ(list[2]["id"], e3);
  EXPECT_EQ(list[2]["timeOrder"], 30);

  // Clearing the chapter with null; an absent one is kept.
  auto upd = a.ok(a.post("/writing/timeline/timelineEventUpdate", {{"id", e1}, {"note", "伏笔"}}));
  // chapterId was not named, so it is kept.
  EXPECT_EQ(upd["chapterId"], std::to_string(chapter));
  upd = a.ok(a.post("/writing/timeline/timelineEventUpdate", {{"id", e1}, {"chapterId", nullptr}}));
  // An explicit null clears the chapter, while note keeps the value from the previous update.
  EXPECT_EQ(upd["chapterId"], nullptr);
  EXPECT_EQ(upd["note"], "伏笔");
}

TEST(Storyline, AnotherAuthorsIdsAreAnsweredLikeMissingOnes) {
  auto a = author("13400000005");
  auto b = author("13400000006");
  auto book = a.book("甲的书");
  auto chapter = a.chapter(book, "第一章");
  auto line = a.storyline(book);
  auto node = a.node(book, line, "甲的节点");
  auto ev = a.event(book, "甲的事件");
  a.ok(a.post("/writing/storyline/plotBindingAdd", {{"bookId", book}, {"storylineNodeId", node}, {"anchorText", "甲"}}));
  auto binding = a.overview(book)["bindings"][0]["id"].get<std::int64_t>();
  auto bBook = b.book("乙的书");
  auto bLine = b.storyline(bBook);
  auto bNode = b.node(bBook, bLine, "乙的节点");

  struct Case {
    std::string what;
    std::function<mzt::Reply(std::int64_t)> call;  // given A's id, or a missing one
    std::int64_t theirs;
  };
  // An id that no row has.
  const std::int64_t missing = 987654;
  // Each call is made with b's token. Some put a's id inside b's own book.
  std::vector<Case> cases = {
      {"list", [&](std::int64_t id) { return b.get("/writing/storyline/storylineList?bookId=" + std::to_string(id)); }, book},
      {"events", [&](std::int64_t id) { return b.get("/writing/timeline/timelineEventList?bookId=" + std::to_string(id)); }, book},
      {"storylineAdd", [&](std::int64_t id) { return b.post("/writing/storyline/storylineAdd", {{"bookId", id}, {"title", "x"}}); }, book},
      {"nodeAdd into their line", [&](std::int64_t id) { return b.post("/writing/storyline/storylineNodeAdd", {{"bookId", bBook}, {"storylineId", id}, {"title", "x"}}); }, line},
      {"nodeUpdate", [&](std::int64_t id) { return b.post("/writing/storyline/storylineNodeUpdate", {{"id", id}, {"title", "x"}}); }, node},
      {"nodeDelete", [&](std::int64_t id) { return b.post("/writing/storyline/storylineNodeDelete", {{"ids", {id}}}); }, node},
      {"position of their node", [&](std::int64_t id) { return b.post("/writing/storyline/storylineNodePositionSave", {{"bookId", bBook}, {"positions", {{{"id", id}, {"positionX", 40}, {"positionY", 40}}}}}); }, node},
      {"relation to their node", [&](std::int64_t id) { return b.relations(bBook, json::array({rel(bNode, id)})); }, node},
      {"bind their node", [&](std::int64_t id) { return b.post("/writing/storyline/plotBindingAdd", {{"bookId", bBook}, {"storylineNodeId", id}}); }, node},
      {"bind their chapter", [&](std::int64_t id) { return b.post("/writing/storyline/plotBindingAdd", {{"bookId", bBook}, {"storylineNodeId", bNode}, {"chapterId", id}}); }, chapter},
      {"bindingDelete", [&](std::int64_t id) { return b.post("/writing/storyline/plotBindingDelete", {{"ids", {id}}}); }, binding},
      {"eventAdd with their chapter", [&](std::int64_t id) { return b.post("/writing/timeline/timelineEventAdd", {{"bookId", bBook}, {"title", "x"}, {"chapterId", id}}); }, chapter},
      {"eventUpdate", [&](std::int64_t id) { return b.post("/writing/timeline/timelineEventUpdate", {{"id", id}, {"title", "x"}}); }, ev},
      {"eventDelete", [&](std::int64_t id) { return b.post("/writing/timeline/timelineEventDelete", {{"ids", {id}}}); }, ev},
      {"order of their event", [&](std::int64_t id) { return b.post("/writing/timeline/timelineEventOrderSave", {{"bookId", bBook}, {"orders", {{{"id", id}, {"timeOrder", 1}}}}}); }, ev},
  };
  for (auto& k : cases) {
    // Each case runs twice, with a's id and with the missing one. The bodies must match, so a
    // reply does not show whether a's row exists.
    auto theirs = k.call(k.theirs);
    auto gone = k.call(missing);
    EXPECT_EQ(theirs.status, 404) << k.what << " " << theirs.body;
    EXPECT_EQ(theirs.body, gone.body) << k.what;
  }
  // A's rows are untouched.
  auto all = a.overview(book);
  // Every call by b was refused, so a's rows keep their values.
  EXPECT_EQ(byId(all["nodes"], node)["title"], "甲的节点");
  EXPECT_EQ(byId(all["timelineEvents"], ev)["title"], "甲的事件");
  EXPECT_EQ(all["bindings"].size(), 1u);
}

TEST(Storyline, TheOverviewHoldsOnlyTheListsAskedFor) {
  auto a = author("13400000021");
  auto book = a.book("群峰");
  auto line = a.storyline(book);
  auto n1 = a.node(book, line, "起");
  auto n2 = a.node(book, line, "承");
  a.ok(a.relations(book, json::array({rel(n1, n2)})));
  auto ev = a.event(book, "初见");
  a.ok(a.post("/writing/storyline/plotBindingAdd", {{"bookId", book}, {"storylineNodeId", n1}, {"timelineEventId", ev}}));
  auto all = a.overview(book);
  // Without parts, the reply has the five lists.
  ASSERT_EQ(all.size(), 5u);
  const std::vector<std::string> names = {"storylines", "nodes", "nodeRelations", "timelineEvents", "bindings"};
  // Two nodes; one of everything else.
  for (auto& n : names) ASSERT_EQ(all[n].size(), n == "nodes" ? 2u : 1u) << n;
  struct Case {
    std::string parts;
    std::vector<std::string> lists;
  };
  // parts is a comma-separated list; empty entries and repeats are ignored, and an empty parts
  // gives an empty object.
  for (auto& c : std::vector<Case>{
           {"storylines,nodes,bindings", {"storylines", "nodes", "bindings"}},
           {"timelineEvents", {"timelineEvents"}},
           {",nodeRelations,,nodeRelations", {"nodeRelations"}},
           {"", {}},
       }) {
    auto got = a.ok(a.get("/writing/storyline/storylineList?bookId=" + std::to_string(book) + "&parts=" + c.parts));
    ASSERT_TRUE(got.is_object()) << c.parts;
    EXPECT_EQ(got.size(), c.lists.size()) << c.parts;
    // Each list asked for matches the full overview's list.
    for (auto& n : c.lists) EXPECT_EQ(got[n], all[n]) << c.parts << " " << n;
  }
  // An unknown name in parts is a bad request.
  auto bad = a.get("/writing/storyline/storylineList?bookId=" + std::to_string(book) + "&parts=nodes,relations");
  EXPECT_EQ(bad.status, 400) << bad.body;
  // Another author's book is missing whatever is asked of it.
  auto b = author("13400000022");
  auto theirs = b.get("/writing/storyline/storylineList?bookId=" + std::to_string(book) + "&parts=nodes");
  // A book that does not exist, asked for the same parts, must get the same body.
  auto gone = b.get("/writing/storyline/storylineList?bookId=987654&parts=nodes");
  EXPECT_EQ(theirs.status, 404) << theirs.body;
  EXPECT_EQ(theirs.body, gone.body);
}
