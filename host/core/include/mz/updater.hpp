// The updater: the manifest at the update endpoint, the choice of this platform's package, its
// download with progress, the minisign check, and the atomic replacement of the program file.
// Network and disk work runs on worker threads; answers and progress go back through `Post`, which
// the platform layer points at its event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mz/bridge.hpp"
#include "mz/events.hpp"

namespace mz::updater {

// This build's key in a manifest's `platforms`: "linux-" and the processor ("linux-x86_64",
// "linux-aarch64").
std::string platformTarget();

// A newer version the manifest offers for this platform.
struct Candidate {
  std::string currentVersion;
  std::string version;
  std::string date;  // pub_date, when the manifest gives a string
  std::string body;  // notes
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  Json raw;               // the whole manifest
};

struct ManifestResult {
  bool ok = false;
  std::optional<Candidate> update;  // none: the running version is current
  std::string error;
};

// Reads a manifest. A newer `version` needs `url` and `signature`, either at the top level or in
// the `platforms` entry of `target`; an older or equal one answers no update whatever else is there.
ManifestResult evaluateManifest(std::string_view body, std::string_view currentVersion, std::string_view target);

inline constexpr const char* kUrlMissing = "the `url` field was not set on the updater response";
inline constexpr const char* kSignatureMissing = "the `signature` field was not set on the updater response";
inline constexpr const char* kInsecureTransport = "更新地址不安全：只允许 https，或本机地址上的 http";
inline constexpr const char* kNoPublicKey = "程序没有有效的更新公钥，不能安装更新";
inline constexpr const char* kSignatureRefused = "更新包签名校验失败，未安装更新";

// Null when the address may carry updates: https, or http to a loopback address (127.0.0.0/8,
// localhost, [::1]). Otherwise the refusal text.
std::optional<std::string> transportError(std::string_view url);

// GET of a small text (the manifest), at most `limit` bytes.
struct FetchResult {
  bool ok = false;
  std::string body;
  std::string error;
};
FetchResult fetchText(const std::string& url, std::size_t limit = 1 << 20);

// Download progress, called on the downloading thread.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> contentLength)> started;
  std::function<void(std::uint64_t chunkLength)> progress;
};

// The staging file of `program`'s updates made by process `pid`: beside the program, so that the
// final rename stays on one file system.
std::filesystem::path stagingPath(const std::filesystem::path& program, long pid);
// Removes staging files that processes no longer running left behind (a download that was killed).
void removeStaleStaging(const std::filesystem::path& program);

struct StageResult {
  bool ok = false;
  std::filesystem::path staged;
  std::string error;
};
// Downloads `url` into the staging file, flushes it to disk and verifies it against `signature`
// with `pubkey` (the setting's text). The program file is not touched; on any failure the staging
// file is removed.
StageResult downloadVerified(const std::string& url, const std::string& signature, const std::string& pubkey,
                             const std::filesystem::path& program, const DownloadEvents& events);
// Verifies an already downloaded file (the same check downloadVerified makes).
std::optional<std::string> verifyPackage(const std::filesystem::path& file, const std::string& signature,
                                         const std::string& pubkey);
// Gives the staged file the program's permissions and renames it over the program atomically,
// then flushes the folder. On failure the program is as it was.
std::optional<std::string> installStaged(const std::filesystem::path& staged, const std::filesystem::path& program);

// Why this program cannot replace itself, if it cannot: a build for a system package, or a folder
// it may not write to. The text names `version`.
std::optional<std::string> installBlocker(const std::filesystem::path& program, bool systemPackage,
                                          std::string_view version);

struct Settings {
  std::string currentVersion;
  std::string target = platformTarget();
  std::string endpoint;
  std::string pubkey;
  std::filesystem::path program;  // the program file, recorded at start
  bool systemPackage = false;     // built for a distribution's package: its package manager updates it
};

// Runs a task on the thread that owns the bridge (the event loop).
using Post = std::function<void(std::function<void()>)>;

// plugin:updater|check, download, install, download_and_install. One update job per process: a
// request while one runs joins it and hears its progress from then on.
class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(Settings settings, Post post, EventRouter::Deliver deliver);
  static void registerFacility(const std::shared_ptr<Updater>& updater, CommandRegistry& registry);

  const Settings& settings() const { return settings_; }

  void check(const CallContext& ctx, Reply reply);
  // `mode`: download and install, download only, install only (a package download staged).
  enum class Mode { DownloadAndInstall, Download, Install };
  void run(Mode mode, std::uint64_t rid, std::optional<std::int64_t> channel, const CallContext& ctx, Reply reply);

 private:
  struct Subscriber {
    std::string window;
    std::optional<std::int64_t> channel;
    Reply reply;
    Mode mode;
  };
  struct Job {
    std::string version;
    std::optional<std::uint64_t> contentLength;
    bool started = false;
    std::uint64_t downloaded = 0;
    bool finished = false;  // the download is complete
    std::vector<Subscriber> subscribers;
  };

  void send(const Subscriber& s, const Json& message);
  void broadcast(const Json& message);  // to the subscribers of the running job (event loop)
  void finishJob(bool ok, const std::string& error, const std::filesystem::path& staged, Mode mode);
  void startJob(const Candidate& candidate, Mode mode);

  Settings settings_;
  Post post_;
  EventRouter::Deliver deliver_;

  std::mutex mutex_;
  std::uint64_t nextRid_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Candidate>> resources_;  // rid → (window, candidate)
  std::unique_ptr<Job> job_;       // the running job, touched on the event loop only
  std::string installedVersion_;   // installed by this process
  std::string stagedVersion_;      // downloaded and verified, not yet installed
  std::filesystem::path staged_;
};

}  // namespace mz::updater
