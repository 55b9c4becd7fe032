// The files the program's own commands may touch: only what the author chose through the host.
// An export goes to a path the host's save dialog returned to that window; backups are written
// and pruned only inside a backup root, which is the default backup folder or a folder the author
// picked in the host's folder dialog (kept across starts in a small file of the host's own).
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mz {

class FileGrants {
 public:
  // `rootsFile` keeps the chosen backup roots; empty: kept in memory only.
  explicit FileGrants(std::filesystem::path rootsFile = {});

  // The save dialog of window `label` returned `path`.
  void grantExport(const std::string& label, const std::string& path);
  // True when `path` is what a save dialog of `label` returned and has not been written yet.
  bool exportGranted(const std::string& label, const std::string& path) const;
  // The export to `path` was written: the grant is used up.
  void exportWritten(const std::string& label, const std::string& path);

  // The folder dialog returned `folder`: it may become the backup root in settings.
  void addBackupRoot(const std::filesystem::path& folder);
  // `folder` is the default backup folder or a chosen root (compared after resolving links, "."
  // and ".." and a trailing separator).
  bool isBackupRoot(const std::filesystem::path& folder) const;
  // `path` lies strictly below a backup root.
  bool insideBackupRoot(const std::filesystem::path& path) const;

  std::vector<std::filesystem::path> backupRoots() const;

 private:
  struct ExportGrant {
    std::string label;
    std::string path;
  };
  std::vector<std::filesystem::path> rootsLocked() const;  // chosen roots and the default folder
  void load();
  void save() const;

  std::filesystem::path rootsFile_;
  mutable std::mutex mutex_;
  std::deque<ExportGrant> exports_;
  std::vector<std::filesystem::path> roots_;  // as chosen, in order
};

// A folder compared the way FileGrants compares: absolute, links resolved where they exist,
// lexically normal, no trailing separator. nullopt for a relative or empty path.
std::optional<std::filesystem::path> comparablePath(const std::filesystem::path& p);

}  // namespace mz
