// Settings of mz-service. Sources, later ones winning: built-in defaults, the JSON settings file
// (settings.json in the data folder, or --config), environment variables, command-line flags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mz::svc {

struct Settings {
  std::string host = "127.0.0.1";
  int port = 4415;
  std::filesystem::path dataDir;     // default ~/.local/share/mz-service
  std::filesystem::path uiDir;       // built interface for browser mode; empty = none
  std::filesystem::path updatesDir;  // served at /downloads/updates/; default dataDir/updates
  std::filesystem::path configFile;  // settings file actually read (may not exist)

  std::uint64_t maxBodyBytes = 20ull * 1024 * 1024;
  std::int64_t tokenTtlSeconds = 7200;
  std::int64_t refreshTokenTtlSeconds = 30ll * 24 * 3600;

  bool inviteRequired = false;
  std::vector<std::string> inviteCodes;
  int passwordMinLength = 8;

  // Local stand-in for the WeChat / QQ web sign-in, for development and tests only.
  bool webLoginTestProvider = false;

  std::string adminToken;  // empty: the admin endpoint is off
  std::vector<std::string> corsOrigins = {"mz://app", "http://127.0.0.1:4414",
                                          "http://localhost:4414"};
  std::size_t threads = 4;
  std::size_t maxConnections = 1024;  // open connections at a time; more wait to be accepted

  // Sign-in throttle: failed password sign-ins within the window, per phone and per address,
  // after which sign-in is refused (429) until the oldest of them leaves the window.
  int signInMaxFailures = 5;
  int signInMaxFailuresPerAddress = 30;
  std::int64_t signInWindowSeconds = 900;

  // AI: the built-in offline writer's seed and pace, the relay to an OpenAI-compatible service
  // (used when both its base URL and key are set; the key is never logged or sent to a client),
  // and the AI calls an author may make per minute.
  std::int64_t aiSeed = 0;
  std::int64_t aiPieceDelayMs = 25;
  std::string aiUpstreamUrl;
  std::string aiUpstreamKey;
  std::vector<std::string> aiUpstreamModels;
  int aiRateLimitPerMinute = 60;
  // The book breakdown's worker holds a chapter it analyses for this long and renews the hold
  // while it works; a chapter left by a stopped or killed instance is taken again once it ends.
  std::int64_t breakdownLeaseSeconds = 60;
  bool aiRelayOn() const { return !aiUpstreamUrl.empty() && !aiUpstreamKey.empty(); }
  // Pictures: an OpenAI-compatible images service (its base URL; the key falls back to the text
  // service's key). Unset: the built-in offline painter draws them.
  std::string aiImageUpstreamUrl;
  std::string aiImageUpstreamKey;
  std::vector<std::string> aiImageUpstreamModels;
  bool aiImageRelayOn() const { return !aiImageUpstreamUrl.empty(); }

  // The sensitive-word list the text check uses (lines "word<TAB>type label"); empty: the small
  // list built into the service.
  std::filesystem::path sensitiveWordsFile;
  // Sample ranking lists until real ones are imported (off: the lists stay empty until then).
  bool rankSampleData = true;

  nlohmann::json publicConfigOverrides = nlohmann::json::object();

  // Account: the local payment channel (a service page where a tester approves or declines an
  // order; off by default, and recharge is closed while it is off), the packages on sale, the
  // badges, and the points of a daily check-in by the day of the streak (the last value repeats).
  bool walletLocalChannel = false;
  nlohmann::json walletPackages;  // list of packages; null = the built-in ones
  nlohmann::json badges;          // list of badge definitions; null = the built-in ones
  std::vector<std::int64_t> checkInRewards = {5, 5, 10, 10, 15, 15, 20};

  // Empty: the SQLite file in the data folder. A `postgresql://…` address: that PostgreSQL
  // database, which several instances may share.
  std::string database;
  // Where uploaded files live; instances sharing one PostgreSQL must share this folder too.
  std::filesystem::path uploadsFolder;  // default dataDir/uploads

  std::filesystem::path databaseFile() const { return dataDir / "mz-service.db"; }
  bool usesPostgres() const { return !database.empty(); }
  // What Database opens: the PostgreSQL address, or the SQLite file.
  std::string databaseAddress() const { return database.empty() ? databaseFile().string() : database; }
  std::filesystem::path uploadsDir() const { return uploadsFolder.empty() ? dataDir / "uploads" : uploadsFolder; }
};

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::optional<std::string> host;
  std::optional<int> port;
  std::optional<std::string> data;
  std::optional<std::string> uiDir;
  std::optional<std::string> config;
  std::optional<std::string> database;
};

// Builds the settings; `exeDir` helps find ui/dist beside the repository. Throws SettingsError.
Settings loadSettings(const CommandLine& cli, const std::filesystem::path& exeDir = {});

// Applies one JSON settings object over `s` (exposed for tests). Throws SettingsError.
void applySettingsJson(Settings& s, const nlohmann::json& j);

}  // namespace mz::svc
