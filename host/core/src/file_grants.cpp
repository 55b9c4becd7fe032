/*
 * Keeps two kinds of permission for file commands. Export grants are short-lived and tied to a
 * window label and an exact path. Backup roots are a saved list of chosen folders, plus the
 * default backup folder. Roots pass through comparablePath before being stored or compared, so
 * different spellings of one folder match. One mutex guards both lists, and roots are read from
 * rootsFile_ at construction and rewritten after each addition.
 */
#include "mz/file_grants.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "fileio.hpp"
#include "mz/bridge.hpp"
#include "mz/commands.hpp"

namespace mz {

namespace fs = std::filesystem;

namespace {

// Enough for every export in flight at once; older grants fall away.
constexpr std::size_t kMaxExports = 16;
// Folders ever picked as backup roots, newest last.
constexpr std::size_t kMaxRoots = 32;

// True when `path` lies strictly below `root` (both comparable).
bool below(const fs::path& path, const fs::path& root) {
  // Compares whole components: for root /a/b, the path /a/b/c is below, while /a/b and /a/bc are
  // not.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

}  // namespace

// Empty or relative paths give nothing. weakly_canonical resolves the part that exists, and the
// path is used as given if that fails. A trailing separator is dropped, so /a/b/ matches /a/b,
// while a root like / stays as it is.
std::optional<fs::path> comparablePath(const fs::path& p) {
  if (p.empty() || !p.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) out = p;
  out = out.lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

FileGrants::FileGrants(fs::path rootsFile) : rootsFile_(std::move(rootsFile)) { load(); }

void FileGrants::grantExport(const std::string& label, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Duplicates are not merged; each grant is its own entry, and exportWritten removes one at a
  // time.
  exports_.push_back(ExportGrant{label, path});
  while (exports_.size() > kMaxExports) exports_.pop_front();
}

bool FileGrants::exportGranted(const std::string& label, const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Relative paths are never granted, and the match is on the exact text, not on comparablePath.
  if (!fs::path(path).is_absolute()) return false;
  return std::any_of(exports_.begin(), exports_.end(),
                     [&](const ExportGrant& g) { return g.label == label && g.path == path; });
}

void FileGrants::exportWritten(const std::string& label, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(exports_.begin(), exports_.end(),
                         [&](const ExportGrant& g) { return g.label == label && g.path == path; });
  if (it != exports_.end()) exports_.erase(it);
}

void FileGrants::addBackupRoot(const fs::path& folder) {
  auto c = comparablePath(folder);
  if (!c) return;
  std::lock_guard lock(mutex_);
  // A folder chosen again moves to the end as the newest, making it the last to go once more than
  // 32 are kept.
  roots_.erase(std::remove(roots_.begin(), roots_.end(), *c), roots_.end());
  roots_.push_back(*c);
  if (roots_.size() > kMaxRoots) roots_.erase(roots_.begin(), roots_.begin() + (roots_.size() - kMaxRoots));
  // Saved while the lock is held, so writes to rootsFile_ follow the order of additions.
  save();
}

// Expects mutex_ to be held. Each stored root is normalized again on every call, and the default
// folder is appended last, so it counts as a root even if it was never chosen.
std::vector<fs::path> FileGrants::rootsLocked() const {
  std::vector<fs::path> out;
  for (const auto& r : roots_) {
    if (auto c = comparablePath(r)) out.push_back(*c);
  }
  PathResult def = defaultBackupDir();
  if (def.ok) {
    if (auto c = comparablePath(def.path)) out.push_back(*c);
  }
  return out;
}

std::vector<fs::path> FileGrants::backupRoots() const {
  std::lock_guard lock(mutex_);
  return rootsLocked();
}

// Only an exact match after normalizing counts; a subfolder of a root does not.
bool FileGrants::isBackupRoot(const fs::path& folder) const {
  auto c = comparablePath(folder);
  if (!c) return false;
  std::lock_guard lock(mutex_);
  const auto roots = rootsLocked();
  return std::find(roots.begin(), roots.end(), *c) != roots.end();
}

bool FileGrants::insideBackupRoot(const fs::path& path) const {
  auto c = comparablePath(path);
  if (!c) return false;
  std::lock_guard lock(mutex_);
  for (const auto& root : rootsLocked()) {
    if (below(*c, root)) return true;
  }
  return false;
}

// Runs from the constructor without the lock. A missing or unreadable file, invalid JSON or a
// non-array leaves the list empty, and items that are not strings or not absolute paths are
// skipped.
void FileGrants::load() {
  if (rootsFile_.empty()) return;
  std::ifstream in(rootsFile_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const Json j = Json::parse(text.str(), nullptr, false);
  if (!j.is_array()) return;
  for (const Json& v : j) {
    if (!v.is_string()) continue;
    if (auto c = comparablePath(fs::path(v.get<std::string>()))) roots_.push_back(*c);
  }
}

void FileGrants::save() const {
  if (rootsFile_.empty()) return;
  Json j = Json::array();
  // Stored as native path strings, the same form load reads back.
  for (const auto& r : roots_) j.push_back(r.native());
  std::error_code ec;
  fs::create_directories(rootsFile_.parent_path(), ec);
  // A lost write only means the author picks the folder again; it never widens what is allowed.
  (void)fileio::writeAtomically(rootsFile_, j.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace mz
