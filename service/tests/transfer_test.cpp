// Upload, import and export routes over HTTP (the parsing itself is tested with the library).
#include "harness.hpp"

#include <atomic>
#include <thread>

using mzt::json;

namespace {

// Builds one Service on first call (function-local static, so the initialisation is thread-safe)
// and shares it across every test in the process, which is why each test registers its own phone
// number and keeps its books apart.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

// Expected shape: two volume headings and three chapter headings, so the import routes should
// report 3 chapters in 2 volumes.
const std::string kBook =
    "《山海行》\n一段简介。\n第一卷 启程\n第一章 出门\n他推开门。\n外面下着雨。\n第二章 上路\n路很长。\n"
    "第二卷 归来\n第三章 回家\n到家了。\n";

// 1x1 transparent PNG.
const unsigned char kPngBytes[] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196, 137, 0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 248, 15, 0, 0, 1, 1, 0, 5, 24, 216, 78, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130};
// The explicit length keeps the zero bytes inside the image; constructing from a plain C string
// would stop at the first zero.
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

}  // namespace

// Registers a fresh author, previews and imports kBook, then checks the stored tree, book and
// chapter exports, appending by chapter import, and refusal for a second author.
TEST(Transfer, BookImportPreviewImportAndExport) {
  auto token = svc().registerAuthor("13300000001")["token"].get<std::string>();
  auto preview = svc().upload("/writing/book/bookImportPreview", {{"scene", "importBook"}}, "山海行.txt", kBook, token);
  ASSERT_EQ(preview.env["code"], 200) << preview.body;
  EXPECT_EQ(preview.data()["chapterCount"], 3);
  EXPECT_EQ(preview.data()["volumeCount"], 2);
  EXPECT_EQ(preview.data()["chaptersPreview"][0]["title"], "第一章 出门");
  // 11 is the expected count for the first chapter's two lines, 5 plus 6 characters with
  // punctuation counted and the line break not.
  EXPECT_EQ(preview.data()["chaptersPreview"][0]["wordCount"], 11);

  // The form title overrides the one in the text, and its surrounding spaces are expected to be
  // trimmed.
  auto imported = svc().upload("/writing/book/bookImport", {{"scene", "importBook"}, {"title", " 新名字 "}}, "a.txt",
                               kBook, token);
  ASSERT_EQ(imported.env["code"], 200) << imported.body;
  auto bookId = imported.data()["bookId"].get<std::int64_t>();
  EXPECT_EQ(imported.data()["title"], "新名字");
  EXPECT_EQ(imported.data()["chapterCount"], 3);
  EXPECT_EQ(imported.data()["volumeCount"], 2);
  // Volume ids come from the tree, not from the import reply, so the later steps depend on the
  // tree listing volumes and chapters in book order.
  auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId), token).data();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["title"], "第一卷 启程");
  EXPECT_EQ(tree[0]["children"].size(), 2u);

  auto exported = svc().post("/writing/book/bookExport", {{"id", bookId}, {"format", "txt"}}, token);
  EXPECT_EQ(exported.status, 200);
  EXPECT_NE(exported.headers["content-type"].find("text/plain"), std::string::npos);
  EXPECT_NE(exported.body.find("他推开门。"), std::string::npos);
  EXPECT_NE(exported.body.find("第三章 回家"), std::string::npos);
  // The word format is recognised only by a content type containing "msword"; the body itself is
  // not inspected.
  auto word = svc().post("/writing/book/bookExport", {{"id", bookId}, {"format", "word"}}, token);
  EXPECT_NE(word.headers["content-type"].find("msword"), std::string::npos);

  // Chapter export: one chapter is a file, two are a zip.
  auto c1 = tree[0]["children"][0]["id"], c2 = tree[1]["children"][0]["id"];
  // A single chapter id with merged false should come back as one plain file whose body contains
  // that chapter's text.
  auto one = svc().post("/writing/chapter/chapterExport",
                        {{"bookId", bookId}, {"chapterIds", {c1}}, {"format", "txt"}, {"merged", false}}, token);
  EXPECT_NE(one.body.find("外面下着雨。"), std::string::npos);
  // c2 is listed before c1, and the two ids span both volumes.
  auto two = svc().post("/writing/chapter/chapterExport",
                        {{"bookId", bookId}, {"chapterIds", {c2, c1}}, {"format", "txt"}, {"merged", false}}, token);
  EXPECT_NE(two.headers["content-type"].find("zip"), std::string::npos);
  // "PK" is the zip local-header signature, so this checks the body really is an archive.
  EXPECT_EQ(two.body.substr(0, 2), "PK");
  auto merged = svc().post("/writing/chapter/chapterExport",
                           {{"bookId", bookId}, {"chapterIds", {c2, c1}}, {"format", "txt"}, {"merged", true}}, token);
  EXPECT_LT(merged.body.find("他推开门。"), merged.body.find("到家了。"));  // tree order

  // Chapter import appends to the volume of the same name and reports the new totals.
  auto more = std::string("第一卷 启程\n第四章 又出门\n雨停了。\n");
  // bookId is sent both in the query and as a form field.
  auto chapterImport = svc().upload("/writing/chapter/chapterImport?bookId=" + std::to_string(bookId),
                                    {{"scene", "importChapters"}, {"bookId", std::to_string(bookId)}}, "more.txt",
                                    more, token);
  ASSERT_EQ(chapterImport.env["code"], 200) << chapterImport.body;
  EXPECT_EQ(chapterImport.data()["addedVolumes"], 0);
  EXPECT_EQ(chapterImport.data()["addedChapters"], 1);
  // 4 is the character count of the single added line, "雨停了。".
  EXPECT_EQ(chapterImport.data()["addedWordCount"], 4);
  tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId), token).data();
  // The new chapter lands in the existing first volume, raising its chapter count from 2 to 3, and
  // no new volume is created.
  EXPECT_EQ(tree[0]["children"].size(), 3u);

  // Another author can neither export nor import into the book.
  auto other = svc().registerAuthor("13300000002")["token"].get<std::string>();
  // Another author's export attempt gets 404, the same code an unknown chapter id gets further
  // down.
  EXPECT_EQ(svc().post("/writing/book/bookExport", {{"id", bookId}, {"format", "txt"}}, other).env["code"], 404);
  EXPECT_EQ(svc()
                .upload("/writing/chapter/chapterImport?bookId=" + std::to_string(bookId), {}, "x.txt", more, other)
                .env["code"],
            404);
}

// The author is fresh, so an empty book list at the end shows that neither refused request stored
// a book.
TEST(Transfer, ImportRefusesUnreadableFilesWithoutStoringAnything) {
  auto token = svc().registerAuthor("13300000003")["token"].get<std::string>();
  // Ten bytes: a zip signature followed by junk, named .docx, so the file claims a zip container
  // it cannot fulfil.
  auto bad = svc().upload("/writing/book/bookImport", {{"scene", "importBook"}}, "x.docx",
                          std::string("PK\x03\x04broken", 10), token);
  EXPECT_EQ(bad.env["code"], 400);
  // A refusal must carry a readable reason, not just the code.
  EXPECT_FALSE(bad.env["msg"].get<std::string>().empty());
  // A JSON body where a multipart form is expected is also refused with 400.
  auto notForm = svc().post("/writing/book/bookImport", json::object(), token);
  EXPECT_EQ(notForm.env["code"], 400);
  EXPECT_TRUE(svc().post("/writing/book/bookList", json::object(), token).data().empty());
}

TEST(Transfer, ImageUploadIsStoredAndServed) {
  auto token = svc().registerAuthor("13300000004")["token"].get<std::string>();
  // The reply data is the public path of the stored file, read as a plain string.
  auto up = svc().upload("/base/comm/upload", {{"scene", "avatar"}}, "me.png", kPng, token);
  ASSERT_EQ(up.env["code"], 200) << up.body;
  std::string path = up.data();
  // rfind with position 0 acts as a starts-with test for the "/upload/" prefix.
  ASSERT_EQ(path.rfind("/upload/", 0), 0u);
  // The file is fetched without a token, so stored uploads are served to anyone who has the path.
  auto file = svc().request("GET", path);
  EXPECT_EQ(file.status, 200);
  // Byte-for-byte equality shows the image is stored and served unchanged.
  EXPECT_EQ(file.body, kPng);
  EXPECT_EQ(file.headers["content-type"], "image/png");

  // Markup under a .png name is refused, so the check is on the content, not only on the
  // extension.
  auto notImage = svc().upload("/base/comm/upload", {{"scene", "avatar"}}, "x.png", "<svg onload=alert(1)>", token);
  EXPECT_EQ(notImage.env["code"], 400);
  // The same valid image with an empty token gets 401.
  EXPECT_EQ(svc().upload("/base/comm/upload", {{"scene", "avatar"}}, "me.png", kPng, "").env["code"], 401);
  // A percent-encoded parent-directory step under /upload/ must not reach a file outside it; the
  // test expects 404.
  EXPECT_EQ(svc().request("GET", "/upload/..%2fmz-service.db").status, 404);
}

namespace {
// Builds headings "第N章 标题" for N from `from` to `to` inclusive, each followed by one body line;
// with (1, 3) that gives three chapters.
std::string chapters(int from, int to, const std::string& body) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "第" + std::to_string(i) + "章 标题\n" + body + "\n";
  return text;
}
}  // namespace

TEST(Transfer, ChapterImportOfTenThousandChaptersKeepsTheOrderAndOthersKeepSaving) {
  auto token = svc().registerAuthor("13300000005")["token"].get<std::string>();
  auto book = svc().post("/writing/book/bookAdd", {{"title", "长篇"}}, token).data()["id"].get<std::int64_t>();
  // These two chapters exist before the import, so they are expected at positions 0 and 1 ahead of
  // the imported ones.
  for (auto title : {"旧一", "旧二"}) svc().post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", title}}, token);
  auto other = svc().registerAuthor("13300000006")["token"].get<std::string>();
  auto otherBook = svc().post("/writing/book/bookAdd", {{"title", "别人的"}}, other).data()["id"];
  // The other author's chapter is the one the background thread keeps saving while the big import
  // runs.
  auto otherChapter = svc().post("/writing/chapter/chapterAdd", {{"bookId", otherBook}, {"title", "章"}}, other).data()["id"];

  auto upload = [&](const std::string& text) {
    return svc().upload("/writing/chapter/chapterImport?bookId=" + std::to_string(book), {}, "more.txt", text, token);
  };
  std::atomic<bool> importing{true};
  std::atomic<int> saves{0}, refused{0};
  // Each save passes the number of saves so far as expectedVersion, which assumes the version
  // starts at 0 and grows by one per accepted save; only this thread changes saves, so its two
  // reads agree.
  std::thread saver([&] {
    // Another author keeps saving while the import runs; none of it may be refused.
    while (importing) {
      auto r = svc().post("/writing/chapter/chapterSaveContent",
                          {{"id", otherChapter}, {"textContent", "第" + std::to_string(saves) + "稿"}, {"expectedVersion", saves.load()}},
                          other);
      if (r.env["code"] == 200) ++saves;
      else ++refused;
    }
  });
  auto r = upload(chapters(1, 10000, "正文一段。"));
  // Stop the saver only after the import reply arrives, then join it before reading the counters.
  importing = false;
  saver.join();
  ASSERT_EQ(r.env["code"], 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.data()["addedChapters"], 10000);
  EXPECT_EQ(refused.load(), 0);
  // At least one save must land during the import; zero would mean the saver never ran
  // concurrently.
  EXPECT_GT(saves.load(), 0);

  auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(book), token).data();
  ASSERT_EQ(tree.size(), 1u);
  const auto& list = tree[0]["children"];
  // 10002 is the 2 earlier chapters plus the 10000 imported ones, all in the single existing
  // volume.
  ASSERT_EQ(list.size(), 10002u);
  EXPECT_EQ(list[0]["title"], "旧一");
  EXPECT_EQ(list[2]["title"], "第1章 标题");
  EXPECT_EQ(list[10001]["title"], "第10000章 标题");
  // sortNo must run 1 to 10002 without gaps; ASSERT stops at the first mismatch instead of
  // reporting thousands.
  for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i]["sortNo"], static_cast<int>(i + 1));

  // One chapter more than an import takes: refused with its reason, nothing added.
  auto tooMany = upload(chapters(1, 10001, "正文"));
  EXPECT_EQ(tooMany.env["code"], 400);
  // 10001 is one over the limit, and the message states that limit.
  EXPECT_EQ(tooMany.env["msg"], "章节过多，单次导入不能超过 10000 章");
  EXPECT_EQ(svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(book), token).data()[0]["children"].size(),
            10002u);
}

TEST(Transfer, ChapterExportTakesEachChapterOnce) {
  auto token = svc().registerAuthor("13300000007")["token"].get<std::string>();
  // Imports kBook with no form fields at all; the title then comes from the text.
  auto imported = svc().upload("/writing/book/bookImport", {}, "a.txt", kBook, token).data();
  auto bookId = imported["bookId"].get<std::int64_t>();
  auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId), token).data();
  // c1 and c2 are the first two chapters of the first volume.
  auto c1 = tree[0]["children"][0]["id"].get<std::int64_t>(), c2 = tree[0]["children"][1]["id"].get<std::int64_t>();

  // 3000 copies of one id must count as one chapter: a single plain-text file under 200 bytes.
  std::vector<std::int64_t> same(3000, c1);
  auto one = svc().post("/writing/chapter/chapterExport", {{"bookId", bookId}, {"chapterIds", same}, {"format", "txt"}}, token);
  ASSERT_EQ(one.status, 200);
  EXPECT_NE(one.headers["content-type"].find("text/plain"), std::string::npos);
  EXPECT_LT(one.body.size(), 200u);
  EXPECT_NE(one.body.find("外面下着雨。"), std::string::npos);

  std::vector<std::int64_t> mixed;
  // 20000 ids alternating between c2 and c1 still name only two chapters, so a small zip is
  // expected.
  for (int i = 0; i < 20000; ++i) mixed.push_back(i % 2 ? c1 : c2);
  auto two = svc().post("/writing/chapter/chapterExport", {{"bookId", bookId}, {"chapterIds", mixed}, {"format", "word"}}, token);
  ASSERT_EQ(two.status, 200);
  EXPECT_EQ(two.body.substr(0, 2), "PK");
  EXPECT_LT(two.body.size(), 8000u);

  // One unknown id among the 20000 known ones makes the whole request 404.
  mixed.push_back(999999);
  EXPECT_EQ(svc().post("/writing/chapter/chapterExport", {{"bookId", bookId}, {"chapterIds", mixed}}, token).env["code"], 404);
}

TEST(Transfer, ImportsBeyondTheirLaneAreAnsweredBusy) {
  auto token = svc().registerAuthor("13300000008")["token"].get<std::string>();
  // About 6 MB: each of the 10000 chapters carries a 600-byte body line.
  const std::string big = chapters(1, 10000, std::string(600, 'a'));
  std::vector<std::thread> clients;
  std::vector<mzt::Reply> replies(8);
  // Each thread writes only its own pre-sized slot, so the replies vector needs no lock; i is
  // captured by value.
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] { replies[i] = svc().upload("/writing/book/bookImportPreview", {}, "big.txt", big, token); });
  for (auto& t : clients) t.join();
  int done = 0, busy = 0;
  for (auto& r : replies) {
    if (r.env["code"] == 200) {
      ++done;
      EXPECT_EQ(r.data()["chapterCount"], 10000);
    } else {
      ++busy;
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.env["msg"], "导入导出任务繁忙，请稍后重试");
    }
  }
  // At least two previews must finish and at least one must be turned away with 503 and the busy
  // message.
  EXPECT_GE(done, 2);
  EXPECT_GE(busy, 1);
  // Other routes still answer while the import lane is full.
  EXPECT_EQ(svc().get("/writing/sync/ping").env["code"], 200);
}

namespace {

// A book as the tree shows it: every volume (an empty one too) and every chapter with its text.
std::vector<std::string> bookShape(std::int64_t bookId, const std::string& token) {
  // Volumes appear as "卷:title" entries and each chapter as "title|text" fetched from
  // chapterDetail, so comparing two shapes also compares text and order.
  std::vector<std::string> out;
  auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId), token).data();
  for (const auto& v : tree) {
    out.push_back("卷:" + v["title"].get<std::string>());
    for (const auto& ch : v["children"]) {
      auto detail = svc().get("/writing/chapter/chapterDetail?id=" + std::to_string(ch["id"].get<std::int64_t>()), token);
      out.push_back(ch["title"].get<std::string>() + "|" + detail.data()["textContent"].get<std::string>());
    }
  }
  return out;
}

}  // namespace

TEST(Transfer, ABookBuiltInTheEditorComesBackFromBothExports) {
  auto token = svc().registerAuthor("13300000009")["token"].get<std::string>();
  auto book = svc().post("/writing/book/bookAdd", {{"title", "山河故人"}, {"intro", "一个关于故乡的故事。"}}, token)
                  .data()["id"].get<std::int64_t>();
  // Creates a chapter, optionally in a given volume, and saves its text at expectedVersion 0, the
  // version of a freshly created chapter.
  auto addChapter = [&](std::optional<std::int64_t> volume, const std::string& title, const std::string& text) {
    json body = {{"bookId", book}, {"title", title}};
    // The volume id is sent as a string.
    if (volume) body["volumeId"] = std::to_string(*volume);
    auto id = svc().post("/writing/chapter/chapterAdd", body, token).data()["id"].get<std::int64_t>();
    auto saved = svc().post("/writing/chapter/chapterSaveContent",
                            {{"id", id}, {"textContent", text}, {"expectedVersion", 0}}, token);
    ASSERT_EQ(saved.env["code"], 200) << saved.body;
  };
  auto addVolume = [&](const std::string& title) {
    return svc().post("/writing/volume/volumeAdd", {{"bookId", book}, {"title", title}, {"summary", ""}}, token)
        .data()["id"].get<std::int64_t>();
  };
  // The body contains a line that looks like a chapter heading; after export and re-import it must
  // stay text, not split the chapter.
  addChapter(std::nullopt, "风起", "风从山那边来。\n第二章 这一行只是正文");  // the default volume "正文"
  // An untitled chapter must also survive both round trips.
  addChapter(std::nullopt, "", "没有标题的一章。");
  auto extra = addVolume("番外篇");
  addChapter(extra, "番外一 小院", "小院里有棵树。");
  addChapter(extra, "请假条", "今天休息一天。");
  addChapter(addVolume("作品相关"), "人物设定", "主角：阿青。");
  // An empty volume has no chapter to carry it, yet it must still come back from the exports.
  addVolume("空卷");
  const auto original = bookShape(book, token);
  // 9 is 4 volumes (正文, 番外篇, 作品相关, 空卷) plus 5 chapters.
  ASSERT_EQ(original.size(), 9u);

  for (const std::string format : {"txt", "word"}) {
    SCOPED_TRACE(format);
    auto file = svc().post("/writing/book/bookExport", {{"id", book}, {"format", format}}, token);
    ASSERT_EQ(file.status, 200);
    // The word export is re-imported under a .doc name.
    const std::string name = format == "txt" ? "山河故人.txt" : "山河故人.doc";
    auto preview = svc().upload("/writing/book/bookImportPreview", {{"scene", "importBook"}}, name, file.body, token);
    ASSERT_EQ(preview.env["code"], 200) << preview.body;
    auto imported = svc().upload("/writing/book/bookImport", {{"scene", "importBook"}}, name, file.body, token);
    ASSERT_EQ(imported.env["code"], 200) << imported.body;
    auto copy = imported.data()["bookId"].get<std::int64_t>();
    // The copy must match the original volume for volume, title for title and text for text.
    EXPECT_EQ(bookShape(copy, token), original);
    EXPECT_EQ(imported.data()["title"], "山河故人");
    EXPECT_TRUE(imported.data()["warnings"].empty()) << imported.data()["warnings"].dump();
    // The same volume count in the preview, the reply and the tree.
    auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(copy), token).data();
    // 4 volumes here includes the empty one.
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_EQ(preview.data()["volumeCount"], tree.size());
    EXPECT_EQ(imported.data()["volumeCount"], tree.size());
    EXPECT_EQ(preview.data()["chapterCount"], 5);
    auto detail = svc().get("/writing/book/bookDetail?id=" + std::to_string(copy), token).data();
    EXPECT_EQ(detail["intro"], "一个关于故乡的故事。");
  }
}

TEST(Transfer, VolumeCountsAgreeBetweenPreviewReplyAndTree) {
  auto token = svc().registerAuthor("13300000010")["token"].get<std::string>();
  // Pairs an import text with the number of volumes every route should agree on.
  struct Case {
    const char* text;
    std::size_t volumes;
  } cases[] = {
      {"第一章 甲\n一。\n第二章 乙\n二。\n", 1},                           // only the untitled volume
      {"第一章 甲\n一。\n第一卷 上\n第二章 乙\n二。\n第二卷 下\n第三章 丙\n三。\n", 3},  // chapters before the first volume
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto preview = svc().upload("/writing/book/bookImportPreview", {}, "a.txt", c.text, token).data();
    // The same text is previewed and then imported, so the two replies and the stored tree can be
    // compared for each case.
    auto imported = svc().upload("/writing/book/bookImport", {}, "a.txt", c.text, token).data();
    auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(imported["bookId"].get<std::int64_t>()),
                          token).data();
    EXPECT_EQ(tree.size(), c.volumes);
    EXPECT_EQ(preview["volumeCount"], c.volumes);
    EXPECT_EQ(imported["volumeCount"], c.volumes);
  }
}

// Seeds a book with 楔子 in the default volume and one old chapter in each of two named volumes,
// then imports chapters.
TEST(Transfer, ChaptersWithoutAVolumeGoToTheEndOfTheBookAndThePreviewSaysWhere) {
  auto token = svc().registerAuthor("13300000011")["token"].get<std::string>();
  auto book = svc().post("/writing/book/bookAdd", {{"title", "续写"}}, token).data()["id"].get<std::int64_t>();
  svc().post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", "楔子"}}, token);
  for (auto title : {"第一卷", "第二卷"}) {
    auto v = svc().post("/writing/volume/volumeAdd", {{"bookId", book}, {"title", title}, {"summary", ""}}, token).data()["id"];
    svc().post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", std::string(title) + "旧章"}, {"volumeId", std::to_string(v.get<std::int64_t>())}}, token);
  }
  // Two chapters come before any volume heading, then a new volume holds one chapter.
  const std::string file = "第三章 新的\n内容。\n第四章 再来\n内容二。\n第三卷 新卷\n第五章 远方\n内容三。\n";
  const std::string path = "/writing/chapter/chapterImportPreview?bookId=" + std::to_string(book);
  auto preview = svc().upload(path, {{"scene", "importChapters"}, {"bookId", std::to_string(book)}}, "more.txt", file, token);
  ASSERT_EQ(preview.env["code"], 200) << preview.body;
  const auto& volumes = preview.data()["volumes"];
  // The leading chapters are grouped under "正文" but placed after the last existing volume; the
  // second group is a new volume.
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]["title"], "正文");
  EXPECT_EQ(volumes[0]["placement"], "追加到分卷“第二卷”的末尾");
  EXPECT_EQ(volumes[1]["placement"], "新建分卷“第三卷 新卷”，排在最后");
  EXPECT_EQ(preview.data()["volumeCount"], 2);

  auto done = svc().upload("/writing/chapter/chapterImport?bookId=" + std::to_string(book),
                           {{"scene", "importChapters"}, {"bookId", std::to_string(book)}}, "more.txt", file, token);
  ASSERT_EQ(done.env["code"], 200) << done.body;
  // Only 第三卷 新卷 is new; the unvolumed chapters join 第二卷, so one volume and three chapters are
  // added.
  EXPECT_EQ(done.data()["addedVolumes"], 1);
  EXPECT_EQ(done.data()["addedChapters"], 3);
  std::vector<std::string> titles;
  const json tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(book), token).data();
  for (const auto& v : tree) {
    titles.push_back("卷:" + v["title"].get<std::string>());
    for (const auto& ch : v["children"]) titles.push_back(ch["title"]);
  }
  // 第三章 and 第四章 follow 第二卷旧章 inside 第二卷, not the default volume, and the new volume comes last.
  EXPECT_EQ(titles, (std::vector<std::string>{"卷:正文", "楔子", "卷:第一卷", "第一卷旧章", "卷:第二卷", "第二卷旧章",
                                              "第三章 新的", "第四章 再来", "卷:第三卷 新卷", "第五章 远方"}));
}
