// Chapter history kept bounded: which saves join the newest version and which keep their own.
#include "harness.hpp"

#include "store/history.hpp"

using mzt::json;
using mz::svc::store::HistorySave;
using mz::svc::store::LastVersion;

TEST(History, WhichSavesJoinTheNewestVersion) {
  struct Case {
    const char* what;
    std::optional<LastVersion> last;
    int type;
    const char* source;
    const char* client;
    std::int64_t at;
    bool joins;
  };
  const LastVersion autosave{0, "", "c1", 1000};
  const std::vector<Case> cases = {
      {"first save of a chapter", std::nullopt, 0, "", "c1", 1000, false},
      {"autosave 2 s later, same client", autosave, 0, "", "c1", 1002, true},
      {"autosave 179 s after the version began", autosave, 0, "", "c1", 1179, true},
      {"autosave 180 s after the version began", autosave, 0, "", "c1", 1180, false},
      {"autosave from another client", autosave, 0, "", "c2", 1002, false},
      {"autosave with no known client", LastVersion{0, "", "", 1000}, 0, "", "", 1002, false},
      {"explicit save", autosave, 1, "", "c1", 1002, false},
      {"conflict resolution", autosave, 1, "conflict", "c1", 1002, false},
      {"local copy", autosave, 1, "local_backup", "c1", 1002, false},
      {"autosave after an explicit save", LastVersion{1, "", "c1", 1000}, 0, "", "c1", 1002, false},
      {"autosave after a restore", LastVersion{1, "restore", "c1", 1000}, 0, "", "c1", 1002, false},
      {"autosave after an import", LastVersion{1, "import", "", 1000}, 0, "", "c1", 1002, false},
      {"clock went back", autosave, 0, "", "c1", 990, false},
  };
  for (const auto& c : cases) {
    HistorySave s;
    s.type = c.type;
    s.source = c.source;
    s.clientKey = c.client;
    s.at = c.at;
    EXPECT_EQ(mz::svc::store::joinsLastVersion(c.last, s), c.joins) << c.what;
  }
}

TEST(History, CompressedTextComesBackWhole) {
  for (std::string text : {std::string(), std::string("短"), std::string(200000, 'a') + "尾"}) {
    auto z = mz::svc::store::compressText(text);
    EXPECT_EQ(mz::svc::store::decompressText(z), text);
  }
  // A document compressed with its version's text as the dictionary comes back with that text
  // (zlib uses the last 32 KB of a longer one), and never without it.
  std::string longText;
  for (int i = 0; longText.size() < 100000; ++i) longText += "第" + std::to_string(i) + "段，风起云涌。\n";
  struct Case {
    const char* what;
    std::string doc, text;
  };
  const std::vector<Case> cases = {
      {"a short document", R"({"type":"doc","content":[{"type":"text","text":"短"}]})", "短"},
      {"an empty document", "", "正文"},
      {"a text over the dictionary's 32 KB", json({{"text", longText}}).dump(), longText},
      {"a document with nothing of the text", std::string(50000, 'x'), "别的字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = mz::svc::store::compressText(c.doc, c.text);
    EXPECT_EQ(mz::svc::store::decompressText(z, c.text), c.doc);
    EXPECT_THROW(mz::svc::store::decompressText(z), mz::svc::DbError);
    EXPECT_THROW(mz::svc::store::decompressText(z, c.text + "改"), mz::svc::DbError);
  }
  // Documents stored before without a dictionary read as they are.
  EXPECT_EQ(mz::svc::store::decompressText(mz::svc::store::compressText("{}"), "正文"), "{}");
  EXPECT_THROW(mz::svc::store::decompressText("short"), mz::svc::DbError);
  auto z = mz::svc::store::compressText(std::string(1000, 'q'));
  z[z.size() / 2] ^= 0x55;
  EXPECT_THROW(mz::svc::store::decompressText(z), mz::svc::DbError);
}

namespace {
struct Writer {
  mzt::Service& s;
  std::string token;
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.env["code"], 200) << r.body;
    return r.env.is_object() && r.env.contains("data") ? r.env["data"] : json();
  }
  json save(std::int64_t id, const std::string& text, std::int64_t expected, bool explicitSave = false) {
    json b = {{"id", id}, {"textContent", text}, {"expectedVersion", expected}};
    if (explicitSave) b["runPostProcess"] = true;
    return ok(s.post("/writing/chapter/chapterSaveContent", b, token));
  }
  json versions(std::int64_t id) {
    return ok(s.get("/writing/chapter/chapterHistoryList?chapterId=" + std::to_string(id), token));
  }
};
mzt::Service& service() {
  static mzt::Service s;
  return s;
}
}  // namespace

TEST(History, AutosavesShareAVersionAndMarkedSavesKeepTheirs) {
  auto auth = service().registerAuthor("13600000001");
  Writer w{service(), auth["token"].get<std::string>()};
  auto book = w.ok(service().post("/writing/book/bookAdd", {{"title", "史"}}, w.token))["id"];
  auto ch = w.ok(service().post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", "一"}}, w.token))["id"]
                .get<std::int64_t>();
  // Five autosaves: the version rises on each, the history holds one version with the newest text.
  for (int v = 0; v < 5; ++v) EXPECT_EQ(w.save(ch, "稿" + std::to_string(v + 1), v)["contentVersion"], v + 1);
  auto list = w.versions(ch);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["contentVersion"], 5);
  EXPECT_EQ(list[0]["versionName"], "v5");
  EXPECT_EQ(list[0]["preview"], "稿5");
  // An explicit save keeps its own version; the autosave after it starts a new one.
  w.save(ch, "定稿", 5, true);
  w.save(ch, "定稿后又写", 6);
  w.save(ch, "定稿后又写了一句", 7);
  list = w.versions(ch);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["preview"], "定稿后又写了一句");
  EXPECT_EQ(list[1]["preview"], "定稿");
  EXPECT_EQ(list[1]["type"], 1);
  // The same author on another device (another sign-in) keeps versions of its own.
  auto other = service().post("/user/login/password", {{"phone", "13600000001"}, {"password", "secret-pass-1"}});
  ASSERT_EQ(other.env["code"], 200) << other.body;
  Writer w2{service(), other.data()["token"].get<std::string>()};
  w2.save(ch, "另一台电脑", 8);
  EXPECT_EQ(w.versions(ch).size(), 4u);

  // Restoring the joined version brings back its newest text as a new, kept version.
  auto joined = list[2];
  auto detail = w.ok(service().get("/writing/chapter/chapterHistoryDetail?id=" + std::to_string(joined["id"].get<std::int64_t>()), w.token));
  EXPECT_EQ(detail["textContent"], "稿5");
  auto restored = w.ok(service().post("/writing/chapter/chapterHistoryRestore", {{"id", joined["id"]}}, w.token));
  EXPECT_EQ(restored["contentVersion"], 10);
  auto now = w.ok(service().get("/writing/chapter/chapterDetail?id=" + std::to_string(ch), w.token));
  EXPECT_EQ(now["textContent"], "稿5");
  list = w.versions(ch);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["remark"], "恢复自 v5");
  // An autosave right after the restore does not overwrite the restored version.
  w.save(ch, "稿5，接着写", 10);
  list = w.versions(ch);
  ASSERT_EQ(list.size(), 6u);
  auto restoredVersion = w.ok(service().get("/writing/chapter/chapterHistoryDetail?id=" + std::to_string(list[1]["id"].get<std::int64_t>()), w.token));
  EXPECT_EQ(restoredVersion["textContent"], "稿5");
}
