/*
 * Registers the host commands that pages call: finding and opening the backup folder, writing and
 * pruning chapter backups, writing export files, opening links outside the program or in an in-app
 * window, and keeping sign-in secrets. Most handlers are wrapped by syncHandler and answer with an
 * Outcome at once. The in-app browser, restart and credential handlers take a Reply and may answer
 * later. FileGrants gates every write and prune: a backup write needs a chosen root or the default
 * folder, a prune needs a folder below a root, and an export needs a path granted to the calling
 * window's label.
 */
#include "mz/commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include "fileio.hpp"
#include "mz/names.hpp"
#include "mz/siphash.hpp"
#include "mz/url.hpp"
#include "utf8.hpp"

namespace mz {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoHome = "无法获取用户主目录";
constexpr const char* kInvalidLink = "链接地址无效";
constexpr const char* kBackupFolderName = "墨栈码字备份";

// A string holding only whitespace, as utf8::trim sees it, counts as empty; a blank backup folder
// means the default one.
bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// A variable that is set but empty is treated like an unset one, so an empty USERPROFILE falls
// through to HOME.
std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Folds only A–Z, so 'TXT' becomes 'txt'; every other byte, UTF-8 ones included, passes through
// unchanged.
std::string lowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// Returns a non-blank folder as given; otherwise the default folder, writing into error when no
// home is found. Callers must check error, because the returned path is then empty.
fs::path backupRoot(const std::string& backupDir, std::string& error) {
  if (!blank(backupDir)) return fs::path(backupDir);
  PathResult def = defaultBackupDir();
  if (!def.ok) error = def.error;
  return def.path;
}

}  // namespace

// Replies carry paths as text, so the native string is passed through utf8::sanitize.
std::string pathToUtf8(const fs::path& p) { return utf8::sanitize(p.native()); }

std::string fileUrl(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low, in upper-case hex: byte 0xE5 gives %E5.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

PathResult defaultBackupDir() {
  // USERPROFILE first: the same variable the Windows build reads, honoured here too so both
  // builds agree when it is set.
  auto home = envValue("USERPROFILE");
  if (!home) home = envValue("HOME");
  // With neither variable set there is no folder to offer, and the fixed error text goes back to
  // the page.
  if (!home) return PathResult{false, {}, kNoHome};
  // The default is <home>/Documents/<backup folder name>; nothing is created here.
  return PathResult{true, fs::path(*home) / "Documents" / kBackupFolderName, {}};
}

// backupDir defaults to empty, meaning the default root, and the volume id and title have
// defaults. Every other field is read with the non-optional accessors.
ChapterBackup decodeChapterBackup(const ArgReader& p) {
  ChapterBackup b;
  b.backupDir = p.optString("backupDir").value_or("");
  b.bookId = p.string("bookId");
  b.bookTitle = p.string("bookTitle");
  b.volumeId = p.optString("volumeId").value_or("0");
  b.volumeTitle = p.optString("volumeTitle").value_or("默认分卷");
  b.chapterId = p.int64("chapterId");
  b.chapterTitle = p.string("chapterTitle");
  b.textContent = p.string("textContent");
  // Kept as arbitrary JSON and written back unchanged into the .json file.
  b.contentJson = p.any("contentJson");
  b.localVersion = p.int64("localVersion");
  b.remoteVersion = p.int64("remoteVersion");
  b.updatedAt = p.int64("updatedAt");
  b.backupAt = p.int64("backupAt");
  b.fileStem = p.string("fileStem");
  return b;
}

std::string chapterBackupJson(const ChapterBackup& b) {
  // nlohmann's object keeps its keys sorted by byte value, nested objects included.
  Json j = Json::object();
  // Fields are set in sorted key order. The chapter title goes under 'title', while backupDir,
  // bookTitle, volumeTitle and fileStem are left out of the file.
  j["backupAt"] = b.backupAt;
  j["bookId"] = b.bookId;
  j["chapterId"] = b.chapterId;
  j["contentJson"] = b.contentJson;
  j["localVersion"] = b.localVersion;
  j["remoteVersion"] = b.remoteVersion;
  j["textContent"] = b.textContent;
  j["title"] = b.chapterTitle;
  j["updatedAt"] = b.updatedAt;
  j["volumeId"] = b.volumeId;
  // Invalid UTF-8 inside strings is replaced instead of throwing, so bad text cannot abort the
  // backup.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Writes one backup as <root>/<book>/<volume>/<chapter>/<stem>.txt and .json and stops at the
// first failure with its message. A failure on the JSON leaves the .txt in place without it.
BackupResult writeChapterBackup(const ChapterBackup& b) {
  BackupResult r;
  const fs::path root = backupRoot(b.backupDir, r.error);
  if (!r.error.empty()) return r;

  // Each level joins the title and the id, so two chapters with the same title still get separate
  // folders. cleanName gets a fallback name for each level.
  const fs::path dir = root / cleanName(b.bookTitle + "_" + b.bookId, "未命名作品") /
                       cleanName(b.volumeTitle + "_" + b.volumeId, "默认分卷") /
                       cleanName(b.chapterTitle + "_" + std::to_string(b.chapterId), "未命名章节");
  std::error_code ec;
  // Creates every missing level; a folder that already exists is not an error.
  fs::create_directories(dir, ec);
  if (ec) {
    r.error = ec.message();
    return r;
  }
  const std::string stem = cleanName(b.fileStem, "backup");
  const fs::path txt = dir / (stem + ".txt");
  const fs::path json = dir / (stem + ".json");
  // Text first, then JSON; fileio::writeAtomically replaces each file in one step and returns a
  // message on failure.
  if (auto err = fileio::writeAtomically(txt, b.textContent)) {
    r.error = *err;
    return r;
  }
  if (auto err = fileio::writeAtomically(json, chapterBackupJson(b))) {
    r.error = *err;
    return r;
  }
  r.ok = true;
  r.paths = BackupPaths{dir, txt, json};
  return r;
}

// Keeps the newest `retention` backups in a chapter folder and deletes the rest. One backup is all
// the .txt and .json regular files that share a stem. Stems are ordered by byte value, largest
// first, so newer backups must have stems that sort later. For example, stems 3, 2 and 1 with
// retention 2 delete the files of stem 1.
PruneResult pruneChapterBackups(const fs::path& chapterDir, std::uint64_t retention) {
  // A retention of zero means keep everything, not delete everything.
  if (retention == 0) return PruneResult{true, 0, {}};
  std::error_code ec;
  const fs::file_status folder = fs::status(chapterDir, ec);
  // A folder that is missing or cannot be stat'ed has nothing to prune; the call succeeds with
  // zero deleted.
  if (ec || !fs::exists(folder)) return PruneResult{true, 0, {}};

  fs::directory_iterator it(chapterDir, ec);
  if (ec) return PruneResult{false, 0, ec.message()};

  // stem → files of that backup; std::greater gives the newest (largest) stems first.
  std::map<std::string, std::vector<fs::path>, std::greater<>> groups;
  // increment(ec) reports errors through ec instead of throwing. The check at the top of the loop
  // and the one after it catch a failure on any step.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return PruneResult{false, 0, ec.message()};
    const fs::directory_entry& entry = *it;
    // Links are not followed: pruning removes backups, never what a link points at.
    std::error_code typeEc;
    const fs::file_status st = entry.symlink_status(typeEc);
    // Entries whose type cannot be read are skipped, as are folders, links and every other
    // non-regular file.
    if (typeEc || st.type() != fs::file_type::regular) continue;
    const fs::path name = entry.path().filename();
    const std::string ext = name.extension().native();
    // For 'a.b.txt' the stem is 'a.b' and the extension is '.txt'. A name like '.txt' has stem
    // '.txt' and no extension, so it is skipped.
    const std::string stem = name.stem().native();
    // Names that are not text cannot be backups of ours.
    if (ext.empty() || stem.empty() || !utf8::valid(name.native())) continue;
    // Drops the leading dot and folds case, so .TXT and .Json both count.
    const std::string lower = lowerAscii(ext.substr(1));
    if (lower != "txt" && lower != "json") continue;
    groups[stem].push_back(entry.path());
  }
  if (ec) return PruneResult{false, 0, ec.message()};

  std::uint64_t deleted = 0;
  std::uint64_t index = 0;
  for (const auto& [stem, files] : groups) {
    // The first `retention` groups in map order are kept, and every later group loses all its
    // files.
    if (index++ < retention) continue;
    for (const auto& f : files) {
      std::error_code rmEc;
      // Only files actually removed are counted. A failed removal is passed over, and the call
      // still reports success.
      if (fs::remove(f, rmEc) && !rmEc) ++deleted;
    }
  }
  return PruneResult{true, deleted, {}};
}

// The parent folder must already exist; a relative path with no parent is checked against the
// current directory. An empty path and a missing parent both answer with the system's 'no such
// file' message.
std::optional<std::string> writeExportFile(const fs::path& filePath, const std::vector<std::uint8_t>& bytes) {
  if (filePath.empty()) return std::generic_category().message(ENOENT);
  std::error_code ec;
  const fs::path parent = filePath.has_parent_path() ? filePath.parent_path() : fs::path(".");
  if (!fs::is_directory(parent, ec)) return std::generic_category().message(ENOENT);
  // Returns nullopt on success, or the atomic writer's message.
  return fileio::writeAtomically(
      filePath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Trims the title, repairs invalid UTF-8, takes a 60-unit prefix as utf8::prefix counts it, then
// trims again, so a cut never leaves trailing spaces. A title that ends up empty gets a fixed
// fallback.
std::string inAppBrowserTitle(std::string_view title) {
  std::string_view t = utf8::trim(title);
  const std::string cut = utf8::sanitize(t);
  std::string_view result = utf8::trim(utf8::prefix(cut, 60));
  if (result.empty()) return "网页查看";
  return std::string(result);
}

// The window label comes from the address after parseUrl and href, so one page reuses its window,
// and focusing it succeeds at once. A false result with an error is a failure. A false result with
// no error means no such window, so a new one is created, and it answers through reply.
void openInAppBrowser(Platform& platform, const std::string& address, const std::string& title, Reply reply) {
  const LinkCheck link = checkLink(address);
  if (!link.ok) return reply(Outcome::failure(link.error));
  auto parsed = parseUrl(link.url);
  if (!parsed) return reply(Outcome::failure(kInvalidLink));
  const std::string url = parsed->href();
  const std::string label = inAppBrowserLabel(url);
  std::string error;
  if (platform.focusWindow(label, error)) return reply(Outcome::success(nullptr));
  if (!error.empty()) return reply(Outcome::failure(error));
  platform.createBrowserWindow(label, url, inAppBrowserTitle(title), std::move(reply));
}

void registerProgramCommands(CommandRegistry& registry, Platform& platform, FileGrants& grants) {
  registry.addCommand("get_default_backup_dir",
                      syncHandler("get_default_backup_dir", [](const ArgReader&, const CallContext&) {
                        PathResult def = defaultBackupDir();
                        if (!def.ok) return Outcome::failure(def.error);
                        return Outcome::success(pathToUtf8(def.path));
                      }));

  registry.addCommand("open_backup_dir", syncHandler("open_backup_dir", [&platform](const ArgReader& a,
                                                                                     const CallContext&) {
                        const std::string path = a.string("path");
                        fs::path dir;
                        std::error_code ec;
                        if (blank(path)) {
                          // The default folder is the host's own: made when it is first opened.
                          PathResult def = defaultBackupDir();
                          if (!def.ok) return Outcome::failure(def.error);
                          dir = def.path;
                          fs::create_directories(dir, ec);
                          if (ec) return Outcome::failure(ec.message());
                        } else {
                          // Anything else must already be a folder: the opener gets a file://
                          // address, never a web address or a word it might read another way.
                          dir = fs::path(path);
                          // Relative paths are refused before the disk is touched. Because
                          // is_directory takes ec, an error reading the path reports the folder as
                          // missing.
                          if (!dir.is_absolute()) return Outcome::failure(kBackupDirNotAbsolute);
                          if (!fs::is_directory(dir, ec)) return Outcome::failure(kBackupDirMissing);
                        }
                        if (auto err = platform.launchOpener(fileUrl(dir))) return Outcome::failure(*err);
                        return Outcome::success(nullptr);
                      }));

  registry.addCommand("write_chapter_backup",
                      syncHandler("write_chapter_backup", [&grants](const ArgReader& a, const CallContext&) {
                        const ChapterBackup b = decodeChapterBackup(a.object("payload"));
                        // Blank means the default folder, which is always a backup root.
                        if (!blank(b.backupDir) && !grants.isBackupRoot(fs::path(b.backupDir))) {
                          return Outcome::failure(kBackupRootNotChosen);
                        }
                        BackupResult r = writeChapterBackup(b);
                        if (!r.ok) return Outcome::failure(r.error);
                        // Replies with the folder and both file paths as UTF-8 text.
                        return Outcome::success(Json{{"dirPath", pathToUtf8(r.paths.dirPath)},
                                                     {"txtPath", pathToUtf8(r.paths.txtPath)},
                                                     {"jsonPath", pathToUtf8(r.paths.jsonPath)}});
                      }));

  registry.addCommand("prune_chapter_backups",
                      syncHandler("prune_chapter_backups", [&grants](const ArgReader& a, const CallContext&) {
                        const std::string dir = a.string("chapterDir");
                        const std::uint64_t retention = a.uint64("retention");
                        // The folder must lie strictly below a backup root; a root itself is
                        // refused.
                        if (!grants.insideBackupRoot(fs::path(dir))) return Outcome::failure(kPruneOutsideBackups);
                        PruneResult r = pruneChapterBackups(fs::path(dir), retention);
                        if (!r.ok) return Outcome::failure(r.error);
                        return Outcome::success(r.deleted);
                      }));

  registry.addCommand("write_export_file",
                      syncHandler("write_export_file", [&grants](const ArgReader& a, const CallContext& ctx) {
                        const std::string filePath = a.string("filePath");
                        const std::vector<std::uint8_t> bytes = a.bytes("bytes");
                        // The grant is matched on the calling window's label and the exact path
                        // text. It is used up only after a successful write, so a failed write can
                        // be tried again under the same grant.
                        if (!grants.exportGranted(ctx.label, filePath)) return Outcome::failure(kExportNotChosen);
                        if (auto err = writeExportFile(fs::path(filePath), bytes)) return Outcome::failure(*err);
                        grants.exportWritten(ctx.label, filePath);
                        return Outcome::success(nullptr);
                      }));

  registry.addCommand("open_external_url", syncHandler("open_external_url", [&platform](const ArgReader& a,
                                                                                         const CallContext&) {
                        const LinkCheck link = checkLink(a.string("url"));
                        if (!link.ok) return Outcome::failure(link.error);
                        // The opener gets the url that checkLink returns, not the raw argument.
                        if (auto err = platform.launchOpener(link.url)) return Outcome::failure(*err);
                        return Outcome::success(nullptr);
                      }));

  // Not wrapped in syncHandler because the answer may come later from the new window, so argument
  // errors are caught here and become a failure reply.
  registry.addCommand("open_in_app_browser", [&platform](const Json& args, const CallContext&, Reply reply) {
    std::string url;
    std::string title;
    try {
      ArgReader a(args, "open_in_app_browser");
      url = a.string("url");
      title = a.optString("title").value_or("");
    } catch (const std::exception& e) {
      return reply(Outcome::failure(e.what()));
    }
    openInAppBrowser(platform, url, title, std::move(reply));
  });

  registry.addCommand("toggle_devtools", syncHandler("toggle_devtools", [](const ArgReader&, const CallContext&) {
                        return Outcome::success(nullptr);
                      }));

  // Answers nothing: the process ends and starts again.
  registry.addCommand("restart_app", [&platform](const Json&, const CallContext&, Reply reply) {
    platform.restart();
    reply(Outcome::success());
  });

  // The remembered sign-in's password lives in the desktop's protected store, never in storage
  // that pages can read.
  auto entryOf = [](const ArgReader& a) {
    std::string entry = a.string("entry");
    if (entry.empty()) throw InvalidArgs(a.command(), "entry", "must not be empty");
    if (entry.size() > 256) throw InvalidArgs(a.command(), "entry", "longer than 256 bytes");
    if (!utf8::valid(entry)) throw InvalidArgs(a.command(), "entry", "not valid UTF-8");
    return entry;
  };
  // Arguments are checked at once; the store answers when it is ready.
  auto credential = [&registry, entryOf](const std::string& name, bool answersNull,
                                         std::function<void(const ArgReader&, const std::string&, Reply)> run) {
    // name, answersNull, run and entryOf are copied into the handler, which outlives this
    // function's locals.
    registry.addCommand(name, [name, answersNull, run, entryOf](const Json& args, const CallContext&, Reply reply) {
      std::string entry;
      // Held in an optional so it can be built inside the try and still used after it.
      std::optional<ArgReader> a;
      try {
        a.emplace(args, name);
        entry = entryOf(*a);
      } catch (const std::exception& e) {
        return reply(Outcome::failure(e.what()));
      }
      // For store and remove, a successful value is replaced with null before it reaches the page;
      // failures pass through unchanged.
      Reply answer = answersNull ? Reply([reply](Outcome o) {
        if (o.ok) o.value = nullptr;
        reply(std::move(o));
      })
                                 : reply;
      try {
        run(*a, entry, std::move(answer));
      } catch (const std::exception& e) {
        // A throw from run, such as a missing secret argument, answers through the original reply,
        // which is still valid because answer holds only a copy of it.
        reply(Outcome::failure(e.what()));
      }
    });
  };
  credential("credential_store", true, [&platform](const ArgReader& a, const std::string& entry, Reply reply) {
    const std::string secret = a.string("secret");
    platform.storeSecret(entry, secret, std::move(reply));
  });
  credential("credential_read", false, [&platform](const ArgReader&, const std::string& entry, Reply reply) {
    platform.readSecret(entry, std::move(reply));
  });
  credential("credential_remove", true, [&platform](const ArgReader&, const std::string& entry, Reply reply) {
    platform.removeSecret(entry, std::move(reply));
  });
}

}  // namespace mz
