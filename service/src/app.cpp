/*
 * Builds the running service and the shared state its route modules use. The constructor
 * initialises libsodium first, creates the data folder before opening the database, then sets up
 * uploads and reads the highest stored notice id. It subscribes to the "notice" channel and
 * registers every route module, creating the AI engine before the AI routes and the breakdown
 * worker. publicConfig assembles the interface's configuration and lays the configured overrides
 * on top, and authenticate turns a bearer token into a user id. The last notice id is kept under a
 * mutex, so a poll broadcasts only when the table holds a newer id than any already seen or
 * recorded.
 */
#include "app.hpp"

#include <sodium.h>

#include <iostream>

#include "core/util.hpp"
#include "ai/engine.hpp"
#include "breakdown/worker.hpp"
#include "store/accounts.hpp"
#include "store/notices.hpp"
#include "uploads/uploads.hpp"

namespace mz::svc {

namespace {

// Runs inside the initialiser of db, so the folder exists before the database is opened; a failure
// throws and stops construction.
std::string prepareDataDir(const Settings& s) {
  std::error_code ec;
  std::filesystem::create_directories(s.dataDir, ec);
  if (ec) throw std::runtime_error("cannot create data folder " + s.dataDir.string() + ": " + ec.message());
  return s.databaseAddress();
}

// Returns an int only so it can sit in the comma expression of the settings initialiser, which
// runs before any other member is built.
int initSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  return 0;
}

// Where both sides hold an object under a key, the two objects merge; any other value from over
// replaces the base's whole, arrays included. E.g. base {"auth":{"a":1,"b":2}} with over
// {"auth":{"b":3}} gives {"auth":{"a":1,"b":3}}.
void mergeOver(json& base, const json& over) {
  for (auto it = over.begin(); it != over.end(); ++it) {
    if (it->is_object() && base.contains(it.key()) && base[it.key()].is_object())
      mergeOver(base[it.key()], *it);
    else
      base[it.key()] = *it;
  }
}

}  // namespace

App::App(Settings s)
    : settings((initSodium(), std::move(s))), db(prepareDataDir(settings)) {
  uploads::UploadConfig cfg = uploads::UploadConfig::defaults();
  uploads = std::make_unique<uploads::UploadStore>(settings.uploadsDir(), cfg);
  // Starting from the stored maximum keeps the first poll from broadcasting notices that existed
  // before startup.
  lastNoticeId_ = db.read([](Conn& c) { return store::lastNoticeId(c); });
  // Notices published through another instance (PostgreSQL) are announced here at once; the
  // poll of the notice table (server.cpp) covers the SQLite command line and reconnects.
  db.listen("notice", [this](const std::string&) { pollNotices(); });
  registerAuthRoutes(*this);
  registerBookRoutes(*this);
  registerChapterRoutes(*this);
  registerNoticeRoutes(*this);
  registerBaseRoutes(*this);
  registerTransferRoutes(*this);
  registerPlanRoutes(*this);
  registerBibleRoutes(*this);
  // The engine must exist before registerAiRoutes and before the worker, which is given a
  // reference to it.
  ai = std::make_unique<ai::Engine>(settings);
  registerAiRoutes(*this);
  registerAccountRoutes(*this);
  registerRankRoutes(*this);
  registerStorylineRoutes(*this);
  registerImageRoutes(*this);
  registerInspirationRoutes(*this);
  registerWorkflowRoutes(*this);
  breakdownWorker = std::make_unique<breakdown::Worker>(db, *ai, settings);
  registerBreakdownRoutes(*this);
}

App::~App() = default;

json App::publicConfig() const {
  json cfg = {
      {"auth",
       {{"smsEnabled", false},
        {"passwordLoginEnabled", true},
        {"inviteRegisterEnabled", true},
        {"inviteRegisterRequired", settings.inviteRequired},
        {"resetPasswordMode", "admin_only"},
        {"passwordMinLength", settings.passwordMinLength},
        {"wxWebLoginEnabled", settings.webLoginTestProvider},
        {"qqWebLoginEnabled", settings.webLoginTestProvider}}},
      {"wallet", {{"rechargeEnabled", settings.walletLocalChannel}, {"rechargeClosedText", "充值暂未开放"}}},
      {"upload", uploads ? uploads->config().publicJson() : json{{"enabled", true}, {"limits", json::object()}}},
      {"ai", {{"aiEnabled", true}}},
  };
  // Import files share the upload size limit of the request body.
  auto mb = static_cast<double>(settings.maxBodyBytes) / (1024.0 * 1024.0);
  // The size in megabytes comes from maxBodyBytes, e.g. 10485760 bytes gives 10.0.
  cfg["upload"]["limits"]["importBook"] = {{"maxSizeMB", mb}, {"extensions", {".txt", ".doc", ".docx"}}};
  cfg["upload"]["limits"]["importChapters"] = {{"maxSizeMB", mb}, {"extensions", {".txt", ".doc", ".docx"}}};
  // Applied last, so configured values win over every built-in value above, the import limits
  // included.
  mergeOver(cfg, settings.publicConfigOverrides);
  return cfg;
}

std::int64_t App::authenticate(const std::string& authorization) {
  std::string token = authorization;
  // Drops "Bearer " only when it opens the header, then trims trailing spaces and tabs: "Bearer
  // abc \t" gives "abc". A header without the prefix is taken whole as the token.
  if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
  if (token.empty()) fail(401, "请先登录");
  // Only the token's digest is looked up in the store.
  auto digest = tokenDigest(token);
  auto row = db.read([&](Conn& c) { return store::accessToken(c, digest); });
  if (!row) fail(401, "登录失效，请重新登录");
  // A token whose expiry equals the current second is already refused.
  if (row->expiresAt <= nowSeconds()) fail(401, "登录已过期，请重新登录");
  return row->userId;
}

void App::noteNoticePublished(std::int64_t id) {
  std::lock_guard<std::mutex> lock(noticeMutex_);
  // The id only ever rises, so a late record of an older id cannot move it back.
  if (id > lastNoticeId_) lastNoticeId_ = id;
}

void App::pollNotices() {
  // The database is read before the lock is taken, and the broadcast runs after it is released, so
  // the mutex is never held across either.
  auto maxId = db.read([](Conn& c) { return store::lastNoticeId(c); });
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(noticeMutex_);
    if (maxId > lastNoticeId_) {
      lastNoticeId_ = maxId;
      fresh = true;
    }
  }
  if (fresh && broadcastNotice) broadcastNotice();
}

std::int64_t publishNotice(Database& db, const std::string& title, const std::string& content, int type,
                           const std::string& link) {
  return db.writeCommitted([&](Conn& c) {
    auto id = store::addNotice(c, title, content, type, link);
    // The notification carries the new id and is sent on the same connection inside the write,
    // which App's listener on "notice" answers with a poll.
    Database::notify(c, "notice", std::to_string(id));
    return id;
  });
}

}  // namespace mz::svc
