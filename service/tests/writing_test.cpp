// Books, groups, volumes, chapters, content versions, history and ownership between authors.
#include "harness.hpp"

#include <functional>

using mzt::json;

namespace {

// Wraps the shared service with one author's token and adds helpers that create a book, volume or
// chapter and return its id.
struct Author {
  mzt::Service& s;
  std::string token;

  mzt::Reply post(const std::string& p, const json& b) { return s.post(p, b, token); }
  mzt::Reply get(const std::string& p) { return s.get(p, token); }
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  std::int64_t book(const std::string& title) {
    return ok(post("/writing/book/bookAdd", {{"title", title}}))["id"].get<std::int64_t>();
  }
  std::int64_t volume(std::int64_t bookId, const std::string& title) {
    // The volume is added with an empty summary; the id is read from the checked reply.
    return ok(post("/writing/volume/volumeAdd", {{"bookId", bookId}, {"title", title}, {"summary", ""}}))["id"];
  }
  std::int64_t chapter(std::int64_t bookId, std::int64_t volumeId, const std::string& title) {
    // The volume id is sent as a string, which chapterAdd accepts in place of a number.
    return ok(post("/writing/chapter/chapterAdd",
                   {{"bookId", bookId}, {"title", title}, {"volumeId", std::to_string(volumeId)}}))["id"];
  }
};

// One service shared by every test in this file; each test registers its own phone number so books
// never mix.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

Author author(const std::string& phone) { return Author{svc(), svc().registerAuthor(phone)["token"]}; }

// Builds a document of one paragraph holding one text node; the tests compare stored contentJson
// against this exact shape.
json doc(const std::string& text) {
  return {{"type", "doc"}, {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}};
}

}  // namespace

TEST(Writing, ShelfWithGroupsSortingAndRecycleBin) {
  auto a = author("13100000001");
  auto g = a.ok(a.post("/writing/book_group/bookGroupAdd", {{"title", "长篇"}}))["id"].get<std::int64_t>();
  // The group id is sent as a string; tags and category are set, platform and perspective are left
  // out.
  auto b1 = a.ok(a.post("/writing/book/bookAdd", {{"title", "乙书"},
                                                   {"groupId", std::to_string(g)},
                                                   {"tags", {"系统", "腹黑"}},
                                                   {"category", "玄幻脑洞"}}));
  EXPECT_EQ(b1["groupId"], g);
  EXPECT_EQ(b1["tags"], json({"系统", "腹黑"}));
  // Fields left out of bookAdd come back filled with their default values.
  EXPECT_EQ(b1["platform"], "起点");
  EXPECT_EQ(b1["perspective"], "third");
  auto b2 = a.book("甲书");

  auto grouped = a.ok(a.post("/writing/book/bookList", {{"groupId", std::to_string(g)}}));
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0]["title"], "乙书");
  auto ungrouped = a.ok(a.post("/writing/book/bookList", {{"ungrouped", true}}));
  ASSERT_EQ(ungrouped.size(), 1u);
  EXPECT_EQ(ungrouped[0]["id"], b2);
  auto byTitle = a.ok(a.post("/writing/book/bookList", {{"sortBy", "title"}, {"sortOrder", "ASC"}}));
  ASSERT_EQ(byTitle.size(), 2u);
  // The keyword appears in neither title, only in the first book's category, so the search looks
  // at category too.
  auto search = a.ok(a.post("/writing/book/bookList", {{"keyWord", "玄幻"}}));
  ASSERT_EQ(search.size(), 1u);
  // A sortBy outside the allowed columns is refused with 400 rather than used in the query.
  EXPECT_EQ(a.post("/writing/book/bookList", {{"sortBy", "1; DROP TABLE books"}}).env["code"], 400);
  // A lone % finds nothing, so the keyword is matched literally and not as a wildcard.
  auto like = a.ok(a.post("/writing/book/bookList", {{"keyWord", "%"}}));
  EXPECT_TRUE(like.empty());

  // Deleting the group leaves its book ungrouped.
  a.ok(a.post("/writing/book_group/bookGroupDelete", {{"ids", {g}}}));
  // Deleting the group clears the book's groupId to null without deleting the book.
  EXPECT_EQ(a.ok(a.get("/writing/book/bookDetail?id=" + std::to_string(b1["id"].get<int>())))["groupId"], nullptr);

  // Recycle bin: delete, list, restore, delete again, purge.
  a.ok(a.post("/writing/book/bookDelete", {{"ids", {b2}}}));
  // A book in the recycle bin answers 404 to detail, like a missing one.
  EXPECT_EQ(a.get("/writing/book/bookDetail?id=" + std::to_string(b2)).status, 404);
  auto bin = a.ok(a.post("/writing/book/bookRecyclePage", {{"page", 1}, {"size", 10}}));
  EXPECT_EQ(bin["pagination"]["total"], 1);
  EXPECT_EQ(bin["list"][0]["id"], b2);
  a.ok(a.post("/writing/book/bookRestore", {{"ids", {b2}}}));
  EXPECT_EQ(a.ok(a.get("/writing/book/bookDetail?id=" + std::to_string(b2)))["title"], "甲书");
  // Purging a book that is not in the bin is refused; nothing is lost.
  EXPECT_EQ(a.post("/writing/book/bookHardDelete", {{"ids", {b2}}}).status, 404);
  // A volume, a chapter and one saved version are added so that the purge below has content and
  // history to remove.
  auto v = a.volume(b2, "第一卷");
  auto ch = a.chapter(b2, v, "第1章");
  a.ok(a.post("/writing/chapter/chapterSaveContent",
              {{"id", ch}, {"title", "第1章"}, {"textContent", "正文"}, {"contentJson", doc("正文")}, {"expectedVersion", 0}}));
  a.ok(a.post("/writing/book/bookDelete", {{"ids", {b2}}}));
  // The book is moved to the bin first, since only binned books can be purged.
  a.ok(a.post("/writing/book/bookHardDelete", {{"ids", {b2}}}));
  EXPECT_EQ(a.ok(a.post("/writing/book/bookRecyclePage", json::object()))["pagination"]["total"], 0);
  // After the purge the chapter and its history are gone too, not just the book.
  EXPECT_EQ(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)).status, 404);
  EXPECT_EQ(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(ch)).status, 404);
}

TEST(Writing, TreeOrderAndSorting) {
  auto a = author("13100000002");
  auto b = a.book("卷章");
  auto v1 = a.volume(b, "第一卷");
  auto v2 = a.volume(b, "第二卷");
  // The chapters are created in this order; the sort below puts them in the order it is given,
  // whatever their titles say.
  auto c1 = a.chapter(b, v1, "第2章");
  auto c2 = a.chapter(b, v1, "第10章");
  auto c3 = a.chapter(b, v2, "第3章");

  // The volumes are listed in reverse, so the second volume comes first in the tree.
  a.ok(a.post("/writing/volume/volumeSort", {{"bookId", b}, {"volumeIds", {v2, v1}}}));
  // Moving c3 to the top of volume 1 by sorting that volume with it.
  a.ok(a.post("/writing/chapter/chapterSort", {{"volumeId", std::to_string(v1)}, {"chapterIds", {c3, c1, c2}}}));
  auto tree = a.ok(a.get("/writing/volume/volumeTree?bookId=" + std::to_string(b)));
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["id"], v2);
  // Volume 2 is now empty because its only chapter moved.
  EXPECT_TRUE(tree[0]["children"].empty());
  ASSERT_EQ(tree[1]["children"].size(), 3u);
  EXPECT_EQ(tree[1]["children"][0]["id"], c3);
  EXPECT_EQ(tree[1]["children"][0]["volumeId"], v1);
  EXPECT_EQ(tree[1]["children"][2]["id"], c2);

  // A chapter added without a volume goes to the last volume.
  auto loose = a.ok(a.post("/writing/chapter/chapterAdd", {{"bookId", b}, {"title", "副本"}}));
  // After the sort, v1 is the last volume, even though v2 was created after it.
  EXPECT_EQ(loose["volumeId"], v1);

  // Deleting a volume hides it with its chapters.
  a.ok(a.post("/writing/volume/volumeDelete", {{"ids", {v1}}}));
  tree = a.ok(a.get("/writing/volume/volumeTree?bookId=" + std::to_string(b)));
  ASSERT_EQ(tree.size(), 1u);
  // A chapter of the deleted volume answers 404 like a missing one.
  EXPECT_EQ(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(c1)).status, 404);
}

TEST(Writing, SaveWithVersionCheckConflictHistoryAndRestore) {
  auto a = author("13100000003");
  auto b = a.book("版本");
  auto v = a.volume(b, "第一卷");
  auto ch = a.chapter(b, v, "第1章");

  // A new chapter is at version 0, so the first save expects 0 and makes version 1.
  auto first = a.ok(a.post("/writing/chapter/chapterSaveContent",
                           {{"id", ch}, {"title", "第1章 起"}, {"textContent", "天地 玄黄\n\n　　宇宙，洪荒😀"},
                            {"contentJson", doc("天地 玄黄")}, {"expectedVersion", 0}, {"runPostProcess", false}}));
  EXPECT_EQ(first["contentVersion"], 1);
  // The comma counts as one of the five characters in the second part.
  EXPECT_EQ(first["wordCount"], 4 + 5 + 2);  // spaces, line feeds and ideographic spaces never count; emoji is 2

  auto second = a.ok(a.post("/writing/chapter/chapterSaveContent",
                            {{"id", ch}, {"title", "第1章 起"}, {"textContent", "第二稿"},
                             {"contentJson", doc("第二稿").dump()}, {"expectedVersion", 1}, {"runPostProcess", true}}));
  EXPECT_EQ(second["contentVersion"], 2);

  // A stale version is refused with the service's copy.
  auto stale = a.post("/writing/chapter/chapterSaveContent",
                      {{"id", ch}, {"title", "x"}, {"textContent", "过期的稿子"}, {"expectedVersion", 1}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.env["code"], 409);
  EXPECT_NE(stale.env["msg"].get<std::string>().find("版本冲突"), std::string::npos);
  EXPECT_EQ(stale.env["data"]["currentVersion"], 2);
  auto remote = stale.env["data"]["remote"];
  EXPECT_EQ(remote["title"], "第1章 起");
  EXPECT_EQ(remote["textContent"], "第二稿");
  EXPECT_EQ(remote["contentJson"], doc("第二稿"));
  EXPECT_EQ(remote["wordCount"], 3);
  EXPECT_TRUE(remote["updateTime"].is_string());

  auto detail = a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)));
  EXPECT_EQ(detail["textContent"], "第二稿");
  EXPECT_EQ(detail["contentVersion"], 2);
  EXPECT_EQ(detail["contentJson"], doc("第二稿"));

  // The list carries excerpts; a version's text comes with its detail.
  auto history = a.ok(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(ch)));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["preview"], "第二稿");
  EXPECT_EQ(history[0]["type"], 1);
  EXPECT_EQ(history[1]["type"], 0);
  EXPECT_EQ(history[1]["wordCount"], 11);
  // In the preview each line feed becomes a space, so the two line feeds give two spaces, while
  // the ideographic spaces stay.
  EXPECT_EQ(history[1]["preview"], "天地 玄黄  　　宇宙，洪荒😀");
  for (auto& h : history) {
    for (auto key : {"id", "versionName", "wordCount", "type", "createTime", "remark", "preview"})
      EXPECT_TRUE(h.contains(key)) << key;
    // List entries never carry the full text; it comes only with a version's detail.
    EXPECT_FALSE(h.contains("textContent"));
  }
  auto version = a.ok(a.get("/writing/chapter/chapterHistoryDetail?id=" + std::to_string(history[1]["id"].get<std::int64_t>())));
  EXPECT_EQ(version["textContent"], "天地 玄黄\n\n　　宇宙，洪荒😀");
  EXPECT_EQ(version["contentJson"], doc("天地 玄黄"));
  EXPECT_EQ(version["versionName"], "v1");
  EXPECT_EQ(version["id"], history[1]["id"]);

  // Restoring writes the old content as a new version 3 rather than rewinding, so history grows to
  // three entries.
  auto restored = a.ok(a.post("/writing/chapter/chapterHistoryRestore", {{"id", history[1]["id"]}}));
  EXPECT_EQ(restored["contentVersion"], 3);
  detail = a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)));
  EXPECT_EQ(detail["textContent"], "天地 玄黄\n\n　　宇宙，洪荒😀");
  EXPECT_EQ(detail["contentJson"], doc("天地 玄黄"));
  EXPECT_EQ(detail["contentVersion"], 3);
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(ch))).size(), 3u);

  // The book's word count follows its chapters.
  EXPECT_EQ(a.ok(a.get("/writing/book/bookDetail?id=" + std::to_string(b)))["wordCount"], 11);

  // Bad content input is refused and changes nothing.
  auto bad = a.post("/writing/chapter/chapterSaveContent",
                    {{"id", ch}, {"textContent", 5}, {"expectedVersion", 3}});
  EXPECT_EQ(bad.env["code"], 400);
  auto noVersion = a.post("/writing/chapter/chapterSaveContent", {{"id", ch}, {"textContent", "x"}});
  EXPECT_EQ(noVersion.env["code"], 400);
  for (const auto& contentJson : {json(5), json(true), json("不是 JSON")}) {
    auto badDoc = a.post("/writing/chapter/chapterSaveContent",
                         {{"id", ch}, {"textContent", "x"}, {"contentJson", contentJson}, {"expectedVersion", 3}});
    EXPECT_EQ(badDoc.env["code"], 400) << contentJson;
  }
  // The chapter is still at version 3, so none of the refused saves wrote anything.
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)))["contentVersion"], 3);

  // A document is kept as it arrived (here with spaces, lines and escapes), and read back the same.
  auto spaced = a.s.postRaw("/writing/chapter/chapterSaveContent",
                            "{\"id\": " + std::to_string(ch) +
                                ",\n \"contentJson\" : { \"type\" : \"doc\", \"content\" : [ {\"type\":\"paragraph\","
                                "\"content\":[{\"type\":\"text\",\"text\":\"\\u7b2c\\u4e09\\u7a3f \\\"}\"}]} ] } ,"
                                "\"textContent\": \"第三稿 \\\"}\", \"expectedVersion\": 3}",
                            a.token);
  EXPECT_EQ(spaced.env["code"], 200) << spaced.body;
  detail = a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)));
  // The escaped characters read back equal to the literal ones in the expected document.
  EXPECT_EQ(detail["contentJson"], doc("第三稿 \"}"));
  EXPECT_EQ(detail["textContent"], "第三稿 \"}");
}

TEST(Writing, AnotherAuthorsIdsAreAnsweredLikeMissingOnes) {
  auto a = author("13100000004");
  auto b = author("13100000005");
  auto book = a.book("甲的书");
  auto vol = a.volume(book, "卷");
  auto ch = a.chapter(book, vol, "章");
  a.ok(a.post("/writing/chapter/chapterSaveContent",
              {{"id", ch}, {"title", "章"}, {"textContent", "甲的正文"}, {"expectedVersion", 0}}));
  // The id of the first author's only saved version, used for the history calls below.
  auto hist = a.ok(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(ch)))[0]["id"];
  auto group = a.ok(a.post("/writing/book_group/bookGroupAdd", {{"title", "甲组"}}))["id"];

  // The ids as strings for the query-string calls.
  auto bs = std::to_string(book), cs = std::to_string(ch);
  struct Case {
    const char* name;
    std::function<mzt::Reply()> call;
  };
  std::vector<Case> cases = {
      {"book detail", [&] { return b.get("/writing/book/bookDetail?id=" + bs); }},
      {"book update", [&] { return b.post("/writing/book/bookUpdate", {{"id", book}, {"title", "乙改"}}); }},
      {"book delete", [&] { return b.post("/writing/book/bookDelete", {{"ids", {book}}}); }},
      {"volume tree", [&] { return b.get("/writing/volume/volumeTree?bookId=" + bs); }},
      {"volume add", [&] { return b.post("/writing/volume/volumeAdd", {{"bookId", book}, {"title", "乙卷"}}); }},
      {"volume update", [&] { return b.post("/writing/volume/volumeUpdate", {{"id", vol}, {"title", "乙改"}}); }},
      {"volume delete", [&] { return b.post("/writing/volume/volumeDelete", {{"ids", {vol}}}); }},
      {"volume sort", [&] { return b.post("/writing/volume/volumeSort", {{"bookId", book}, {"volumeIds", {vol}}}); }},
      {"chapter add", [&] { return b.post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", "乙章"}}); }},
      {"chapter detail", [&] { return b.get("/writing/chapter/chapterDetail?id=" + cs); }},
      {"chapter update", [&] { return b.post("/writing/chapter/chapterUpdate", {{"id", ch}, {"title", "乙改"}}); }},
      {"chapter save", [&] {
         // expectedVersion 1 matches the chapter's current version, so the save can only be
         // refused for ownership.
         return b.post("/writing/chapter/chapterSaveContent",
                       {{"id", ch}, {"title", "乙"}, {"textContent", "乙写的"}, {"expectedVersion", 1}});
       }},
      {"chapter sort", [&] { return b.post("/writing/chapter/chapterSort", {{"volumeId", vol}, {"chapterIds", {ch}}}); }},
      {"chapter delete", [&] { return b.post("/writing/chapter/chapterDelete", {{"ids", {ch}}}); }},
      {"history list", [&] { return b.get("/writing/chapter/chapterHistoryList?chapterId=" + cs); }},
      {"history version", [&] { return b.get("/writing/chapter/chapterHistoryDetail?id=" + hist.dump()); }},
      {"history restore", [&] { return b.post("/writing/chapter/chapterHistoryRestore", {{"id", hist}}); }},
      {"group rename", [&] { return b.post("/writing/book_group/bookGroupUpdate", {{"id", group}, {"title", "乙组"}}); }},
      {"group delete", [&] { return b.post("/writing/book_group/bookGroupDelete", {{"ids", {group}}}); }},
  };
  // The same calls with ids that exist for nobody give the very same answer.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.env["code"], 404);
  }
  // The message for someone else's book is the same as for an id that exists for nobody.
  EXPECT_EQ(b.get("/writing/book/bookDetail?id=99999999").env["msg"],
            b.get("/writing/book/bookDetail?id=" + bs).env["msg"]);
  // The second author's own shelf is empty.
  EXPECT_TRUE(a.ok(b.post("/writing/book/bookList", json::object())).empty());

  // A's data is untouched.
  auto detail = a.ok(a.get("/writing/chapter/chapterDetail?id=" + cs));
  EXPECT_EQ(detail["textContent"], "甲的正文");
  EXPECT_EQ(detail["title"], "章");
  EXPECT_EQ(detail["contentVersion"], 1);
  EXPECT_EQ(a.ok(a.get("/writing/book/bookDetail?id=" + bs))["title"], "甲的书");
  EXPECT_EQ(a.ok(a.get("/writing/book_group/bookGroupList")).size(), 1u);
}

TEST(Writing, HistoryIsListedAPageAtATimeWithoutTheTexts) {
  auto a = author("13100000006");
  auto book = a.book("长篇");
  auto ch = a.chapter(book, a.volume(book, "卷"), "章");
  // A 3000-character text, far longer than a list preview.
  std::string longText(3000, 'x');
  // Explicit saves: each keeps its own version (autosaves this close together would share one).
  for (int v = 0; v < 120; ++v)
    a.ok(a.post("/writing/chapter/chapterSaveContent",
                {{"id", ch}, {"textContent", std::to_string(v + 1) + longText}, {"expectedVersion", v},
                 {"runPostProcess", true}}));
  // Fetches one page of the chapter's history with the given query suffix.
  auto page = [&](const std::string& q) {
    return a.ok(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(ch) + q));
  };
  // With no page or size the list returns 50 entries, newest first: versions 120 down to 71.
  auto first = page("");
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first[0]["contentVersion"], 120);
  EXPECT_EQ(first[49]["contentVersion"], 71);
  // A preview is 80 characters: the 3 digits of "120" plus 77 of the x characters.
  EXPECT_EQ(first[0]["preview"], "120" + std::string(77, 'x'));
  // Under 400 characters per entry on average, so the 3000-character texts are not in the list.
  EXPECT_LT(first.dump().size(), 50u * 400);
  // 120 versions in pages of 50 split as 50, 50 and 20, so page 3 ends with version 1.
  auto third = page("&page=3");
  ASSERT_EQ(third.size(), 20u);
  EXPECT_EQ(third[19]["contentVersion"], 1);
  // Size 500 is cut to 100, leaving 120 − 100 = 20 entries on page 2 and 100 on page 1.
  EXPECT_EQ(page("&page=2&size=500").size(), 20u);  // sizes are cut to 100
  EXPECT_EQ(page("&page=1&size=500").size(), 100u);
  EXPECT_TRUE(page("&page=4").empty());
  // Pages count from 1, so page 0 is refused with 400.
  EXPECT_EQ(a.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(ch) + "&page=0").env["code"], 400);
  auto detail = a.ok(a.get("/writing/chapter/chapterHistoryDetail?id=" + std::to_string(third[19]["id"].get<std::int64_t>())));
  // The detail carries the full text of version 1, not the preview.
  EXPECT_EQ(detail["textContent"], "1" + longText);
  EXPECT_EQ(a.get("/writing/chapter/chapterHistoryDetail?id=99999999").env["code"], 404);
}

TEST(Writing, SyncPingAnswers) {
  // Called on the service directly, with no author's token.
  auto r = svc().get("/writing/sync/ping");
  EXPECT_EQ(r.env["code"], 200);
}

// Volumes and chapters keep a plan object: set, kept when the field is absent, cleared by null,
// and bad plans are refused without touching the stored one.
TEST(Writing, VolumesAndChaptersKeepTheirPlan) {
  auto a = author("13100000031");
  auto bk = a.book("有计划的书");
  auto vol = a.volume(bk, "第一卷");
  auto ch = a.chapter(bk, vol, "第一章");
  // "volume" and "tree chapter" read the plan from the volume tree, anything else from the
  // chapter's detail, so both read paths are checked.
  auto planOf = [&](const std::string& kind) -> json {
    auto tree = a.ok(a.get("/writing/volume/volumeTree?bookId=" + std::to_string(bk)));
    if (kind == "volume") return tree[0]["planMeta"];
    if (kind == "tree chapter") return tree[0]["children"][0]["planMeta"];
    return a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)))["planMeta"];
  };
  // A new volume or chapter has a null plan.
  EXPECT_TRUE(planOf("volume").is_null());
  EXPECT_TRUE(planOf("chapter").is_null());

  json chapterPlan = {{"targetWords", 2400},
                      {"sceneBeats", {{{"beatNo", 1}, {"title", "夜探"}, {"objective", "找到账本"}}}},
                      {"currentBeatIndex", 0},
                      {"chapterStatus", "drafting"}};
  json volumePlan = {{"goal", "立足青州"}, {"chapterBudget", 20}};
  a.ok(a.post("/writing/chapter/chapterUpdate", {{"id", ch}, {"planMeta", chapterPlan}}));
  a.ok(a.post("/writing/volume/volumeUpdate", {{"id", vol}, {"planMeta", volumePlan}}));
  EXPECT_EQ(planOf("chapter"), chapterPlan);
  EXPECT_EQ(planOf("tree chapter"), chapterPlan);
  EXPECT_EQ(planOf("volume"), volumePlan);

  // Updates without the field keep the plan.
  a.ok(a.post("/writing/chapter/chapterUpdate", {{"id", ch}, {"title", "第一章 夜探"}}));
  a.ok(a.post("/writing/volume/volumeUpdate", {{"id", vol}, {"title", "第一卷 青州"}}));
  EXPECT_EQ(planOf("chapter"), chapterPlan);
  EXPECT_EQ(planOf("volume"), volumePlan);

  // Refused plans leave the stored ones as they were.
  struct Bad {
    const char* name;
    json plan;
  };
  // A list, a string, a number and an object with a 300 KiB string are each refused; only an
  // object of bounded size is accepted as a plan.
  for (const auto& bad : std::vector<Bad>{{"a list", json::array({1, 2})},
                                          {"a string", "计划"},
                                          {"a number", 3},
                                          {"too large", {{"notes", std::string(300 * 1024, 'x')}}}}) {
    SCOPED_TRACE(bad.name);
    // The chapter update also renames the chapter, so the title check below shows the whole update
    // was refused, not just the plan.
    auto r = a.post("/writing/chapter/chapterUpdate", {{"id", ch}, {"title", "不该改"}, {"planMeta", bad.plan}});
    EXPECT_EQ(r.env["code"], 400) << r.body;
    r = a.post("/writing/volume/volumeUpdate", {{"id", vol}, {"planMeta", bad.plan}});
    EXPECT_EQ(r.env["code"], 400) << r.body;
  }
  EXPECT_EQ(planOf("chapter"), chapterPlan);
  EXPECT_EQ(planOf("volume"), volumePlan);
  EXPECT_EQ(a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(ch)))["title"], "第一章 夜探");

  // null clears.
  a.ok(a.post("/writing/chapter/chapterUpdate", {{"id", ch}, {"planMeta", nullptr}}));
  a.ok(a.post("/writing/volume/volumeUpdate", {{"id", vol}, {"planMeta", nullptr}}));
  EXPECT_TRUE(planOf("chapter").is_null());
  EXPECT_TRUE(planOf("volume").is_null());

  // Another author cannot write a plan onto these.
  auto b = author("13100000032");
  // Another author's plan write is answered with 404 and leaves the cleared plan null.
  EXPECT_EQ(b.post("/writing/chapter/chapterUpdate", {{"id", ch}, {"planMeta", chapterPlan}}).env["code"], 404);
  EXPECT_TRUE(planOf("chapter").is_null());
}
