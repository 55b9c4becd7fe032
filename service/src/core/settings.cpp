/*
 * Builds the service's Settings by laying sources over the struct's defaults in a fixed order. The
 * data folder is chosen first, then the JSON settings file is read and applied through
 * applySettingsJson, then environment variables, then the host, port and UI folder from the
 * command line. After that, empty folders get their fallbacks and the database address from the
 * command line is checked. The helpers in the anonymous namespace parse environment text, find
 * default folders and check the wallet package and badge lists. Any bad value throws SettingsError
 * with a message naming the key or variable, and loading stops at the first one.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mz::svc {

namespace {

// An empty variable counts as unset, so setting a variable to nothing keeps the value from the
// file or the default.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool parseBool(const std::string& v, const char* what) {
  // Only these exact lowercase words are accepted, so "TRUE" or "Yes" throws instead of quietly
  // being false.
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  throw SettingsError(std::string(what) + ": expected true or false, got \"" + v + "\"");
}

std::int64_t parseInt(const std::string& v, const char* what, std::int64_t lo, std::int64_t hi) {
  try {
    std::size_t pos = 0;
    // std::stoll skips leading white space and throws on text with no digits or on a value outside
    // long long. Both of those land in the catch below.
    long long n = std::stoll(v, &pos);
    // The pos check refuses trailing text such as "80x". Out-of-range values go through the same
    // catch, so "70000" for the port reports "expected a number from 0 to 65535".
    if (pos != v.size() || n < lo || n > hi) throw std::out_of_range(v);
    return n;
  } catch (const std::exception&) {
    throw SettingsError(std::string(what) + ": expected a number from " + std::to_string(lo) +
                        " to " + std::to_string(hi) + ", got \"" + v + "\"");
  }
}

// Splits comma-separated text and trims spaces and tabs from each item. Items that are blank are
// dropped, so "a, ,b," gives {"a", "b"}.
std::vector<std::string> splitList(const std::string& v) {
  std::vector<std::string> out;
  std::stringstream ss(v);
  std::string item;
  while (std::getline(ss, item, ',')) {
    auto b = item.find_first_not_of(" \t");
    auto e = item.find_last_not_of(" \t");
    // When b is found, e is found too, so e - b + 1 is the trimmed length.
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}

std::filesystem::path defaultDataDir() {
  // XDG_DATA_HOME is tried first, then HOME, and last the working folder.
  if (auto x = env("XDG_DATA_HOME")) return std::filesystem::path(*x) / "mz-service";
  if (auto h = env("HOME")) return std::filesystem::path(*h) / ".local/share/mz-service";
  return std::filesystem::current_path() / "mz-service-data";
}

std::filesystem::path findUiDist(const std::filesystem::path& exeDir) {
  // The binary lives in <repo>/<build>/service/; look upwards for ui/dist/index.html.
  std::error_code ec;
  // A relative start path runs out to empty, and an absolute one reaches the root, where
  // parent_path returns the same path. Either case ends the walk.
  for (auto dir = exeDir; !dir.empty(); dir = dir.parent_path()) {
    auto cand = dir / "ui" / "dist";
    // Errors from exists go into ec and count as not found, so an unreadable folder never throws
    // here.
    if (std::filesystem::exists(cand / "index.html", ec)) return cand;
    if (dir == dir.parent_path()) break;
  }
  // An empty path means no built interface was found.
  return {};
}

// A package: {id, type, title, tag, points, price, originalPrice, memberDays, description}; ids
// unique, points and days whole numbers, prices numbers from 0.
void checkPackages(const nlohmann::json& list) {
  // Each check throws at its first problem, so only one fault is reported at a time. Keys not
  // named here are allowed through unchecked.
  auto bad = [](const std::string& why) { throw SettingsError("settings: walletPackages: " + why); };
  if (!list.is_array()) bad("must be a list");
  std::vector<std::string> ids;
  for (auto& p : list) {
    if (!p.is_object()) bad("every package must be an object");
    if (!p.contains("id") || !(p["id"].is_string() || p["id"].is_number_integer())) bad("every package needs an id");
    // Integer ids are compared as text, so 7 and "7" count as the same id and are refused as
    // duplicates.
    auto id = p["id"].is_string() ? p["id"].get<std::string>() : std::to_string(p["id"].get<std::int64_t>());
    // The empty-id test matters only for string ids, because integer ids always turn into digits.
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) bad("ids must be unique and not empty");
    ids.push_back(id);
    if (!p.contains("title") || !p["title"].is_string()) bad("package " + id + " needs a title");
    // These keys are optional. When present they must be JSON integers from 0 to 100000000, so
    // 10.0 or -1 is refused.
    for (const char* k : {"type", "points", "memberDays"})
      if (p.contains(k) && (!p[k].is_number_integer() || p[k].get<std::int64_t>() < 0 || p[k].get<std::int64_t>() > 100000000))
        bad(std::string(k) + " of package " + id + " must be a whole number from 0");
    // Prices may be fractional, so 9.9 passes, but they must lie from 0 to 10000000.
    for (const char* k : {"price", "originalPrice"})
      if (p.contains(k) && (!p[k].is_number() || p[k].get<double>() < 0 || p[k].get<double>() > 1e7))
        bad(std::string(k) + " of package " + id + " must be a number from 0");
    for (const char* k : {"tag", "description"})
      if (p.contains(k) && !p[k].is_string()) bad(std::string(k) + " of package " + id + " must be text");
  }
}

// A badge: {id, name, description, unlockType, conditionValue}.
void checkBadges(const nlohmann::json& list) {
  auto bad = [](const std::string& why) { throw SettingsError("settings: badges: " + why); };
  if (!list.is_array()) bad("must be a list");
  std::vector<std::string> ids;
  for (auto& b : list) {
    if (!b.is_object()) bad("every badge must be an object");
    // Unlike package ids, badge ids must be strings.
    if (!b.contains("id") || !b["id"].is_string() || b["id"].get<std::string>().empty()) bad("every badge needs a text id");
    auto id = b["id"].get<std::string>();
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) bad("ids must be unique");
    ids.push_back(id);
    if (!b.contains("name") || !b["name"].is_string()) bad("badge " + id + " needs a name");
    if (!b.contains("unlockType") || !b["unlockType"].is_string()) bad("badge " + id + " needs an unlockType");
    // conditionValue may be fractional and has no upper bound.
    if (!b.contains("conditionValue") || !b["conditionValue"].is_number() || b["conditionValue"].get<double>() < 0)
      bad("badge " + id + " needs a conditionValue from 0");
    if (b.contains("description") && !b["description"].is_string()) bad("description of badge " + id + " must be text");
  }
}

}  // namespace

void applySettingsJson(Settings& s, const nlohmann::json& j) {
  if (!j.is_object()) throw SettingsError("settings file: expected a JSON object");
  // Each reader returns nullopt for a key that is absent or null, so that setting stays unchanged.
  // A present key of the wrong type throws.
  auto str = [&](const char* k) -> std::optional<std::string> {
    if (!j.contains(k) || j[k].is_null()) return std::nullopt;
    if (!j[k].is_string()) throw SettingsError(std::string("settings: ") + k + " must be a string");
    return j[k].get<std::string>();
  };
  auto num = [&](const char* k, std::int64_t lo, std::int64_t hi) -> std::optional<std::int64_t> {
    if (!j.contains(k) || j[k].is_null()) return std::nullopt;
    // is_number_integer is false for a JSON number written with a fraction, so 8.0 is refused even
    // though it is whole.
    if (!j[k].is_number_integer() || j[k].get<std::int64_t>() < lo || j[k].get<std::int64_t>() > hi)
      throw SettingsError(std::string("settings: ") + k + " must be a whole number from " +
                          std::to_string(lo) + " to " + std::to_string(hi));
    return j[k].get<std::int64_t>();
  };
  auto boolean = [&](const char* k) -> std::optional<bool> {
    if (!j.contains(k) || j[k].is_null()) return std::nullopt;
    if (!j[k].is_boolean()) throw SettingsError(std::string("settings: ") + k + " must be true or false");
    return j[k].get<bool>();
  };
  auto list = [&](const char* k) -> std::optional<std::vector<std::string>> {
    if (!j.contains(k) || j[k].is_null()) return std::nullopt;
    if (!j[k].is_array()) throw SettingsError(std::string("settings: ") + k + " must be a list of strings");
    std::vector<std::string> out;
    for (auto& e : j[k]) {
      if (!e.is_string()) throw SettingsError(std::string("settings: ") + k + " must be a list of strings");
      out.push_back(e.get<std::string>());
    }
    return out;
  };
  if (auto v = str("host")) s.host = *v;
  if (auto v = num("port", 0, 65535)) s.port = static_cast<int>(*v);
  if (auto v = str("uiDir")) s.uiDir = *v;
  if (auto v = str("updatesDir")) s.updatesDir = *v;
  if (auto v = str("database")) s.database = *v;
  if (auto v = str("uploadsDir")) s.uploadsFolder = *v;
  if (auto v = str("sensitiveWordsFile")) s.sensitiveWordsFile = *v;
  // The file gives megabytes and the struct holds bytes: 20 becomes 20 * 1024 * 1024 = 20971520.
  if (auto v = num("maxBodyMB", 1, 4096)) s.maxBodyBytes = static_cast<std::uint64_t>(*v) * 1024 * 1024;
  if (auto v = num("tokenTtl", 1, 365ll * 24 * 3600)) s.tokenTtlSeconds = *v;
  if (auto v = num("refreshTokenTtl", 1, 3650ll * 24 * 3600)) s.refreshTokenTtlSeconds = *v;
  if (auto v = boolean("inviteRequired")) s.inviteRequired = *v;
  if (auto v = boolean("rankSampleData")) s.rankSampleData = *v;
  // The file's invite codes replace the whole list rather than adding to it.
  if (auto v = list("inviteCodes")) s.inviteCodes = *v;
  if (auto v = num("passwordMinLength", 1, 128)) s.passwordMinLength = static_cast<int>(*v);
  if (auto v = boolean("webLoginTestProvider")) s.webLoginTestProvider = *v;
  if (auto v = str("adminToken")) s.adminToken = *v;
  // Origins from the file are added after the built-in ones instead of replacing them, and repeats
  // are kept.
  if (auto v = list("corsOrigins")) {
    for (auto& o : *v) s.corsOrigins.push_back(o);
  }
  if (auto v = num("threads", 1, 64)) s.threads = static_cast<std::size_t>(*v);
  if (auto v = num("maxConnections", 16, 100000)) s.maxConnections = static_cast<std::size_t>(*v);
  if (auto v = num("signInMaxFailures", 1, 1000000)) s.signInMaxFailures = static_cast<int>(*v);
  if (auto v = num("signInMaxFailuresPerAddress", 1, 1000000))
    s.signInMaxFailuresPerAddress = static_cast<int>(*v);
  if (auto v = num("signInWindow", 1, 7ll * 24 * 3600)) s.signInWindowSeconds = *v;
  if (auto v = num("aiSeed", 0, 1ll << 40)) s.aiSeed = *v;
  if (auto v = num("aiPieceDelayMs", 0, 10000)) s.aiPieceDelayMs = *v;
  if (auto v = num("breakdownLeaseSeconds", 2, 3600)) s.breakdownLeaseSeconds = *v;
  if (auto v = str("aiUpstreamUrl")) s.aiUpstreamUrl = *v;
  if (auto v = str("aiUpstreamKey")) s.aiUpstreamKey = *v;
  if (auto v = list("aiUpstreamModels")) s.aiUpstreamModels = *v;
  if (auto v = str("aiImageUpstreamUrl")) s.aiImageUpstreamUrl = *v;
  if (auto v = str("aiImageUpstreamKey")) s.aiImageUpstreamKey = *v;
  if (auto v = list("aiImageUpstreamModels")) s.aiImageUpstreamModels = *v;
  if (auto v = num("aiRateLimitPerMinute", 1, 100000)) s.aiRateLimitPerMinute = static_cast<int>(*v);
  if (auto v = boolean("walletLocalChannel")) s.walletLocalChannel = *v;
  if (j.contains("walletPackages") && !j["walletPackages"].is_null()) {
    // The JSON is stored first and then checked, so a bad list throws after it has already been
    // copied into s.
    s.walletPackages = j["walletPackages"];
    checkPackages(s.walletPackages);
  }
  if (j.contains("badges") && !j["badges"].is_null()) {
    s.badges = j["badges"];
    checkBadges(s.badges);
  }
  if (j.contains("checkInRewards") && !j["checkInRewards"].is_null()) {
    const auto& r = j["checkInRewards"];
    // The list replaces the default streak rewards whole and must hold from 1 to 31 entries.
    if (!r.is_array() || r.empty() || r.size() > 31) throw SettingsError("settings: checkInRewards must be a list of 1 to 31 whole numbers");
    s.checkInRewards.clear();
    for (auto& e : r) {
      if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 1000000)
        throw SettingsError("settings: checkInRewards must hold whole numbers from 0 to 1000000");
      s.checkInRewards.push_back(e.get<std::int64_t>());
    }
  }
  // Unlike the other keys, a null publicConfig is not skipped and throws because it is not an
  // object. A valid object replaces any earlier overrides whole.
  if (j.contains("publicConfig")) {
    if (!j["publicConfig"].is_object()) throw SettingsError("settings: publicConfig must be an object");
    s.publicConfigOverrides = j["publicConfig"];
  }
}

Settings loadSettings(const CommandLine& cli, const std::filesystem::path& exeDir) {
  Settings s;
  // The data folder is fixed before anything else because it locates the default settings file.
  // Its sources are the --data flag, then MZ_SERVICE_DATA, then the default folder.
  if (cli.data) s.dataDir = *cli.data;
  else if (auto v = env("MZ_SERVICE_DATA")) s.dataDir = *v;
  else s.dataDir = defaultDataDir();

  s.configFile = cli.config ? std::filesystem::path(*cli.config) : s.dataDir / "settings.json";
  std::error_code ec;
  // If the default settings file is missing, the built-in settings are used. Only a file named
  // with --config has to exist. An error from exists counts as missing.
  if (std::filesystem::exists(s.configFile, ec)) {
    std::ifstream in(s.configFile, std::ios::binary);
    if (!in) throw SettingsError("cannot read settings file " + s.configFile.string());
    std::stringstream buf;
    buf << in.rdbuf();
    nlohmann::json j;
    try {
      // Parse errors are rethrown with the file's path, so the message shows which file failed.
      j = nlohmann::json::parse(buf.str());
    } catch (const std::exception& e) {
      throw SettingsError("settings file " + s.configFile.string() + " is not valid JSON: " + e.what());
    }
    applySettingsJson(s, j);
  } else if (cli.config) {
    throw SettingsError("settings file " + s.configFile.string() + " does not exist");
  }

  // Environment variables are applied after the file, so they take precedence over it.
  if (auto v = env("MZ_SERVICE_HOST")) s.host = *v;
  if (auto v = env("MZ_SERVICE_PORT")) s.port = static_cast<int>(parseInt(*v, "MZ_SERVICE_PORT", 0, 65535));
  if (auto v = env("MZ_SERVICE_UI_DIR")) s.uiDir = *v;
  if (auto v = env("MZ_SERVICE_UPDATES_DIR")) s.updatesDir = *v;
  if (auto v = env("MZ_SERVICE_DATABASE")) s.database = *v;
  if (auto v = env("MZ_SERVICE_UPLOADS_DIR")) s.uploadsFolder = *v;
  if (auto v = env("MZ_SENSITIVE_WORDS_FILE")) s.sensitiveWordsFile = *v;
  if (auto v = env("MZ_SERVICE_MAX_BODY_MB"))
    s.maxBodyBytes = static_cast<std::uint64_t>(parseInt(*v, "MZ_SERVICE_MAX_BODY_MB", 1, 4096)) * 1024 * 1024;
  if (auto v = env("MZ_SERVICE_TOKEN_TTL"))
    s.tokenTtlSeconds = parseInt(*v, "MZ_SERVICE_TOKEN_TTL", 1, 365ll * 24 * 3600);
  if (auto v = env("MZ_SERVICE_REFRESH_TOKEN_TTL"))
    s.refreshTokenTtlSeconds = parseInt(*v, "MZ_SERVICE_REFRESH_TOKEN_TTL", 1, 3650ll * 24 * 3600);
  if (auto v = env("MZ_SERVICE_INVITE_REQUIRED")) s.inviteRequired = parseBool(*v, "MZ_SERVICE_INVITE_REQUIRED");
  if (auto v = env("MZ_RANK_SAMPLE_DATA")) s.rankSampleData = parseBool(*v, "MZ_RANK_SAMPLE_DATA");
  // MZ_SERVICE_INVITE_CODES replaces the list from the file, while MZ_SERVICE_CORS_ORIGINS below
  // adds to it.
  if (auto v = env("MZ_SERVICE_INVITE_CODES")) s.inviteCodes = splitList(*v);
  if (auto v = env("MZ_SERVICE_WEB_LOGIN_TEST"))
    s.webLoginTestProvider = parseBool(*v, "MZ_SERVICE_WEB_LOGIN_TEST");
  if (auto v = env("MZ_SERVICE_ADMIN_TOKEN")) s.adminToken = *v;
  if (auto v = env("MZ_SERVICE_SIGNIN_MAX_FAILURES"))
    s.signInMaxFailures = static_cast<int>(parseInt(*v, "MZ_SERVICE_SIGNIN_MAX_FAILURES", 1, 1000000));
  if (auto v = env("MZ_SERVICE_SIGNIN_MAX_FAILURES_PER_ADDRESS"))
    s.signInMaxFailuresPerAddress =
        static_cast<int>(parseInt(*v, "MZ_SERVICE_SIGNIN_MAX_FAILURES_PER_ADDRESS", 1, 1000000));
  if (auto v = env("MZ_SERVICE_SIGNIN_WINDOW"))
    s.signInWindowSeconds = parseInt(*v, "MZ_SERVICE_SIGNIN_WINDOW", 1, 7ll * 24 * 3600);
  if (auto v = env("MZ_SERVICE_WALLET_LOCAL_CHANNEL"))
    s.walletLocalChannel = parseBool(*v, "MZ_SERVICE_WALLET_LOCAL_CHANNEL");
  if (auto v = env("MZ_SERVICE_CORS_ORIGINS"))
    for (auto& o : splitList(*v)) s.corsOrigins.push_back(o);

  if (auto v = env("MZ_AI_SEED")) s.aiSeed = parseInt(*v, "MZ_AI_SEED", 0, 1ll << 40);
  if (auto v = env("MZ_AI_PIECE_DELAY_MS")) s.aiPieceDelayMs = parseInt(*v, "MZ_AI_PIECE_DELAY_MS", 0, 10000);
  if (auto v = env("MZ_BREAKDOWN_LEASE_SECONDS"))
    s.breakdownLeaseSeconds = parseInt(*v, "MZ_BREAKDOWN_LEASE_SECONDS", 2, 3600);
  if (auto v = env("MZ_AI_UPSTREAM_URL")) s.aiUpstreamUrl = *v;
  if (auto v = env("MZ_AI_UPSTREAM_KEY")) s.aiUpstreamKey = *v;
  if (auto v = env("MZ_AI_UPSTREAM_MODELS")) s.aiUpstreamModels = splitList(*v);
  if (auto v = env("MZ_AI_RATE_LIMIT"))
    s.aiRateLimitPerMinute = static_cast<int>(parseInt(*v, "MZ_AI_RATE_LIMIT", 1, 100000));
  if (auto v = env("MZ_AI_IMAGE_UPSTREAM_URL")) s.aiImageUpstreamUrl = *v;
  if (auto v = env("MZ_AI_IMAGE_UPSTREAM_KEY")) s.aiImageUpstreamKey = *v;
  if (auto v = env("MZ_AI_IMAGE_UPSTREAM_MODELS")) s.aiImageUpstreamModels = splitList(*v);
  // The fallback runs after both the file and the environment. An image key left empty from either
  // source takes the text service's key.
  if (s.aiImageUpstreamKey.empty()) s.aiImageUpstreamKey = s.aiUpstreamKey;
  while (!s.aiImageUpstreamUrl.empty() && s.aiImageUpstreamUrl.back() == '/') s.aiImageUpstreamUrl.pop_back();
  // rfind with position 0 tests for a prefix. The message names the variable even when the address
  // came from the settings file.
  if (!s.aiImageUpstreamUrl.empty() && s.aiImageUpstreamUrl.rfind("http://", 0) != 0 &&
      s.aiImageUpstreamUrl.rfind("https://", 0) != 0)
    throw SettingsError("MZ_AI_IMAGE_UPSTREAM_URL: expected an http:// or https:// address");
  while (!s.aiUpstreamUrl.empty() && s.aiUpstreamUrl.back() == '/') s.aiUpstreamUrl.pop_back();
  if (!s.aiUpstreamUrl.empty() && s.aiUpstreamUrl.rfind("http://", 0) != 0 && s.aiUpstreamUrl.rfind("https://", 0) != 0)
    throw SettingsError("MZ_AI_UPSTREAM_URL: expected an http:// or https:// address");

  // Command-line flags come after the environment and win over it, but only for host, port and UI
  // folder here and the database further down.
  if (cli.host) s.host = *cli.host;
  if (cli.port) s.port = *cli.port;
  if (cli.uiDir) s.uiDir = *cli.uiDir;

  // Defaults that depend on other settings are filled in only after all sources have been applied.
  if (s.uiDir.empty()) s.uiDir = findUiDist(exeDir);
  if (s.updatesDir.empty()) s.updatesDir = s.dataDir / "updates";
  if (cli.database) s.database = *cli.database;
  // An empty database keeps the SQLite file in the data folder. Any other value must start with
  // one of the two PostgreSQL prefixes.
  if (!s.database.empty() && s.database.rfind("postgresql://", 0) != 0 && s.database.rfind("postgres://", 0) != 0)
    throw SettingsError("database must be a postgresql:// address (leave it unset for the SQLite file)");
  return s;
}

}  // namespace mz::svc
