/*
 * Tests the program's commands end to end through a CommandRegistry. Each test registers the
 * commands against a test::RecordingPlatform and a FileGrants object, invokes a command by name
 * with JSON arguments through test::call, and checks the Outcome's ok, value and error along with
 * the files left in a temporary folder. The recording platform keeps every address handed to the
 * opener, every window it created and every focus request. It can be told to fail with a given
 * message, to report the credential service as down, or to hold credential calls until release()
 * is called.
 */
#include "mz/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mz/siphash.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::listTree;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;

// Each test gets a fresh temporary folder, platform, grants and registry. The backup root lies
// inside the temporary folder but is not created here, so tests can check whether a command
// creates it.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerProgramCommands(registry, platform, grants);
    grants.addBackupRoot(root());  // as if picked in the settings' folder dialog
  }
  // As if the save dialog of "main" had returned `path`.
  void granted(const fs::path& path) { grants.grantExport("main", path.string()); }

  // A complete, valid payload for write_chapter_backup. The titles hold '/', ':' and '?' so the
  // expected folder names show those characters turned into '_'. backupDir is the same path that
  // root() returns.
  Json payload() const {
    return Json{{"backupDir", (tmp.path() / "root").string()},
                {"bookId", "7"},
                {"bookTitle", "星河/长歌"},
                {"volumeId", "3"},
                {"volumeTitle", "第一卷"},
                {"chapterId", 12},
                {"chapterTitle", "第1章: 开始?"},
                {"textContent", "第一行\n第二行"},
                {"contentJson", Json::parse(R"({"type":"doc","content":[{"type":"paragraph",
                                  "content":[{"type":"text","text":"第一行"}]}]})")},
                {"localVersion", 5},
                {"remoteVersion", 4},
                {"updatedAt", 1700000000000},
                {"backupAt", 1700000001000},
                {"fileStem", "20231115-060001-v5"}};
  }
  fs::path root() const { return tmp.path() / "root"; }

  TempDir tmp;
  test::RecordingPlatform platform;
  FileGrants grants;
  CommandRegistry registry;
};

// ---- backups ---------------------------------------------------------------------------------

TEST_F(CommandsTest, BackupWritesBothFilesByteForByte) {
  // call yields an optional Outcome; an empty one means the command never answered, which the
  // assertion message reports as "no answer".
  auto out = call(registry, "write_chapter_backup", Json{{"payload", payload()}});
  ASSERT_TRUE(out && out->ok) << (out ? out->error : "no answer");

  // Each folder name is title + "_" + id with unsafe characters replaced. For example "星河/长歌" with
  // id "7" becomes "星河_长歌_7", and "第1章: 开始?" with id 12 becomes "第1章_ 开始_" + "_12".
  const fs::path dir = root() / "星河_长歌_7" / "第一卷_3" / "第1章_ 开始__12";
  // The answer gives the chapter folder and both file paths, and both files are named after
  // fileStem.
  EXPECT_EQ(out->value, (Json{{"dirPath", dir.string()},
                              {"txtPath", (dir / "20231115-060001-v5.txt").string()},
                              {"jsonPath", (dir / "20231115-060001-v5.json").string()}}));
  EXPECT_EQ(readFile(dir / "20231115-060001-v5.txt"), "第一行\n第二行");
  // The JSON file is written with sorted keys, two-space indentation and no trailing newline.
  // chapterTitle is stored as "title", while backupDir, bookTitle, volumeTitle and fileStem are
  // left out. The keys inside contentJson are sorted as well.
  const std::string expectedJson = R"({
  "backupAt": 1700000001000,
  "bookId": "7",
  "chapterId": 12,
  "contentJson": {
    "content": [
      {
        "content": [
          {
            "text": "第一行",
            "type": "text"
          }
        ],
        "type": "paragraph"
      }
    ],
    "type": "doc"
  },
  "localVersion": 5,
  "remoteVersion": 4,
  "textContent": "第一行\n第二行",
  "title": "第1章: 开始?",
  "updatedAt": 1700000000000,
  "volumeId": "3"
})";
  EXPECT_EQ(readFile(dir / "20231115-060001-v5.json"), expectedJson);
  // Only the two files: no temporary file is left behind.
  EXPECT_EQ(listTree(root()), (std::vector<std::string>{
                                  "星河_长歌_7/", "星河_长歌_7/第一卷_3/", "星河_长歌_7/第一卷_3/第1章_ 开始__12/",
                                  "星河_长歌_7/第一卷_3/第1章_ 开始__12/20231115-060001-v5.json",
                                  "星河_长歌_7/第一卷_3/第1章_ 开始__12/20231115-060001-v5.txt"}));
}

// A missing volume becomes "默认分卷" with id "0", and an empty fileStem becomes "backup". A title of
// dots and spaces leaves nothing of itself, so the chapter folder is just "_12". A null
// contentJson is kept as null.
TEST_F(CommandsTest, BackupDefaultsForMissingOptionalFields) {
  Json p = payload();
  p.erase("volumeId");
  p.erase("volumeTitle");
  p["contentJson"] = nullptr;
  p["textContent"] = "";
  p["chapterTitle"] = ". . ";
  p["fileStem"] = "";
  p["bookTitle"] = "";
  p["bookId"] = "";
  auto out = call(registry, "write_chapter_backup", Json{{"payload", p}});
  ASSERT_TRUE(out && out->ok) << (out ? out->error : "no answer");
  // Book title and id are both empty, yet "_" is left: the fallback names only an empty result.
  const fs::path dir = root() / "_" / "默认分卷_0" / "_12";
  // With fileStem empty, both files are named "backup" plus their extension.
  EXPECT_EQ(out->value["txtPath"], (dir / "backup.txt").string());
  ASSERT_TRUE(fs::is_regular_file(dir / "backup.txt"));
  EXPECT_EQ(readFile(dir / "backup.txt"), "");
  EXPECT_EQ(readFile(dir / "backup.json"), R"({
  "backupAt": 1700000001000,
  "bookId": "",
  "chapterId": 12,
  "contentJson": null,
  "localVersion": 5,
  "remoteVersion": 4,
  "textContent": "",
  "title": ". . ",
  "updatedAt": 1700000000000,
  "volumeId": "0"
})");
}

// Writing the same stem twice replaces both files in place. The folder still holds exactly two
// entries, each with the new text.
TEST_F(CommandsTest, BackupReplacesTheSameStem) {
  Json p = payload();
  ASSERT_TRUE(call(registry, "write_chapter_backup", Json{{"payload", p}})->ok);
  p["textContent"] = "新";
  auto out = call(registry, "write_chapter_backup", Json{{"payload", p}});
  ASSERT_TRUE(out->ok);
  EXPECT_EQ(readFile(out->value["txtPath"].get<std::string>()), "新");
  EXPECT_EQ(Json::parse(readFile(out->value["jsonPath"].get<std::string>()))["textContent"], "新");
  EXPECT_EQ(listTree(out->value["dirPath"].get<std::string>()).size(), 2u);
}

// USERPROFILE is unset and HOME points at the temporary folder, so a blank backupDir (whitespace
// or null) resolves to HOME/Documents/墨栈码字备份.
TEST_F(CommandsTest, BackupUsesDefaultFolderWhenBlank) {
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", tmp.path().string());
  Json p = payload();
  for (const Json& blank : {Json(" \t"), Json(nullptr)}) {
    p["backupDir"] = blank;
    auto out = call(registry, "write_chapter_backup", Json{{"payload", p}});
    ASSERT_TRUE(out->ok) << out->error;
    EXPECT_EQ(out->value["dirPath"],
              (tmp.path() / "Documents" / "墨栈码字备份" / "星河_长歌_7" / "第一卷_3" / "第1章_ 开始__12").string());
  }
  // A missing backupDir key is treated the same as a blank one.
  p.erase("backupDir");
  EXPECT_TRUE(call(registry, "write_chapter_backup", Json{{"payload", p}})->ok);
}

// Each case breaks one thing in an otherwise valid payload. The error names the argument, then the
// field, then what was found against what was expected.
TEST_F(CommandsTest, BackupBadArgumentsWriteNothing) {
  struct Case {
    std::function<void(Json&)> change;
    std::string error;
  };
  const std::string prefix = "invalid args `payload` for command `write_chapter_backup`: ";
  const std::vector<Case> cases = {
      {[](Json& p) { p.erase("chapterTitle"); }, prefix + "field `chapterTitle`: missing required key"},
      {[](Json& p) { p.erase("contentJson"); }, prefix + "field `contentJson`: missing required key"},
      {[](Json& p) { p["chapterId"] = "12"; },
       prefix + "field `chapterId`: invalid type: string \"12\", expected a 64-bit integer"},
      {[](Json& p) { p["localVersion"] = 1.5; },
       prefix + "field `localVersion`: invalid type: floating point `1.5`, expected a 64-bit integer"},
      {[](Json& p) { p["bookId"] = 7; }, prefix + "field `bookId`: invalid type: integer `7`, expected a string"},
      {[](Json& p) { p["volumeId"] = 3; }, prefix + "field `volumeId`: invalid type: integer `3`, expected a string"},
      {[](Json& p) { p = Json::array(); }, prefix + "invalid type: a sequence, expected an object"},
  };
  // A fresh payload is built for every case, so each failure comes from one change only.
  for (const auto& c : cases) {
    Json p = payload();
    c.change(p);
    auto out = call(registry, "write_chapter_backup", Json{{"payload", p}});
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->error, c.error);
  }
  // Without a payload key the error has no field part.
  auto missing = call(registry, "write_chapter_backup", Json::object());
  EXPECT_EQ(missing->error, "invalid args `payload` for command `write_chapter_backup`: missing required key");
  auto notObject = call(registry, "write_chapter_backup", Json::array({1}));
  EXPECT_FALSE(notObject->ok);
  // Not one of the failed calls created the backup root.
  EXPECT_FALSE(fs::exists(root()));
}

// Every name contains path separators, dots or a NUL byte, and chapterId is negative. The backup
// must still land three folder levels below the root.
TEST_F(CommandsTest, HostileNamesStayInsideTheRoot) {
  Json p = payload();
  p["bookTitle"] = "../../..";
  p["bookId"] = "/../../etc";
  p["volumeTitle"] = "..\\..";
  p["volumeId"] = std::string("\0..", 3);
  p["chapterTitle"] = std::string(300, '.') + "/x";
  p["chapterId"] = -1;
  p["fileStem"] = "../../../../tmp/owned";
  auto out = call(registry, "write_chapter_backup", Json{{"payload", p}});
  ASSERT_TRUE(out->ok) << out->error;
  // Only the root was created beside nothing else, and all files are three levels below it.
  EXPECT_EQ(listTree(tmp.path()).front(), "root/");
  // Checks every entry under the temporary folder. Its path relative to the root must not start
  // with "..", so nothing was written outside the root.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    const auto rel = fs::relative(e.path(), root());
    EXPECT_FALSE(rel.empty());
    EXPECT_NE(*rel.begin(), "..") << e.path();
  }
  const fs::path txt = out->value["txtPath"].get<std::string>();
  const fs::path rel = fs::relative(txt, root());
  // Traced: "../../.." + "_" + "/../../etc" has '/' turned into '_' and its leading dots dropped,
  // which gives "_.._..__.._.._etc".
  EXPECT_EQ(rel.begin()->string(), "_.._..__.._.._etc");
  // Book folder, volume folder, chapter folder and file make four components.
  EXPECT_EQ(std::distance(rel.begin(), rel.end()), 4);
  // Traced like the book folder: "../../../../tmp/owned" becomes "_.._.._.._tmp_owned".
  EXPECT_EQ(txt.filename(), "_.._.._.._tmp_owned.txt");
}

// The errors carry the system's own message text. Three situations are set up in turn, each undone
// before the next.
TEST_F(CommandsTest, BackupFailuresReportTheSystemText) {
  // The root is a file: the folders cannot be made.
  test::writeFile(root(), "x");
  auto out = call(registry, "write_chapter_backup", Json{{"payload", payload()}});
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->error, "Not a directory");
  fs::remove(root());

  // The text file cannot be written: the JSON file is not written either.
  const fs::path dir = root() / "星河_长歌_7" / "第一卷_3" / "第1章_ 开始__12";
  // A folder where the text file should go makes the text write fail. The text file is written
  // first, so the JSON file is never attempted.
  fs::create_directories(dir / "20231115-060001-v5.txt");
  out = call(registry, "write_chapter_backup", Json{{"payload", payload()}});
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->error, "Is a directory");
  EXPECT_FALSE(fs::exists(dir / "20231115-060001-v5.json"));
  fs::remove(dir / "20231115-060001-v5.txt");

  // The JSON file cannot be written: the text file stays.
  fs::create_directories(dir / "20231115-060001-v5.json");
  // Here the text write succeeds and the JSON write fails, so the text file stays as written.
  out = call(registry, "write_chapter_backup", Json{{"payload", payload()}});
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(readFile(dir / "20231115-060001-v5.txt"), "第一行\n第二行");
  EXPECT_EQ(listTree(dir).size(), 2u);  // the text file and the folder in the way: no temporary file
}

// ---- the default folder ----------------------------------------------------------------------

TEST_F(CommandsTest, DefaultBackupDir) {
  // std::nullopt unsets the variable, while an empty string sets it to "".
  struct Case {
    std::optional<std::string> profile, home;
    std::string expected;  // empty: fails
  };
  // A non-empty USERPROFILE wins over HOME, and an empty one counts as unset. With no usable home
  // folder the command fails.
  const std::vector<Case> cases = {
      {std::nullopt, "/home/author", "/home/author/Documents/墨栈码字备份"},
      {"/profile", "/home/author", "/profile/Documents/墨栈码字备份"},
      {"", "/home/author", "/home/author/Documents/墨栈码字备份"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv p("USERPROFILE", c.profile);
    ScopedEnv h("HOME", c.home);
    auto out = call(registry, "get_default_backup_dir", nullptr);
    // The same failure reaches write_chapter_backup without a backupDir and open_backup_dir with a
    // blank path, because both fall back on the default folder.
    if (c.expected.empty()) {
      EXPECT_FALSE(out->ok);
      EXPECT_EQ(out->error, "无法获取用户主目录");
      auto backup = payload();
      backup.erase("backupDir");
      EXPECT_EQ(call(registry, "write_chapter_backup", Json{{"payload", backup}})->error, "无法获取用户主目录");
      EXPECT_EQ(call(registry, "open_backup_dir", Json{{"path", ""}})->error, "无法获取用户主目录");
    } else {
      ASSERT_TRUE(out->ok);
      EXPECT_EQ(out->value, c.expected);
    }
  }
}

TEST_F(CommandsTest, OpenBackupDir) {
  ScopedEnv p("USERPROFILE", std::nullopt);
  ScopedEnv h("HOME", tmp.path().string());
  const fs::path def = tmp.path() / "Documents" / "墨栈码字备份";
  // Nothing is created by asking for the folder.
  ASSERT_TRUE(call(registry, "get_default_backup_dir", nullptr)->ok);
  EXPECT_FALSE(fs::exists(def));

  // Blank: the default folder, made when it is first opened.
  EXPECT_TRUE(call(registry, "open_backup_dir", Json{{"path", "  "}})->ok);
  EXPECT_TRUE(fs::is_directory(def));
  // A given folder is used as it is, surrounding spaces included; the opener gets its file://
  // address.
  const fs::path spaced = tmp.path() / " a b " / "c#?%";
  fs::create_directories(spaced);
  EXPECT_TRUE(call(registry, "open_backup_dir", Json{{"path", spaced.string()}})->ok);
  EXPECT_EQ(platform.opened, (std::vector<std::string>{fileUrl(def), fileUrl(spaced)}));
  // Space, '#', '?' and '%' are percent-encoded, while '/' separators stay as they are.
  EXPECT_EQ(fileUrl(spaced), "file://" + tmp.path().string() + "/%20a%20b%20/c%23%3F%25");
  // Non-ASCII names are percent-encoded byte by byte as UTF-8 in upper-case hex.
  EXPECT_EQ(fileUrl("/备份"), "file:///%E5%A4%87%E4%BB%BD");

  // Addresses, relative names and folders that are not there reach nothing and make nothing.
  platform.opened.clear();
  test::writeFile(tmp.path() / "file", "");
  struct Case {
    std::string path;
    std::string error;
  };
  // Anything that is not an absolute path, including URLs and a name starting with '-', gives
  // kBackupDirNotAbsolute. An absolute path that is not an existing folder gives
  // kBackupDirMissing.
  const std::vector<Case> cases = {
      {"https://example.com/", kBackupDirNotAbsolute},
      {"mailto:someone@example.com", kBackupDirNotAbsolute},
      {"backups", kBackupDirNotAbsolute},
      {"-x", kBackupDirNotAbsolute},
      {(tmp.path() / "missing").string(), kBackupDirMissing},
      {(tmp.path() / "file").string(), kBackupDirMissing},
      {(tmp.path() / "file" / "x").string(), kBackupDirMissing},
  };
  // No case may reach the opener or create a folder, which the checks after this loop confirm.
  for (const auto& c : cases) EXPECT_EQ(call(registry, "open_backup_dir", Json{{"path", c.path}})->error, c.error) << c.path;
  EXPECT_TRUE(platform.opened.empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
  EXPECT_FALSE(fs::exists("https:"));
  EXPECT_FALSE(fs::exists("backups"));

  // When the opener fails, its message is returned unchanged as the command's error.
  platform.openerError = "No such file or directory";
  EXPECT_EQ(call(registry, "open_backup_dir", Json{{"path", ""}})->error, "No such file or directory");
  // Only a missing path key is an argument error; an empty path means the default folder.
  EXPECT_EQ(call(registry, "open_backup_dir", Json::object())->error,
            "invalid args `path` for command `open_backup_dir`: missing required key");
}

// ---- pruning ---------------------------------------------------------------------------------

TEST_F(CommandsTest, Prune) {
  // The files are written into a fresh folder. deleted counts files, not groups, and left is the
  // sorted listing after pruning.
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::uint64_t retention;
    std::uint64_t deleted;
    std::vector<std::string> left;
  };
  // Files are grouped by stem, the name without its last extension. Only .txt and .json count, in
  // any letter case. The retention number of groups with the highest stems are kept, and a
  // retention of zero deletes nothing. For example, "x.v1.txt", "x.v1.json" and "x.v2.txt" with
  // retention 1 form the groups "x.v1" and "x.v2". Only "x.v2" is kept, so 2 files are deleted.
  const std::vector<Case> cases = {
      {"keeps the two newest days",
       {"20240101-080000-v1.txt", "20240101-080000-v1.json", "20240102-080000-v2.txt", "20240102-080000-v2.json",
        "20240103-080000-v3.txt", "20240103-080000-v3.json"},
       2,
       2,
       {"20240102-080000-v2.json", "20240102-080000-v2.txt", "20240103-080000-v3.json", "20240103-080000-v3.txt"}},
      {"retention zero deletes nothing", {"a.txt", "b.txt"}, 0, 0, {"a.txt", "b.txt"}},
      {"upper-case TXT counts, md and extensionless files are ignored",
       {"20240101.TXT", "20240102.Json", "20240103.md", "20240104", "20240105.txt"},
       1,
       2,
       {"20240103.md", "20240104", "20240105.txt"}},
      {"a lone file is its own group", {"1.txt", "2.txt", "2.json", "3.json"}, 2, 1, {"2.json", "2.txt", "3.json"}},
      {"fewer groups than the retention", {"1.txt", "1.json"}, 5, 0, {"1.json", "1.txt"}},
      {"stem is the name without its last extension",
       {"x.v1.txt", "x.v1.json", "x.v2.txt"},
       1,
       2,
       {"x.v2.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own chapter folder, named after its description, so the cases do not
    // interfere.
    const fs::path dir = root() / "书_1" / "卷_0" / c.what;
    fs::create_directories(dir);
    for (const auto& f : c.files) test::writeFile(dir / f, f);
    auto out = call(registry, "prune_chapter_backups", Json{{"chapterDir", dir.string()}, {"retention", c.retention}});
    ASSERT_TRUE(out->ok) << out->error;
    EXPECT_EQ(out->value, c.deleted);
    EXPECT_EQ(listTree(dir), c.left);
  }
}

// 20230101.txt is written after 20240101.txt yet is the one deleted, so groups are ranked by name,
// not by write time. The symlink named 19990101.txt would rank lowest, but it is neither deleted
// nor followed. The folder named like a backup and the non-UTF-8 name are skipped as well.
TEST_F(CommandsTest, PruneIgnoresFoldersAndOddNames) {
  const fs::path dir = root() / "c";
  fs::create_directories(dir / "00000000.txt");        // a folder named like a backup
  test::writeFile(dir / "\xff\xfe.txt", "");          // not a readable name
  test::writeFile(dir / "20240101.txt", "");
  test::writeFile(dir / "20230101.txt", "");
  TempDir elsewhere;
  test::writeFile(elsewhere.path() / "precious.txt", "keep");
  fs::create_symlink(elsewhere.path() / "precious.txt", dir / "19990101.txt");
  auto out = call(registry, "prune_chapter_backups", Json{{"chapterDir", dir.string()}, {"retention", 1}});
  ASSERT_TRUE(out->ok) << out->error;
  EXPECT_EQ(out->value, 1);  // only 20230101.txt
  EXPECT_FALSE(fs::exists(dir / "20230101.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "19990101.txt"));
  EXPECT_EQ(readFile(elsewhere.path() / "precious.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(dir / "00000000.txt"));
  EXPECT_TRUE(fs::exists(dir / "\xff\xfe.txt"));
  EXPECT_TRUE(fs::exists(dir / "20240101.txt"));
}

// A chapter folder that does not exist prunes nothing and succeeds with 0. A path that is a file
// fails with the system's message.
TEST_F(CommandsTest, PruneErrors) {
  auto missing = call(registry, "prune_chapter_backups",
                      Json{{"chapterDir", (root() / "missing").string()}, {"retention", 1}});
  ASSERT_TRUE(missing->ok);
  EXPECT_EQ(missing->value, 0);
  fs::create_directories(root());
  test::writeFile(root() / "file", "");
  auto file = call(registry, "prune_chapter_backups", Json{{"chapterDir", (root() / "file").string()}, {"retention", 1}});
  EXPECT_FALSE(file->ok);
  EXPECT_EQ(file->error, "Not a directory");
  // retention must be a non-negative integer: negative, fractional, string and null values are all
  // rejected as argument errors.
  for (const Json& bad : {Json(-1), Json(1.5), Json("2"), Json(nullptr)}) {
    auto out = call(registry, "prune_chapter_backups", Json{{"chapterDir", (root() / "c").string()}, {"retention", bad}});
    EXPECT_FALSE(out->ok);
    EXPECT_TRUE(out->error.starts_with("invalid args `retention` for command `prune_chapter_backups`: ")) << out->error;
  }
}

// ---- exports ---------------------------------------------------------------------------------

TEST_F(CommandsTest, WriteExportFile) {
  // Every byte value from 0 to 255 must reach the file unchanged.
  const fs::path file = tmp.path() / "书.txt";
  Json bytes = Json::array();
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(i);
    expected += static_cast<char>(i);
  }
  // The write is granted first, as if "main"'s save dialog had picked this path.
  granted(file);
  auto out = call(registry, "write_export_file", Json{{"filePath", file.string()}, {"bytes", bytes}});
  ASSERT_TRUE(out->ok) << out->error;
  EXPECT_TRUE(out->value.is_null());
  EXPECT_EQ(readFile(file), expected);

  // Replacing, and an empty file; the replaced file keeps its permissions.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  granted(file);
  ASSERT_TRUE(call(registry, "write_export_file", Json{{"filePath", file.string()}, {"bytes", Json::array()}})->ok);
  EXPECT_EQ(readFile(file), "");
  // Replacing the file keeps the owner-only permissions set above, and the listing shows that no
  // temporary file was left behind.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"书.txt"});
}

TEST_F(CommandsTest, WriteExportFileErrorsKeepWhatWasThere) {
  const fs::path file = tmp.path() / "keep.bin";
  test::writeFile(file, "old");
  struct Case {
    Json args;
    std::string error;
  };
  // Each element must be an integer from 0 to 255, and the error gives the index of the first bad
  // one. A string is not accepted as bytes. An empty filePath gives kExportNotChosen even though
  // that path was granted. Paths with a missing parent folder, or that are a folder, fail with the
  // system's message.
  const std::vector<Case> cases = {
      {Json{{"filePath", file.string()}, {"bytes", Json::array({1, 2, 300})}},
       "invalid args `bytes` for command `write_export_file`: element 2: integer `300` is not a byte (0 to 255)"},
      {Json{{"filePath", file.string()}, {"bytes", "b2xk"}},
       "invalid args `bytes` for command `write_export_file`: invalid type: string \"b2xk\", expected a sequence of "
       "bytes"},
      {Json{{"filePath", file.string()}}, "invalid args `bytes` for command `write_export_file`: missing required key"},
      {Json{{"bytes", Json::array()}}, "invalid args `filePath` for command `write_export_file`: missing required key"},
      {Json{{"filePath", (tmp.path() / "no" / "x.bin").string()}, {"bytes", Json::array({1})}},
       "No such file or directory"},
      {Json{{"filePath", tmp.path().string()}, {"bytes", Json::array({1})}}, "Is a directory"},
      {Json{{"filePath", ""}, {"bytes", Json::array({1})}}, kExportNotChosen},
  };
  for (const auto& c : cases) {
    // Only cases that carry a filePath can be granted; the others fail on their arguments.
    if (c.args.contains("filePath")) granted(c.args["filePath"].get<std::string>());
    auto out = call(registry, "write_export_file", c.args);
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->error, c.error);
  }
  // No failed write touched the existing file or left anything beside it.
  EXPECT_EQ(readFile(file), "old");
  EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"keep.bin"});
}

// The file is 4 MiB of bytes that repeat every 251 values, so the pattern never lines up with 256.
TEST_F(CommandsTest, WriteExportFileLargeArray) {
  const fs::path file = tmp.path() / "big.bin";
  Json bytes = Json::array();
  const std::size_t n = 4 * 1024 * 1024;
  bytes.get_ref<Json::array_t&>().reserve(n);
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(i % 251);
  granted(file);
  ASSERT_TRUE(call(registry, "write_export_file", Json{{"filePath", file.string()}, {"bytes", std::move(bytes)}})->ok);
  const std::string data = readFile(file);
  ASSERT_EQ(data.size(), n);
  // Worked value: n - 1 = 4194303, and 4194303 % 251 = 93, so the last byte must be 93.
  EXPECT_EQ(static_cast<unsigned char>(data[n - 1]), (n - 1) % 251);
}

// ---- links -----------------------------------------------------------------------------------

TEST_F(CommandsTest, OpenExternalUrl) {
  struct Case {
    Json url;
    std::string opened;  // empty: fails with `error`
    std::string error;
  };
  // A valid address is trimmed, its scheme and host are lower-cased, a root path "/" is added when
  // there is none, and the default port 80 is dropped. Blank input, control characters, schemes
  // other than http or https, input with no scheme, and non-string values each get their own
  // error.
  const std::vector<Case> cases = {
      {" HTTPS://Example.COM ", "https://example.com/", ""},
      {"http://example.com:80/a?b#c", "http://example.com/a?b#c", ""},
      {"", "", "链接不能为空"},
      {"   ", "", "链接不能为空"},
      {"http://exa\x01mple.com", "", "链接包含非法字符"},
      {"javascript:alert(1)", "", "仅支持打开 http/https 链接"},
      {"file:///etc/passwd", "", "仅支持打开 http/https 链接"},
      {"example.com", "", "链接地址无效"},
      {5, "", "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    platform.opened.clear();
    auto out = call(registry, "open_external_url", Json{{"url", c.url}});
    if (c.opened.empty()) {
      EXPECT_FALSE(out->ok);
      EXPECT_EQ(out->error, c.error);
      EXPECT_TRUE(platform.opened.empty());
    } else {
      EXPECT_TRUE(out->ok) << out->error;
      EXPECT_EQ(platform.opened, std::vector<std::string>{c.opened});
    }
  }
  // The opener's failure text is passed back unchanged.
  platform.openerError = "xdg-open: not found";
  EXPECT_EQ(call(registry, "open_external_url", Json{{"url", "https://a.example"}})->error, "xdg-open: not found");
}

// The window label is derived from the normalized address. A later request whose address
// normalizes the same way focuses that window instead of making a new one.
TEST_F(CommandsTest, OpenInAppBrowserMakesOneWindowPerAddress) {
  auto first = call(registry, "open_in_app_browser", Json{{"url", " HTTPS://Example.COM "}, {"title", "  论坛  "}});
  ASSERT_TRUE(first->ok) << first->error;
  ASSERT_EQ(platform.created.size(), 1u);
  EXPECT_EQ(platform.created[0].url, "https://example.com/");
  // The label is compared against a fixed value; only the prefix is checked by rule on the next
  // line.
  EXPECT_EQ(platform.created[0].label, "webview-11297504223737094338");  // worked out independently
  EXPECT_TRUE(platform.created[0].label.starts_with("webview-"));
  // The title is trimmed before it is used for the window.
  EXPECT_EQ(platform.created[0].title, "论坛");

  // The same address, written differently, focuses the first window.
  auto second = call(registry, "open_in_app_browser", Json{{"url", "https://example.com"}, {"title", nullptr}});
  ASSERT_TRUE(second->ok);
  EXPECT_EQ(platform.created.size(), 1u);
  EXPECT_EQ(platform.focusRequests.back(), platform.created[0].label);

  // If focusing fails, the platform's message is the error.
  platform.focusError = "window is gone";
  EXPECT_EQ(call(registry, "open_in_app_browser", Json{{"url", "https://example.com"}})->error, "window is gone");
  platform.focusError.clear();

  // A rejected scheme or a non-string title fails before any window is made, so the count stays at
  // 1.
  EXPECT_EQ(call(registry, "open_in_app_browser", Json{{"url", "ftp://x"}})->error, "仅支持打开 http/https 链接");
  EXPECT_EQ(call(registry, "open_in_app_browser", Json{{"url", "https://x.example"}, {"title", 3}})->error,
            "invalid args `title` for command `open_in_app_browser`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(platform.created.size(), 1u);
}

// The title falls back to "网页查看" when blank, is trimmed, and is cut to 60 characters, not bytes.
TEST(InAppBrowserTitle, Rules) {
  const std::string sixty(60, 'a');
  EXPECT_EQ(inAppBrowserTitle(""), "网页查看");
  EXPECT_EQ(inAppBrowserTitle(" \t "), "网页查看");
  EXPECT_EQ(inAppBrowserTitle("  标题  "), "标题");
  // 63 ASCII characters are cut down to the first 60.
  EXPECT_EQ(inAppBrowserTitle(sixty + "bbb"), sixty);
  std::string cjk;
  for (int i = 0; i < 70; ++i) cjk += "字";
  // 70 CJK characters of 3 UTF-8 bytes each are cut to 60 characters, which is 180 bytes.
  EXPECT_EQ(inAppBrowserTitle(cjk), cjk.substr(0, 60 * 3));
  // Cut at 60, then trimmed again.
  EXPECT_EQ(inAppBrowserTitle(std::string(59, 'a') + " b"), std::string(59, 'a'));
}

// ---- the rest --------------------------------------------------------------------------------

TEST_F(CommandsTest, DevtoolsAndRestart) {
  // toggle_devtools answers null.
  auto devtools = call(registry, "toggle_devtools", nullptr);
  ASSERT_TRUE(devtools->ok);
  EXPECT_TRUE(devtools->value.is_null());
  // The restart is asked for (the exit steps and the new start follow) and the call answers null.
  auto restart = call(registry, "restart_app", nullptr);
  ASSERT_TRUE(restart.has_value() && restart->ok);
  EXPECT_TRUE(restart->value.is_null());
  // The platform records exactly one restart request.
  EXPECT_EQ(platform.restarts, 1);
}

TEST_F(CommandsTest, Credentials) {
  // Reading an entry that was never stored answers null, not an error.
  EXPECT_TRUE(call(registry, "credential_read", Json{{"entry", "MZ_LOGIN_REMEMBER"}})->value.is_null());
  ASSERT_TRUE(call(registry, "credential_store", Json{{"entry", "MZ_LOGIN_REMEMBER"}, {"secret", "pa55 词"}})->ok);
  EXPECT_EQ(call(registry, "credential_read", Json{{"entry", "MZ_LOGIN_REMEMBER"}})->value, "pa55 词");
  ASSERT_TRUE(call(registry, "credential_remove", Json{{"entry", "MZ_LOGIN_REMEMBER"}})->ok);
  EXPECT_TRUE(call(registry, "credential_read", Json{{"entry", "MZ_LOGIN_REMEMBER"}})->value.is_null());

  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Argument checks: secret is required for a store, and entry must be non-empty and at most 256
  // bytes.
  const std::vector<Case> bad = {
      {"credential_store", Json{{"entry", "e"}}, "invalid args `secret` for command `credential_store`: missing required key"},
      {"credential_store", Json{{"entry", ""}, {"secret", "s"}},
       "invalid args `entry` for command `credential_store`: must not be empty"},
      {"credential_read", Json::object(), "invalid args `entry` for command `credential_read`: missing required key"},
      {"credential_remove", Json{{"entry", std::string(300, 'e')}},
       "invalid args `entry` for command `credential_remove`: longer than 256 bytes"},
  };
  for (const auto& c : bad) EXPECT_EQ(call(registry, c.command, c.args)->error, c.error);
  // The entry was removed above and none of the bad calls stored anything, so the store is empty.
  EXPECT_TRUE(platform.secrets.empty());

  // With the credential service down, each of the three commands fails with the same message.
  platform.secretServiceUp = false;
  for (const std::string cmd : {"credential_store", "credential_read", "credential_remove"}) {
    EXPECT_EQ(call(registry, cmd, Json{{"entry", "e"}, {"secret", "s"}})->error, "系统凭据服务不可用");
  }
}

// slowStore holds credential calls inside the platform until release(). dispatch must return at
// once and answer later through the callback.
TEST_F(CommandsTest, CredentialsAnswerWhenTheStoreDoesWithoutHoldingTheCaller) {
  platform.slowStore = true;
  platform.secrets["MZ_LOGIN_REMEMBER"] = "pw";
  std::vector<Outcome> answers;
  auto keep = [&answers](Outcome o) { answers.push_back(std::move(o)); };
  registry.dispatch("credential_read", Json{{"entry", "MZ_LOGIN_REMEMBER"}}, {"main", true}, keep);
  registry.dispatch("credential_store", Json{{"entry", "other"}, {"secret", "s"}}, {"main", true}, keep);
  // Both calls returned; nothing is answered while the store waits.
  EXPECT_TRUE(answers.empty());
  // Bad arguments do not wait for the store.
  registry.dispatch("credential_read", Json::object(), {"main", true}, keep);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  platform.release();
  // After release, both held calls are answered in dispatch order: the read first, then the store.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1].value, "pw");
  EXPECT_TRUE(answers[2].ok);
  EXPECT_TRUE(answers[2].value.is_null());
  EXPECT_EQ(platform.secrets["other"], "s");
}

}  // namespace
}  // namespace mz
