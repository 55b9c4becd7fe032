// The program's own commands, the SQL facility, and the helpers that decode a command's argument
// object into typed values with the bridge's "invalid args" error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mz/bridge.hpp"
#include "mz/file_grants.hpp"
#include "mz/platform.hpp"

namespace mz {

// ---- argument decoding ---------------------------------------------------------------------

// Thrown by ArgReader; its what() is the full bridge text
// "invalid args `NAME` for command `CMD`: REASON".
class InvalidArgs : public std::runtime_error {
 public:
  InvalidArgs(std::string_view command, std::string_view arg, std::string_view reason);
};

std::string invalidArgsMessage(std::string_view command, std::string_view arg, std::string_view reason);

// Describes a JSON value for error reasons: "a string", "integer `5`", "null", ...
std::string describeJson(const Json& value);

// Reads the fields of one command's argument object without copying it. A missing or null argument object counts as
// empty. Required readers throw InvalidArgs when the field is missing or has the wrong type;
// optional readers answer nullopt for a missing or null field and throw on a wrong type.
class ArgReader {
 public:
  // Throws InvalidArgs (argument name "args") when `args` is neither an object nor null.
  ArgReader(const Json& args, std::string command);

  std::string string(std::string_view name) const;
  std::optional<std::string> optString(std::string_view name) const;
  std::int64_t int64(std::string_view name) const;
  std::uint64_t uint64(std::string_view name) const;  // non-negative integer
  std::optional<std::int64_t> optInt64(std::string_view name) const;
  std::optional<double> optNumber(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<bool> optBoolean(std::string_view name) const;
  // Any JSON value, null included; only a missing field fails.
  const Json& any(std::string_view name) const;
  const Json* optAny(std::string_view name) const;  // nullptr when missing
  // An object field read as a nested argument object; errors name the outer argument and the
  // inner field ("invalid args `payload` for command `X`: missing field `chapterTitle`").
  ArgReader object(std::string_view name) const;
  // An array of integers 0..255.
  std::vector<std::uint8_t> bytes(std::string_view name) const;
  std::optional<std::vector<Json>> optArray(std::string_view name) const;
  // The same array read in place (a chapter's text may be megabytes); nullptr when missing or null.
  const Json* optArrayRef(std::string_view name) const;

  const std::string& command() const { return command_; }
  const Json& raw() const { return *args_; }

 private:
  ArgReader(const Json& args, std::string command, std::string outer);
  [[noreturn]] void fail(std::string_view name, std::string_view reason) const;
  const Json* find(std::string_view name) const;

  const Json* args_;  // borrowed: a reader lives within one call
  std::string command_;
  std::string outer_;  // set for nested readers: errors name this argument
};

// Wraps a synchronous command body: decoding errors and exceptions become failures, so a handler
// never throws across the bridge.
using SyncBody = std::function<Outcome(const ArgReader& args, const CallContext& ctx)>;
Handler syncHandler(std::string command, SyncBody body);

// ---- the program's own commands ------------------------------------------------------------

// The default backup folder: USERPROFILE, else HOME, joined with "Documents" and "墨栈码字备份".
// Fails with "无法获取用户主目录" when neither variable is set (or both are empty).
struct PathResult {
  bool ok = false;
  std::filesystem::path path;
  std::string error;
};
PathResult defaultBackupDir();

struct ChapterBackup {
  std::string backupDir;  // blank: the default folder
  std::string bookId;
  std::string bookTitle;
  std::string volumeId = "0";
  std::string volumeTitle = "默认分卷";
  std::int64_t chapterId = 0;
  std::string chapterTitle;
  std::string textContent;
  Json contentJson;
  std::int64_t localVersion = 0;
  std::int64_t remoteVersion = 0;
  std::int64_t updatedAt = 0;
  std::int64_t backupAt = 0;
  std::string fileStem;
};

// Decodes a backup payload (throws InvalidArgs naming `argName`).
ChapterBackup decodeChapterBackup(const ArgReader& payload);

// The JSON file's exact text: ten keys sorted, two-space indent, no final line break.
std::string chapterBackupJson(const ChapterBackup& b);

struct BackupPaths {
  std::filesystem::path dirPath, txtPath, jsonPath;
};
struct BackupResult {
  bool ok = false;
  BackupPaths paths;
  std::string error;
};
BackupResult writeChapterBackup(const ChapterBackup& b);

// Number of files deleted, or an error text when the folder cannot be listed.
struct PruneResult {
  bool ok = false;
  std::uint64_t deleted = 0;
  std::string error;
};
PruneResult pruneChapterBackups(const std::filesystem::path& chapterDir, std::uint64_t retention);

// Writes the whole file or fails with the system's error text; never leaves a half-written file
// in place of an existing one.
std::optional<std::string> writeExportFile(const std::filesystem::path& filePath, const std::vector<std::uint8_t>& bytes);

// The in-app browser window's title: trimmed, first 60 characters, trimmed again, else "网页查看".
std::string inAppBrowserTitle(std::string_view title);

// A path as a string for the interface; invalid sequences become U+FFFD.
std::string pathToUtf8(const std::filesystem::path& p);

// Shows `address` in the in-app browser: the link check, then the window of that address is
// focused, or made with `title` (see inAppBrowserTitle). Answers null or the error text.
void openInAppBrowser(Platform& platform, const std::string& address, const std::string& title, Reply reply);

// Registers get_default_backup_dir, open_backup_dir, write_chapter_backup, prune_chapter_backups,
// write_export_file, open_external_url, open_in_app_browser, toggle_devtools, restart_app,
// credential_store, credential_read and credential_remove. The file commands touch only what
// `grants` allows: an export path the calling window's save dialog returned, backups inside a
// backup root.
void registerProgramCommands(CommandRegistry& registry, Platform& platform, FileGrants& grants);

// "file://" and the absolute path, every byte but unreserved ones and '/' percent-encoded.
std::string fileUrl(const std::filesystem::path& absolute);

// Refusals of the file commands.
inline constexpr const char* kExportNotChosen = "只能写入保存对话框中选定的文件";
inline constexpr const char* kBackupRootNotChosen = "只能备份到设置中选择的备份目录，请在设置中重新选择备份目录";
inline constexpr const char* kPruneOutsideBackups = "只能清理备份目录中的备份";
inline constexpr const char* kBackupDirNotAbsolute = "备份目录必须是完整的路径";
inline constexpr const char* kBackupDirMissing = "备份目录不存在";

// ---- the SQL facility ----------------------------------------------------------------------

// The per-user data folder named after the identifier, where the web views keep their storage:
// $XDG_DATA_HOME/com.mozhan.writing, else ~/.local/share/com.mozhan.writing.
PathResult dataDir();

// The per-user configuration folder named after the identifier:
// $XDG_CONFIG_HOME/com.mozhan.writing, else ~/.config/com.mozhan.writing.
PathResult configDir();

// Registers plugin:sql|load, select, execute and close. Databases live in `folder`, or in
// configDir() (resolved at each load) when `folder` is empty.
void registerSqlFacility(CommandRegistry& registry);
void registerSqlFacility(CommandRegistry& registry, std::filesystem::path folder);

}  // namespace mz
