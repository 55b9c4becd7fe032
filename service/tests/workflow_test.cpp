// The book builder's drafts: life cycle, ownership, the model lock, the assistant's scenes from the
// offline writer, and the build into a book whose volumes and chapters carry their plans.
#include "harness.hpp"

#include <algorithm>
#include <functional>

using mzt::json;

namespace {

// One service shared by every test in this file, created once with seed 7; each test registers an
// author under its own phone number so their drafts never mix.
mzt::Service& svc() {
  static mzt::Service s(mzt::Env{{"MZ_AI_SEED", "7"}});
  return s;
}

// Wraps the shared service with one author's token so each request below is made as that author.
struct Author {
  mzt::Service& s;
  std::string token;
  mzt::Reply post(const std::string& p, const json& b) { return s.post(p, b, token); }
  mzt::Reply get(const std::string& p) { return s.get(p, token); }
  // Checks both the HTTP status and the code in the reply envelope, then returns its data member,
  // or null when the envelope is not an object.
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  json draft(std::int64_t id) { return ok(get("/writing/workflow/draftInfo?id=" + std::to_string(id))); }
  // The query always goes into variables; extra is merged on top with update, so a key in extra
  // replaces one of the same name, query included.
  json assist(std::int64_t draftId, const std::string& scene, const std::string& query, json extra = json::object()) {
    json vars = {{"query", query}};
    vars.update(extra);
    return ok(post("/writing/workflow/assist", {{"scene", scene}, {"draftId", draftId}, {"variables", vars}}));
  }
  // The id is written after the caller's fields, so a patch cannot point the save at another
  // draft.
  json save(std::int64_t id, json patch) {
    patch["id"] = id;
    return ok(post("/writing/workflow/draftSave", patch));
  }
};

// Registers a new author on the given service and keeps only the token from the reply.
Author author(mzt::Service& s, const std::string& phone) { return Author{s, s.registerAuthor(phone)["token"]}; }

const std::string kIdea = "一个能看见寿命余额的医生，某天发现全城人的寿命都变成了“24小时”";

// True only when key holds a string with at least one character; a missing key, null or a number
// all give false.
bool nonEmptyString(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() && !j[key].get<std::string>().empty();
}

// Runs the six steps the way the builder does: generate, choose the first option, save.
json planDraft(Author& a, std::int64_t id, json outlineVars = json::object()) {
  // The idea text from step one is the query for every later scene, so each step builds on the
  // same idea.
  auto idea = a.assist(id, "workflow_idea", kIdea);
  a.save(id, {{"ideaText", idea["text"]}, {"ideaMeta", idea["meta"]}, {"currentStep", 2}});
  auto genre = a.assist(id, "workflow_genre", idea["text"]);
  // The first genre option is taken and a perspective added, as a user choosing an option would.
  auto chosen = genre["options"][0];
  chosen["perspective"] = "third";
  a.save(id, {{"genreData", chosen}, {"currentStep", 3}});
  auto market = a.assist(id, "workflow_market", idea["text"]);
  a.save(id, {{"marketData", market}, {"currentStep", 4}});
  auto world = a.assist(id, "workflow_world", idea["text"]);
  // Only the first power source and the first social order are kept as plain strings; the roles
  // and world-level checks later search generated text for these exact strings.
  a.save(id, {{"worldData",
               {{"powerSource", world["powerSources"][0]},
                {"socialOrder", world["socialOrders"][0]},
                {"levelSystem", world["levelSystem"]},
                {"meta", world["meta"]}}},
              {"currentStep", 5}});
  auto roles = a.assist(id, "workflow_roles", idea["text"]);
  a.save(id, {{"rolesData", roles}, {"currentStep", 6}});
  // outlineVars are merged into the outline request's variables next to the query.
  auto outline = a.assist(id, "workflow_outline", idea["text"], outlineVars);
  // The last save sets no step, so the draft stays on step 6; the caller gets the saved draft
  // back.
  return a.save(id, {{"outlineData", outline}});
}

}  // namespace

TEST(Workflow, DraftsAreSavedListedAndDeletedByTheirAuthorOnly) {
  auto a = author(svc(), "13500000001");
  // A draft created with a model gets that model recorded but not locked, and starts on step 1.
  auto created = a.ok(a.post("/writing/workflow/draftCreate", {{"model", "mz-offline-writer"}}));
  auto id = created["id"].get<std::int64_t>();
  EXPECT_EQ(created["currentStep"], 1);
  EXPECT_EQ(created["modelCode"], "mz-offline-writer");
  EXPECT_TRUE(created["modelLockedAt"].is_null());
  EXPECT_EQ(created["status"], "progress");

  json genre = {{"id", 2}, {"title", "都市异能·规则修补者"}, {"intro", "小人物撬动大局"},
                {"tags", {{{"label", "都市"}, {"hot", true}}}}, {"perspective", "first"}};
  // One save can set several parts of the draft and move its step in the same call.
  auto saved = a.save(id, {{"ideaText", "寿命余额 Doctor"}, {"ideaMeta", {{"v", 1}}}, {"currentStep", 3},
                           {"genreData", genre}, {"marketData", {{"platform", "番茄"}, {"category", "都市"}, {"audience", "男频"}}}});
  EXPECT_EQ(saved["genreData"], genre);
  EXPECT_EQ(saved["currentStep"], 3);
  // Absent fields stay; null clears a part.
  saved = a.save(id, {{"ideaMeta", nullptr}});
  EXPECT_EQ(saved["ideaText"], "寿命余额 Doctor");
  EXPECT_EQ(saved["genreData"], genre);
  EXPECT_TRUE(saved["ideaMeta"].is_null());
  // A plain list is a stored outline too.
  json listOutline = json::array({{{"title", "第一卷"}, {"meta", ""}, {"chapters", json::array()}}});
  EXPECT_EQ(a.save(id, {{"outlineData", listOutline}})["outlineData"], listOutline);

  // Refused saves change nothing.
  struct Bad {
    const char* what;
    json patch;
  };
  // Each patch breaks exactly one rule: step outside 1 to 6, genre as a list, outline as text, an
  // idea over 20000 characters, or an unknown model.
  for (auto& bad : std::vector<Bad>{{"step 0", {{"currentStep", 0}}},
                                    {"step 7", {{"currentStep", 7}}},
                                    {"genre as a list", {{"genreData", json::array({1})}}},
                                    {"outline as text", {{"outlineData", "大纲"}}},
                                    {"idea too long", {{"ideaText", std::string(20001, 'x')}}},
                                    {"unknown model", {{"model", "no-such-model"}}}}) {
    SCOPED_TRACE(bad.what);
    json body = bad.patch;
    body["id"] = id;
    // Every refused body also carries a valid change of ideaText, unless the patch has its own; if
    // a refused save wrote any part, the check after the loop would see the changed idea.
    body["ideaText"] = body.value("ideaText", std::string("改掉了"));
    auto r = a.post("/writing/workflow/draftSave", body);
    EXPECT_EQ(r.env["code"], 400) << r.body;
  }
  // The draft still holds what was saved before the refused patches, so each refusal left the
  // whole draft alone.
  auto kept = a.draft(id);
  EXPECT_EQ(kept["ideaText"], "寿命余额 Doctor");
  EXPECT_EQ(kept["currentStep"], 3);

  // History entries carry the list fields; status and keyword filter them.
  auto second = a.ok(a.post("/writing/workflow/draftCreate", json::object()))["id"].get<std::int64_t>();
  a.save(second, {{"ideaText", "星际远征的小兵"}});
  auto all = a.ok(a.get("/writing/workflow/draftHistory?status=all"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], second);  // newest change first
  auto entry = all[1];
  for (auto key : {"id", "title", "status", "step", "stepName", "preview", "estimatedWordsLabel", "updatedAt",
                   "platformLabel", "categoryLabel", "audienceLabel", "modelName"})
    EXPECT_TRUE(entry.contains(key)) << key;
  // The entry's title comes from the chosen genre's title, and its step label from step 3.
  EXPECT_EQ(entry["title"], "都市异能·规则修补者");
  EXPECT_EQ(entry["stepName"], "平台定向");
  EXPECT_EQ(entry["platformLabel"], "番茄");
  EXPECT_EQ(entry["modelName"], "内置离线写手（无需联网）");
  struct Filter {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  // Keyword "doctor" in lower case finds "Doctor", so matching ignores case; the other keywords
  // arrive percent-encoded and must be decoded before matching, and the fourth filter, with no
  // status, still finds a draft in progress.
  for (auto& f : std::vector<Filter>{{"status=progress&keyword=doctor", {id}},
                                     {"status=progress&keyword=%E6%98%9F%E9%99%85", {second}},
                                     {"status=completed", {}},
                                     {"keyword=%E7%95%AA%E8%8C%84", {id}}}) {
    SCOPED_TRACE(f.query);
    auto list = a.ok(a.get("/writing/workflow/draftHistory?" + f.query));
    std::vector<std::int64_t> got;
    for (auto& e : list) got.push_back(e["id"]);
    EXPECT_EQ(got, f.ids);
  }
  // A status outside the known values is refused rather than treated as all.
  EXPECT_EQ(a.get("/writing/workflow/draftHistory?status=odd").env["code"], 400);

  // Another author meets a missing draft everywhere, and changes nothing.
  auto b = author(svc(), "13500000002");
  EXPECT_EQ(b.get("/writing/workflow/draftInfo?id=" + std::to_string(id)).env["code"], 404);
  EXPECT_EQ(b.post("/writing/workflow/draftSave", {{"id", id}, {"ideaText", "乙的"}}).env["code"], 404);
  EXPECT_EQ(b.post("/writing/workflow/draftBuild", {{"id", id}}).env["code"], 404);
  EXPECT_EQ(b.post("/writing/workflow/draftDelete", {{"id", id}}).env["code"], 404);
  EXPECT_EQ(b.post("/writing/workflow/assist", {{"scene", "workflow_idea"}, {"draftId", id}, {"variables", {{"query", ""}}}})
                .env["code"],
            404);
  // The first author's drafts never show up in the second author's history.
  EXPECT_TRUE(b.ok(b.get("/writing/workflow/draftHistory?status=all")).empty());
  EXPECT_EQ(a.draft(id)["ideaText"], "寿命余额 Doctor");
  // The refused assist from the other author did not lock the model on this draft.
  EXPECT_TRUE(a.draft(id)["modelLockedAt"].is_null());

  a.ok(a.post("/writing/workflow/draftDelete", {{"id", id}}));
  EXPECT_EQ(a.get("/writing/workflow/draftInfo?id=" + std::to_string(id)).env["code"], 404);
  // A second delete of the same draft gets 404, like any missing draft.
  EXPECT_EQ(a.post("/writing/workflow/draftDelete", {{"id", id}}).env["code"], 404);
}

TEST(Workflow, TheFirstSuccessfulGenerationLocksTheModel) {
  auto a = author(svc(), "13500000003");
  auto id = a.ok(a.post("/writing/workflow/draftCreate", json::object()))["id"].get<std::int64_t>();
  auto d = a.draft(id);
  // A null modelCode means the model is chosen automatically.
  EXPECT_TRUE(d["modelCode"].is_null());  // automatic
  // Choosing a model before the lock is kept as the choice, not a lock.
  d = a.save(id, {{"model", "mz-offline-writer"}});
  EXPECT_EQ(d["modelCode"], "mz-offline-writer");
  EXPECT_TRUE(d["modelLockedAt"].is_null());
  // An empty model string resets the choice to automatic.
  d = a.save(id, {{"model", ""}});
  EXPECT_TRUE(d["modelCode"].is_null());

  // The first generation that succeeds locks the draft on the model that answered, here even with
  // an empty query.
  a.assist(id, "workflow_idea", "");
  d = a.draft(id);
  EXPECT_EQ(d["modelCode"], "mz-offline-writer");  // the model that answered the automatic choice
  EXPECT_EQ(d["modelName"], "内置离线写手（无需联网）");
  ASSERT_TRUE(d["modelLockedAt"].is_string());
  // The lock time is kept to show that a later generation does not move it.
  auto lockedAt = d["modelLockedAt"];
  // Once locked, a save with another choice leaves the lock as it is.
  d = a.save(id, {{"model", ""}});
  EXPECT_EQ(d["modelCode"], "mz-offline-writer");
  a.assist(id, "workflow_genre", kIdea);
  // A second successful generation leaves the lock time exactly as the first one set it.
  EXPECT_EQ(a.draft(id)["modelLockedAt"], lockedAt);
}

// Each scene answers the exact shape the builder reads, coherent with the draft's earlier steps.
TEST(Workflow, TheOfflineWriterAnswersEveryBuilderScene) {
  auto a = author(svc(), "13500000004");
  auto id = a.ok(a.post("/writing/workflow/draftCreate", json::object()))["id"].get<std::int64_t>();
  // The draft is filled through all six steps first, so each scene can be checked against the
  // draft's earlier choices.
  auto planned = planDraft(a, id);

  struct Case {
    const char* scene;
    std::function<void(const json&)> check;
  };
  // The saved roles and world are read from the draft; the checks below capture them by reference.
  auto roles = planned["rolesData"];
  auto world = planned["worldData"];
  std::vector<Case> cases = {
      {"workflow_idea", [](const json& d) { EXPECT_TRUE(nonEmptyString(d, "text")); }},
      {"workflow_genre",
       [](const json& d) {
         ASSERT_TRUE(d["options"].is_array());
         ASSERT_GE(d["options"].size(), 2u);
         for (auto& o : d["options"]) {
           EXPECT_TRUE(nonEmptyString(o, "title"));
           EXPECT_TRUE(nonEmptyString(o, "intro"));
           ASSERT_FALSE(o["tags"].empty());
           // The first tag of each option is marked hot.
           EXPECT_TRUE(o["tags"][0]["hot"].get<bool>());
           for (auto& t : o["tags"]) EXPECT_TRUE(nonEmptyString(t, "label"));
           EXPECT_TRUE(o["id"].is_number());
         }
       }},
      {"workflow_market",
       [](const json& d) {
         // True when the string v is one of the listed values.
         auto in = [](const json& v, std::vector<std::string> set) {
           return std::find(set.begin(), set.end(), v.get<std::string>()) != set.end();
         };
         EXPECT_TRUE(in(d["audience"], {"男频", "女频", "出版"}));
         EXPECT_TRUE(in(d["platform"], {"起点", "番茄", "晋江", "七猫", "纵横", "长佩", "飞卢"}));
         EXPECT_TRUE(in(d["category"], {"都市", "玄幻", "仙侠", "科幻", "历史", "悬疑", "言情", "轻小说"}));
         EXPECT_TRUE(nonEmptyString(d, "workflowProfileCode"));
       }},
      {"workflow_world",
       [](const json& d) {
         EXPECT_GE(d["powerSources"].size(), 1u);
         EXPECT_GE(d["socialOrders"].size(), 1u);
         EXPECT_TRUE(d["powerSources"][0].is_string());
         // At least three levels, each with a title and a description.
         ASSERT_GE(d["levelSystem"].size(), 3u);
         EXPECT_TRUE(nonEmptyString(d["levelSystem"][0], "title"));
         EXPECT_TRUE(nonEmptyString(d["levelSystem"][0], "desc"));
       }},
      {"workflow_world_level",
       [&](const json& d) {
         // This scene is asked with the power source as its query, and the first level's
         // description must contain that exact string.
         ASSERT_GE(d["levelSystem"].size(), 3u);
         // The levels grow out of the power source asked about.
         EXPECT_NE(d["levelSystem"][0]["desc"].get<std::string>().find(world["powerSource"].get<std::string>()),
                   std::string::npos);
       }},
      {"workflow_roles",
       [&](const json& d) {
         auto p = d["protagonist"];
         for (auto key : {"name", "personality", "goal", "goldenFinger", "goldenDesc"}) EXPECT_TRUE(nonEmptyString(p, key)) << key;
         EXPECT_TRUE(p["tags"].is_array());
         ASSERT_GE(d["supportingRoles"].size(), 3u);
         // At least one supporting role must be an antagonist, and at least one description must
         // mention the saved power source or social order.
         bool antagonist = false, fitsWorld = false;
         for (auto& r : d["supportingRoles"]) {
           EXPECT_TRUE(r["id"].is_number_integer());
           for (auto key : {"name", "role", "desc"}) EXPECT_TRUE(nonEmptyString(r, key)) << key;
           antagonist = antagonist || r["isAntagonist"].get<bool>();
           auto desc = r["desc"].get<std::string>();
           fitsWorld = fitsWorld || desc.find(world["powerSource"].get<std::string>()) != std::string::npos ||
                       desc.find(world["socialOrder"].get<std::string>()) != std::string::npos;
         }
         EXPECT_TRUE(antagonist);
         EXPECT_TRUE(fitsWorld) << d.dump();
       }},
      {"workflow_outline",
       [&](const json& d) {
         // The outline has three volumes of twenty chapters, each chapter with a title, tag and
         // summary.
         ASSERT_EQ(d["volumes"].size(), 3u);
         for (auto& v : d["volumes"]) {
           EXPECT_TRUE(nonEmptyString(v, "title"));
           EXPECT_TRUE(v["meta"].is_string());
           ASSERT_EQ(v["chapters"].size(), 20u);
           for (auto& c : v["chapters"])
             for (auto key : {"title", "tag", "summary"}) EXPECT_TRUE(nonEmptyString(c, key)) << key;
         }
         for (auto key : {"readerPromise", "mainConflict", "upgradeLine", "emotionalLine"})
           EXPECT_TRUE(nonEmptyString(d["bookPlan"], key)) << key;
         EXPECT_EQ(d["bookPlan"]["volumes"].size(), 3u);
         auto vp = d["currentVolumePlan"];
         EXPECT_EQ(vp["volumeNo"], 1);
         for (auto key : {"title", "goal", "conflict", "payoff", "exitHook"}) EXPECT_TRUE(nonEmptyString(vp, key)) << key;
         auto seg = d["currentSegmentPlan"]["segment"];
         EXPECT_EQ(seg["segmentNo"], 1);
         EXPECT_EQ(seg["chapterStart"], 1);
         // The current segment starts at chapter 1, so its chapter list holds chapterEnd entries,
         // e.g. chapterEnd 10 means chapters 1 to 10.
         EXPECT_EQ(d["currentSegmentPlan"]["chapters"].size(), seg["chapterEnd"].get<std::size_t>());
         ASSERT_FALSE(d["futureSegmentsPreview"].empty());
         // The first future segment starts right after the current one, e.g. chapterEnd 10 gives
         // chapterStart 11.
         EXPECT_EQ(d["futureSegmentsPreview"][0]["chapterStart"], seg["chapterEnd"].get<int>() + 1);
         // The chapters are about the draft's own cast.
         std::string all = d["volumes"].dump();
         EXPECT_NE(all.find(roles["protagonist"]["name"].get<std::string>()), std::string::npos);
         std::size_t named = 0;
         for (auto& r : roles["supportingRoles"])
           if (all.find(r["name"].get<std::string>()) != std::string::npos) ++named;
         EXPECT_GE(named, 2u);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.scene);
    // Every scene but the world-level one is asked with the same idea text.
    auto query = std::string(c.scene) == "workflow_world_level" ? world["powerSource"].get<std::string>() : kIdea;
    c.check(a.assist(id, c.scene, query));
  }

  // Another seed writes another idea; the same seed and draft the same one.
  mzt::Service other(mzt::Env{{"MZ_AI_SEED", "8"}});
  auto b = author(other, "13500000005");
  auto c = author(svc(), "13500000006");
  // Asks for an idea without a draftId, which the assist call accepts, with an empty query.
  auto ask = [](Author& x) {
    return x.ok(x.post("/writing/workflow/assist", {{"scene", "workflow_idea"}, {"variables", {{"query", ""}}}}))["text"];
  };
  // The first and third authors are different accounts on the seed-7 service and get the same
  // text.
  EXPECT_EQ(ask(a), ask(c));
  EXPECT_NE(ask(a), ask(b));
  // Scenes of the builder are not scenes of the other AI calls, and the other way round.
  EXPECT_EQ(a.post("/ai/ai/completion", {{"scene", "workflow_genre"}}).env["code"], 400);
  EXPECT_EQ(a.post("/writing/workflow/assist", {{"scene", "text_polish"}}).env["code"], 400);
}

TEST(Workflow, BuildMakesTheBookWithVolumeAndChapterPlans) {
  auto a = author(svc(), "13500000007");
  auto id = a.ok(a.post("/writing/workflow/draftCreate", json::object()))["id"].get<std::int64_t>();
  // Without an outline nothing is built.
  a.save(id, {{"ideaText", kIdea}});
  // Without an outline the build is refused, and the author's shelf stays empty.
  EXPECT_EQ(a.post("/writing/workflow/draftBuild", {{"id", id}}).env["code"], 400);
  EXPECT_TRUE(a.ok(a.post("/writing/book/bookList", json::object())).empty());

  auto planned = planDraft(a, id);
  // The reply carries the new book's id under both id and bookId.
  auto built = a.ok(a.post("/writing/workflow/draftBuild", {{"id", id}}));
  auto bookId = built["id"].get<std::int64_t>();
  EXPECT_EQ(built["bookId"], bookId);

  auto book = a.ok(a.get("/writing/book/bookDetail?id=" + std::to_string(bookId)));
  // The book takes its title from the chosen genre and its platform and category from the market
  // step.
  EXPECT_EQ(book["title"], planned["genreData"]["title"]);
  EXPECT_EQ(book["platform"], planned["marketData"]["platform"]);
  EXPECT_EQ(book["category"], planned["marketData"]["category"]);
  EXPECT_FALSE(book["tags"].empty());

  auto tree = a.ok(a.get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId)));
  auto outline = planned["outlineData"];
  // The tree mirrors the outline: three volumes in its order, each with twenty chapters carrying
  // the outline's titles and summaries.
  ASSERT_EQ(tree.size(), 3u);
  for (std::size_t v = 0; v < tree.size(); ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(tree[v]["title"], outline["volumes"][v]["title"]);
    ASSERT_TRUE(tree[v]["planMeta"].is_object());
    // volumeNo counts from 1, so the volume at index v has number v + 1.
    EXPECT_EQ(tree[v]["planMeta"]["volumeNo"], v + 1);
    EXPECT_TRUE(nonEmptyString(tree[v]["planMeta"], "goal"));
    ASSERT_EQ(tree[v]["children"].size(), 20u);
    for (std::size_t c = 0; c < 20; ++c) {
      auto& ch = tree[v]["children"][c];
      EXPECT_EQ(ch["title"], outline["volumes"][v]["chapters"][c]["title"]);
      EXPECT_EQ(ch["summary"], outline["volumes"][v]["chapters"][c]["summary"]);
      auto plan = ch["planMeta"];
      ASSERT_TRUE(plan.is_object());
      // Every built chapter starts with a target of 2400 words, at beat 0, in drafting status,
      // with at least one scene beat.
      EXPECT_EQ(plan["targetWords"], 2400);
      EXPECT_EQ(plan["currentBeatIndex"], 0);
      EXPECT_EQ(plan["chapterStatus"], "drafting");
      ASSERT_FALSE(plan["sceneBeats"].empty());
      EXPECT_TRUE(nonEmptyString(plan["sceneBeats"][0], "objective"));
      EXPECT_TRUE(nonEmptyString(plan, "segmentGoal"));
      EXPECT_TRUE(plan["forbiddenDrift"].is_array());
    }
  }
  // The first volume's plan is the outline's current volume plan; its first chapters belong to
  // the current segment.
  EXPECT_EQ(tree[0]["planMeta"]["goal"], outline["currentVolumePlan"]["goal"]);
  // Reading the first chapter through its own detail gives the plan written from the outline's
  // current segment.
  auto firstPlan = a.ok(a.get("/writing/chapter/chapterDetail?id=" + std::to_string(tree[0]["children"][0]["id"].get<std::int64_t>())))["planMeta"];
  EXPECT_EQ(firstPlan["segmentGoal"], outline["currentSegmentPlan"]["segment"]["segmentGoal"]);
  // The segment's hook is stored as the chapter's mustHook.
  EXPECT_EQ(firstPlan["mustHook"], outline["currentSegmentPlan"]["segment"]["segmentHook"]);

  // The draft is completed; building it again answers the same book.
  auto d = a.draft(id);
  EXPECT_EQ(d["status"], "completed");
  EXPECT_EQ(d["bookId"], bookId);
  // Building a completed draft again returns the same book instead of making a second one, so the
  // shelf still holds one book.
  EXPECT_EQ(a.ok(a.post("/writing/workflow/draftBuild", {{"id", id}}))["id"], bookId);
  EXPECT_EQ(a.ok(a.post("/writing/book/bookList", json::object())).size(), 1u);
  auto entry = a.ok(a.get("/writing/workflow/draftHistory?status=completed"));
  ASSERT_EQ(entry.size(), 1u);
  // 3 volumes × 20 chapters × 2400 target words = 144,000 words, the figure the label shows in
  // units of ten thousand.
  EXPECT_EQ(entry[0]["estimatedWordsLabel"], "约 14.4 万字");
}
