// Upload, import and export routes over HTTP (the parsing itself is tested with the library).
#include "harness.hpp"

using mzt::json;

namespace {

mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

const std::string kBook =
    "《山海行》\n一段简介。\n第一卷 启程\n第一章 出门\n他推开门。\n外面下着雨。\n第二章 上路\n路很长。\n"
    "第二卷 归来\n第三章 回家\n到家了。\n";

// 1x1 transparent PNG.
const unsigned char kPngBytes[] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196, 137, 0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 248, 15, 0, 0, 1, 1, 0, 5, 24, 216, 78, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130};
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

}  // namespace

TEST(Transfer, BookImportPreviewImportAndExport) {
  auto token = svc().registerAuthor("13300000001")["token"].get<std::string>();
  auto preview = svc().upload("/writing/book/bookImportPreview", {{"scene", "importBook"}}, "山海行.txt", kBook, token);
  ASSERT_EQ(preview.env["code"], 200) << preview.body;
  EXPECT_EQ(preview.data()["chapterCount"], 3);
  EXPECT_EQ(preview.data()["volumeCount"], 2);
  EXPECT_EQ(preview.data()["chaptersPreview"][0]["title"], "第一章 出门");
  EXPECT_EQ(preview.data()["chaptersPreview"][0]["wordCount"], 11);

  auto imported = svc().upload("/writing/book/bookImport", {{"scene", "importBook"}, {"title", " 新名字 "}}, "a.txt",
                               kBook, token);
  ASSERT_EQ(imported.env["code"], 200) << imported.body;
  auto bookId = imported.data()["bookId"].get<std::int64_t>();
  EXPECT_EQ(imported.data()["title"], "新名字");
  EXPECT_EQ(imported.data()["chapterCount"], 3);
  EXPECT_EQ(imported.data()["volumeCount"], 2);
  auto tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId), token).data();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["title"], "第一卷 启程");
  EXPECT_EQ(tree[0]["children"].size(), 2u);

  auto exported = svc().post("/writing/book/bookExport", {{"id", bookId}, {"format", "txt"}}, token);
  EXPECT_EQ(exported.status, 200);
  EXPECT_NE(exported.headers["content-type"].find("text/plain"), std::string::npos);
  EXPECT_NE(exported.body.find("他推开门。"), std::string::npos);
  EXPECT_NE(exported.body.find("第三章 回家"), std::string::npos);
  auto word = svc().post("/writing/book/bookExport", {{"id", bookId}, {"format", "word"}}, token);
  EXPECT_NE(word.headers["content-type"].find("msword"), std::string::npos);

  // Chapter export: one chapter is a file, two are a zip.
  auto c1 = tree[0]["children"][0]["id"], c2 = tree[1]["children"][0]["id"];
  auto one = svc().post("/writing/chapter/chapterExport",
                        {{"bookId", bookId}, {"chapterIds", {c1}}, {"format", "txt"}, {"merged", false}}, token);
  EXPECT_NE(one.body.find("外面下着雨。"), std::string::npos);
  auto two = svc().post("/writing/chapter/chapterExport",
                        {{"bookId", bookId}, {"chapterIds", {c2, c1}}, {"format", "txt"}, {"merged", false}}, token);
  EXPECT_NE(two.headers["content-type"].find("zip"), std::string::npos);
  EXPECT_EQ(two.body.substr(0, 2), "PK");
  auto merged = svc().post("/writing/chapter/chapterExport",
                           {{"bookId", bookId}, {"chapterIds", {c2, c1}}, {"format", "txt"}, {"merged", true}}, token);
  EXPECT_LT(merged.body.find("他推开门。"), merged.body.find("到家了。"));  // tree order

  // Chapter import appends to the volume of the same name and reports the new totals.
  auto more = std::string("第一卷 启程\n第四章 又出门\n雨停了。\n");
  auto chapterImport = svc().upload("/writing/chapter/chapterImport?bookId=" + std::to_string(bookId),
                                    {{"scene", "importChapters"}, {"bookId", std::to_string(bookId)}}, "more.txt",
                                    more, token);
  ASSERT_EQ(chapterImport.env["code"], 200) << chapterImport.body;
  EXPECT_EQ(chapterImport.data()["addedVolumes"], 0);
  EXPECT_EQ(chapterImport.data()["addedChapters"], 1);
  EXPECT_EQ(chapterImport.data()["addedWordCount"], 4);
  tree = svc().get("/writing/volume/volumeTree?bookId=" + std::to_string(bookId), token).data();
  EXPECT_EQ(tree[0]["children"].size(), 3u);

  // Another author can neither export nor import into the book.
  auto other = svc().registerAuthor("13300000002")["token"].get<std::string>();
  EXPECT_EQ(svc().post("/writing/book/bookExport", {{"id", bookId}, {"format", "txt"}}, other).env["code"], 404);
  EXPECT_EQ(svc()
                .upload("/writing/chapter/chapterImport?bookId=" + std::to_string(bookId), {}, "x.txt", more, other)
                .env["code"],
            404);
}

TEST(Transfer, ImportRefusesUnreadableFilesWithoutStoringAnything) {
  auto token = svc().registerAuthor("13300000003")["token"].get<std::string>();
  auto bad = svc().upload("/writing/book/bookImport", {{"scene", "importBook"}}, "x.docx",
                          std::string("PK\x03\x04broken", 10), token);
  EXPECT_EQ(bad.env["code"], 400);
  EXPECT_FALSE(bad.env["msg"].get<std::string>().empty());
  auto notForm = svc().post("/writing/book/bookImport", json::object(), token);
  EXPECT_EQ(notForm.env["code"], 400);
  EXPECT_TRUE(svc().post("/writing/book/bookList", json::object(), token).data().empty());
}

TEST(Transfer, ImageUploadIsStoredAndServed) {
  auto token = svc().registerAuthor("13300000004")["token"].get<std::string>();
  auto up = svc().upload("/base/comm/upload", {{"scene", "avatar"}}, "me.png", kPng, token);
  ASSERT_EQ(up.env["code"], 200) << up.body;
  std::string path = up.data();
  ASSERT_EQ(path.rfind("/upload/", 0), 0u);
  auto file = svc().request("GET", path);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, kPng);
  EXPECT_EQ(file.headers["content-type"], "image/png");

  auto notImage = svc().upload("/base/comm/upload", {{"scene", "avatar"}}, "x.png", "<svg onload=alert(1)>", token);
  EXPECT_EQ(notImage.env["code"], 400);
  EXPECT_EQ(svc().upload("/base/comm/upload", {{"scene", "avatar"}}, "me.png", kPng, "").env["code"], 401);
  EXPECT_EQ(svc().request("GET", "/upload/..%2fmz-service.db").status, 404);
}
