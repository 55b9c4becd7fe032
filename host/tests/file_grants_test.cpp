/*
 * Tests FileGrants, which holds two kinds of permission used by the file commands. Export grants
 * are one-shot and keyed by window label and exact absolute path. Backup roots are a default
 * folder under HOME's Documents plus folders added with addBackupRoot, optionally kept in a JSON
 * file named to the constructor. isBackupRoot matches paths after normalising them;
 * insideBackupRoot needs a path strictly below a root with links resolved. The ConfinedCommands
 * fixture registers the program commands against these grants and checks that the export, backup
 * and prune commands refuse anything the grants do not cover and leave the files untouched.
 */
#include "mz/file_grants.hpp"

#include <gtest/gtest.h>

#include "mz/commands.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::listTree;
using test::ScopedEnv;
using test::TempDir;

TEST(FileGrants, AnExportPathServesOnlyItsWindowAndOnlyOnce) {
  FileGrants grants;
  grants.grantExport("main", "/home/a/书.txt");
  struct Case {
    const char* label;
    const char* path;
    bool granted;
  };
  // Matching is on the window label and the path as given: another window, a case change, a "./"
  // detour, another file, a relative name and an empty path all fail.
  const std::vector<Case> cases = {
      {"main", "/home/a/书.txt", true},
      {"writing-panel-1-character", "/home/a/书.txt", false},  // another window's dialog
      {"main", "/home/a/书.TXT", false},
      {"main", "/home/a/./书.txt", false},  // exactly what the dialog gave, nothing equivalent
      {"main", "/home/a/other.txt", false},
      {"main", "书.txt", false},
      {"main", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grants.exportGranted(c.label, c.path), c.granted) << c.label << " " << c.path;
  // exportWritten consumes the grant, so the same window and path are refused until a dialog
  // grants them again.
  grants.exportWritten("main", "/home/a/书.txt");
  EXPECT_FALSE(grants.exportGranted("main", "/home/a/书.txt"));
  // A relative path is never granted, even if a dialog somehow gave it.
  grants.grantExport("main", "relative.txt");
  EXPECT_FALSE(grants.exportGranted("main", "relative.txt"));
}

TEST(FileGrants, OnlyTheNewestExportGrantsAreKept) {
  FileGrants grants;
  // After forty grants for one window the first is gone and the last remains, so old grants are
  // dropped once some limit below forty is passed.
  for (int i = 0; i < 40; ++i) grants.grantExport("main", "/e/" + std::to_string(i));
  EXPECT_FALSE(grants.exportGranted("main", "/e/0"));
  EXPECT_TRUE(grants.exportGranted("main", "/e/39"));
}

class BackupRoots : public ::testing::Test {
 protected:
  // Creates the chosen folder and a sibling "elsewhere", so normalisation and link checks run
  // against real directories.
  void SetUp() override {
    fs::create_directories(chosen());
    fs::create_directories(tmp.path() / "elsewhere");
  }
  fs::path chosen() const { return tmp.path() / "我的备份"; }
  TempDir tmp;
  // USERPROFILE unset and HOME set to the temp dir make the default backup folder resolve under
  // tmp/Documents on any machine.
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv home{"HOME", tmp.path().string()};
};

TEST_F(BackupRoots, TheDefaultFolderAndChosenFoldersAreRoots) {
  FileGrants grants;
  const fs::path def = tmp.path() / "Documents" / "墨栈码字备份";
  EXPECT_TRUE(grants.isBackupRoot(def));  // need not exist yet
  // An existing folder is not a root until addBackupRoot names it.
  EXPECT_FALSE(grants.isBackupRoot(chosen()));
  grants.addBackupRoot(chosen());
  struct Case {
    fs::path path;
    bool root;
  };
  // A trailing slash, a "." and a ".." detour through a sibling all reach the root; a child, the
  // parent, a name that only shares a prefix, a relative path and an empty path do not.
  const std::vector<Case> cases = {
      {chosen(), true},
      {chosen().string() + "/", true},
      {chosen() / ".", true},
      {tmp.path() / "elsewhere" / ".." / "我的备份", true},
      {chosen() / "sub", false},
      {tmp.path(), false},
      {tmp.path() / "我的备份2", false},
      {"我的备份", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grants.isBackupRoot(c.path), c.root) << c.path;
}

TEST_F(BackupRoots, InsideMeansStrictlyBelowARootWithLinksResolved) {
  FileGrants grants;
  grants.addBackupRoot(chosen());
  // Creates the deep book, volume and chapter folders used by the first case.
  fs::create_directories(chosen() / "书_1" / "卷_0" / "章_2");
  // A link inside the root that points to a folder outside it.
  fs::create_directory_symlink(tmp.path() / "elsewhere", chosen() / "link");
  struct Case {
    fs::path path;
    bool inside;
  };
  // A path not created yet still counts, and the default root works without addBackupRoot; the
  // root itself, "..", a name sharing the root's prefix and anything reached through the link fall
  // outside.
  const std::vector<Case> cases = {
      {chosen() / "书_1" / "卷_0" / "章_2", true},
      {chosen() / "书_1" / "not-made-yet", true},
      {tmp.path() / "Documents" / "墨栈码字备份" / "书" / "卷" / "章", true},
      {chosen(), false},
      {chosen() / "..", false},
      {chosen() / "书_1" / ".." / ".." / "elsewhere", false},
      {tmp.path() / "我的备份2" / "x", false},
      {chosen() / "link", false},  // a link inside the root to a folder outside it
      {chosen() / "link" / "x", false},
      {tmp.path() / "elsewhere", false},
      {"我的备份/书_1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grants.insideBackupRoot(c.path), c.inside) << c.path;
}

// Roots added through an instance built with a file path survive into a later instance built over
// the same file.
TEST_F(BackupRoots, ChosenRootsAreKeptAcrossStarts) {
  const fs::path file = tmp.path() / "data" / "backup-roots.json";
  {
    // This instance ends with the block, before the second one reads the file.
    FileGrants first(file);
    first.addBackupRoot(chosen());
    first.addBackupRoot(tmp.path() / "elsewhere");
  }
  FileGrants again(file);
  EXPECT_TRUE(again.isBackupRoot(chosen()));
  EXPECT_TRUE(again.isBackupRoot(tmp.path() / "elsewhere"));
  // A damaged file means no chosen roots, never more of them.
  test::writeFile(file, "{not json");
  FileGrants damaged(file);
  EXPECT_FALSE(damaged.isBackupRoot(chosen()));
  // A relative path, a number and null are skipped, so only the absolute chosen path becomes a
  // root; "elsewhere" is gone because the file was overwritten.
  test::writeFile(file, Json::array({"relative", 5, nullptr, chosen().string()}).dump());
  FileGrants odd(file);
  EXPECT_TRUE(odd.isBackupRoot(chosen()));
  EXPECT_FALSE(odd.isBackupRoot("relative"));
  EXPECT_FALSE(odd.isBackupRoot(tmp.path() / "elsewhere"));
}

// The file commands against the grants, through the registry.
class ConfinedCommands : public BackupRoots {
 protected:
  // The commands receive these very grants, so each grant the tests add or omit is what the
  // commands consult.
  void SetUp() override {
    BackupRoots::SetUp();
    registerProgramCommands(registry, platform, grants);
  }
  // Arguments for write_chapter_backup with backupDir set to the given root; book id 1, chapter id
  // 2, titles and text stay fixed.
  Json backup(const fs::path& root) const {
    return Json{{"payload",
                 {{"backupDir", root.string()}, {"bookId", "1"}, {"bookTitle", "书"}, {"chapterId", 2},
                  {"chapterTitle", "章"}, {"textContent", "正文"}, {"contentJson", nullptr}, {"localVersion", 1},
                  {"remoteVersion", 0}, {"updatedAt", 1}, {"backupAt", 2}, {"fileStem", "s"}}}};
  }
  test::RecordingPlatform platform;
  FileGrants grants;
  CommandRegistry registry;
};

TEST_F(ConfinedCommands, ExportWritesOnlyWhereTheDialogSaid) {
  const fs::path target = tmp.path() / "elsewhere" / "导出.txt";
  const fs::path victim = tmp.path() / ".bashrc";
  test::writeFile(victim, "mine");
  const Json bytes = Json::array({65, 66});
  // A file outside any grant, the intended target before its grant, and a relative name all get
  // kExportNotChosen.
  for (const fs::path& p : {victim, target, fs::path("导出.txt")}) {
    auto out = call(registry, "write_export_file", Json{{"filePath", p.string()}, {"bytes", bytes}});
    EXPECT_EQ(out->error, kExportNotChosen) << p;
  }
  EXPECT_EQ(test::readFile(victim), "mine");
  EXPECT_FALSE(fs::exists(target));

  // A grant for another window does not serve these calls; only the later grant for main lets the
  // write through, so the calls are made as main.
  grants.grantExport("writing-panel-1-x", target.string());
  EXPECT_EQ(call(registry, "write_export_file", Json{{"filePath", target.string()}, {"bytes", bytes}})->error,
            kExportNotChosen);
  grants.grantExport("main", target.string());
  EXPECT_TRUE(call(registry, "write_export_file", Json{{"filePath", target.string()}, {"bytes", bytes}})->ok);
  // bytes is a JSON array of byte values; 65 and 66 land in the file as "AB".
  EXPECT_EQ(test::readFile(target), "AB");
  // Used up: writing there again needs the dialog again.
  EXPECT_EQ(call(registry, "write_export_file", Json{{"filePath", target.string()}, {"bytes", Json::array()}})->error,
            kExportNotChosen);
  EXPECT_EQ(test::readFile(target), "AB");
}

TEST_F(ConfinedCommands, BackupsStayInTheChosenRoot) {
  const fs::path other = tmp.path() / "elsewhere";
  // An unregistered folder and a relative path are both refused with kBackupRootNotChosen, and
  // nothing is created there.
  EXPECT_EQ(call(registry, "write_chapter_backup", backup(other))->error, kBackupRootNotChosen);
  EXPECT_EQ(call(registry, "write_chapter_backup", backup("relative"))->error, kBackupRootNotChosen);
  EXPECT_TRUE(listTree(other).empty());
  grants.addBackupRoot(chosen());
  auto out = call(registry, "write_chapter_backup", backup(chosen()));
  ASSERT_TRUE(out->ok) << out->error;
  // The returned dirPath sits three folder levels below the chosen root.
  EXPECT_EQ(fs::path(out->value["dirPath"].get<std::string>()).parent_path().parent_path().parent_path(), chosen());
  // Blank: the default folder.
  auto def = call(registry, "write_chapter_backup", backup(""));
  ASSERT_TRUE(def->ok) << def->error;
  // With a blank backupDir the book folder is made under the default root.
  EXPECT_TRUE(fs::exists(tmp.path() / "Documents" / "墨栈码字备份" / "书_1"));
}

TEST_F(ConfinedCommands, PruningLeavesEverythingOutsideTheRootAlone) {
  grants.addBackupRoot(chosen());
  const fs::path unrelated = tmp.path() / "elsewhere";
  for (const char* f : {"1.txt", "1.json", "2.txt", "3.json"}) test::writeFile(unrelated / f, f);
  // Pruning is refused for a folder outside the root, the root itself, a ".." path leading
  // outside, and a relative path; the four unrelated files remain.
  for (const fs::path& dir : {unrelated, chosen(), chosen() / ".." / "elsewhere", fs::path("elsewhere")}) {
    auto out = call(registry, "prune_chapter_backups", Json{{"chapterDir", dir.string()}, {"retention", 1}});
    EXPECT_EQ(out->error, kPruneOutsideBackups) << dir;
  }
  EXPECT_EQ(listTree(unrelated).size(), 4u);
  const fs::path chapter = chosen() / "书_1" / "默认分卷_0" / "章_2";
  fs::create_directories(chapter);
  for (const char* f : {"1.txt", "1.json", "2.txt", "2.json"}) test::writeFile(chapter / f, f);
  // A chapter folder below the root holds stems 1 and 2, each as .txt and .json; with retention 1
  // the command succeeds and returns 2.
  auto out = call(registry, "prune_chapter_backups", Json{{"chapterDir", chapter.string()}, {"retention", 1}});
  ASSERT_TRUE(out->ok) << out->error;
  EXPECT_EQ(out->value, 2);
}

}  // namespace
}  // namespace mz
