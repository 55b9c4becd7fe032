#include "core/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <condition_variable>

#include "core/db_engines.hpp"

namespace mz::svc {

namespace {

// Each entry moves the schema one version up. Never edit a released entry: add a new one. The
// text is SQLite's; PostgreSQL reads it through postgresSchema() (64-bit integers, identity
// keys, BYTEA for blobs).
const char* const kMigrations[] = {
    // 1: accounts, books, volumes, chapters, history, notices, feedback.
    R"SQL(
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  phone TEXT NOT NULL UNIQUE,
  passwordHash TEXT NOT NULL,
  nickname TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  points INTEGER NOT NULL DEFAULT 0,
  level INTEGER NOT NULL DEFAULT 0,
  memberExpireTime TEXT NOT NULL DEFAULT '',
  inviteCode TEXT NOT NULL DEFAULT '',
  lastRewardDate TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL
);
CREATE TABLE tokens (
  tokenHash TEXT PRIMARY KEY,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  expiresAt INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  createdAt INTEGER NOT NULL
);
CREATE INDEX tokens_user ON tokens(userId);
CREATE TABLE oauthStates (
  state TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  code TEXT,
  openId TEXT,
  redirect TEXT NOT NULL DEFAULT '',
  createdAt INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE bookGroups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  sortNo INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX bookGroups_user ON bookGroups(userId);
CREATE TABLE books (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  platform TEXT NOT NULL DEFAULT '起点',
  perspective TEXT NOT NULL DEFAULT 'third',
  audience TEXT NOT NULL DEFAULT 'male',
  category TEXT NOT NULL DEFAULT '',
  groupId INTEGER,
  tags TEXT NOT NULL DEFAULT '[]',
  intro TEXT NOT NULL DEFAULT '',
  coverUrl TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX books_user ON books(userId, deleted);
CREATE TABLE volumes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL,
  bookId INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  sortNo INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX volumes_book ON volumes(bookId, deleted);
CREATE TABLE chapters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL,
  bookId INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  volumeId INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  textContent TEXT NOT NULL DEFAULT '',
  contentJson TEXT,
  wordCount INTEGER NOT NULL DEFAULT 0,
  contentVersion INTEGER NOT NULL DEFAULT 0,
  sortNo INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX chapters_book ON chapters(bookId, deleted);
CREATE INDEX chapters_volume ON chapters(volumeId, deleted);
CREATE TABLE chapterHistory (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL,
  bookId INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  chapterId INTEGER NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,
  contentVersion INTEGER NOT NULL,
  versionName TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  textContent TEXT NOT NULL DEFAULT '',
  contentJson TEXT,
  wordCount INTEGER NOT NULL DEFAULT 0,
  type INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT '',
  remark TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL
);
CREATE INDEX chapterHistory_chapter ON chapterHistory(chapterId);
CREATE TABLE notices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  type INTEGER NOT NULL DEFAULT 0,
  link TEXT NOT NULL DEFAULT '',
  publishTime TEXT NOT NULL
);
CREATE TABLE noticeStates (
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  noticeId INTEGER NOT NULL REFERENCES notices(id) ON DELETE CASCADE,
  read INTEGER NOT NULL DEFAULT 0,
  cleared INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (userId, noticeId)
);
CREATE TABLE feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  contact TEXT NOT NULL DEFAULT '',
  contextInfo TEXT NOT NULL DEFAULT '[]',
  source TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  reply TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL
);
CREATE INDEX feedback_user ON feedback(userId);
)SQL",
    // 2: the daily writing plan and the words and time written per author, day and book. The day
    // rows keep no reference to the book, so a purged book's past days still count.
    R"SQL(
CREATE TABLE writingPlans (
  userId INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  targetWords INTEGER NOT NULL DEFAULT 0,
  updateTime TEXT NOT NULL
);
CREATE TABLE writingDays (
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  bookId INTEGER NOT NULL,
  words INTEGER NOT NULL DEFAULT 0,
  staySeconds INTEGER NOT NULL DEFAULT 0,
  writingSeconds INTEGER NOT NULL DEFAULT 0,
  updateTime TEXT NOT NULL,
  PRIMARY KEY (userId, day, bookId)
);
)SQL",
    // 3: a refresh token names the access token issued with it, so that using the refresh token
    // revokes that access token; failed password sign-ins are kept for the sign-in throttle
    // (key "phone:<phone>" or "address:<ip>").
    R"SQL(
ALTER TABLE tokens ADD COLUMN accessHash TEXT;
CREATE TABLE signInFailures (
  key TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX signInFailures_key ON signInFailures(key, at);
)SQL",
};

// Migration 4: chapter history kept bounded. A version's text and document are stored
// compressed (textZ, docZ; older rows keep textContent), with an excerpt for the version list;
// clientKey and startedAt let saves from one client within a few minutes share one version.
// Migration 5: the AI chat, 6: the account, 7: the story bible, 8: the ranking data store, 9: the
// storylines and timelines, 10: the AI pictures, 11: chapters deleted with their volume,
// 12: the author's inspirations, 13: the plans of volumes and chapters, 14: the book builder's drafts,
// 15: the book breakdown, 16: the merged rank lists (below).
const char* const kLaterMigrations[] = {
    R"SQL(
ALTER TABLE chapterHistory ADD COLUMN textZ BLOB;
ALTER TABLE chapterHistory ADD COLUMN docZ BLOB;
ALTER TABLE chapterHistory ADD COLUMN preview TEXT NOT NULL DEFAULT '';
ALTER TABLE chapterHistory ADD COLUMN clientKey TEXT NOT NULL DEFAULT '';
ALTER TABLE chapterHistory ADD COLUMN startedAt INTEGER NOT NULL DEFAULT 0;
CREATE INDEX chapterHistory_chapter_id ON chapterHistory(chapterId, id);
)SQL",
    // 5: the AI chat's sessions (per author and book) and their messages. An answer is stored as it
    // is written, so a stopped answer keeps what had arrived.
    R"SQL(
CREATE TABLE chatSessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  title TEXT NOT NULL,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX chatSessions_book ON chatSessions(userId, bookId, updateTime);
CREATE TABLE chatMessages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sessionId INTEGER NOT NULL REFERENCES chatSessions(id) ON DELETE CASCADE,
  userId INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  createTime TEXT NOT NULL
);
CREATE INDEX chatMessages_session ON chatMessages(sessionId, id);
)SQL",
    // 6: the account: profile fields, the points ledger (every change of an author's points is an
    // entry; balances from before it open with one entry), daily check-ins (one per author and
    // day), wallet orders with the payment channel's decision, and the badges reached.
    R"SQL(
ALTER TABLE users ADD COLUMN gender INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN description TEXT NOT NULL DEFAULT '';
CREATE TABLE pointsLedger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  amount INTEGER NOT NULL,
  balance INTEGER NOT NULL,
  description TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL
);
CREATE INDEX pointsLedger_user ON pointsLedger(userId, id);
INSERT INTO pointsLedger(userId, amount, balance, description, kind, createTime)
  SELECT id, points, points, '期初余额', 'opening', createTime FROM users WHERE points <> 0;
CREATE TABLE checkIns (
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  points INTEGER NOT NULL,
  createTime TEXT NOT NULL,
  PRIMARY KEY (userId, day)
);
CREATE TABLE walletOrders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  orderSn TEXT NOT NULL UNIQUE,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  packageId TEXT NOT NULL,
  packageType INTEGER NOT NULL,
  title TEXT NOT NULL,
  points INTEGER NOT NULL,
  memberDays INTEGER NOT NULL,
  priceCents INTEGER NOT NULL,
  payChannel TEXT NOT NULL,
  payKey TEXT NOT NULL,
  status TEXT NOT NULL,
  createTime TEXT NOT NULL,
  paidTime TEXT NOT NULL DEFAULT ''
);
CREATE INDEX walletOrders_user ON walletOrders(userId, id);
CREATE TABLE userBadges (
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  badgeId TEXT NOT NULL,
  achievedTime TEXT NOT NULL,
  PRIMARY KEY (userId, badgeId)
);
)SQL",
    // 7: the story bible: character groups and characters, world-setting groups and settings, and
    // outline folders and items (one tree per book, parentId 0 at the top). A null groupId means
    // no group; every row carries its author for the ownership checks.
    R"SQL(
CREATE TABLE characterGroups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  title TEXT NOT NULL,
  sortNo INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX characterGroups_book ON characterGroups(bookId, sortNo);
CREATE TABLE characters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  groupId INTEGER,
  name TEXT NOT NULL,
  role INTEGER NOT NULL DEFAULT 0,
  gender INTEGER NOT NULL DEFAULT 0,
  age TEXT NOT NULL DEFAULT '',
  appearance TEXT NOT NULL DEFAULT '',
  personality TEXT NOT NULL DEFAULT '',
  background TEXT NOT NULL DEFAULT '',
  ability TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  sortNo INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX characters_book ON characters(bookId, sortNo);
CREATE TABLE worldSettingGroups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  title TEXT NOT NULL,
  sortNo INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX worldSettingGroups_book ON worldSettingGroups(bookId, sortNo);
CREATE TABLE worldSettings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  groupId INTEGER,
  name TEXT NOT NULL,
  type INTEGER NOT NULL DEFAULT 5,
  detail TEXT NOT NULL DEFAULT '',
  sortNo INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX worldSettings_book ON worldSettings(bookId, sortNo);
CREATE TABLE outlines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  parentId INTEGER NOT NULL DEFAULT 0,
  nodeType INTEGER NOT NULL DEFAULT 1,
  title TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  sortNo INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX outlines_book ON outlines(bookId, parentId, sortNo);
)SQL",
    // 8: the ranking data store (platforms, their lists, categories, books, daily snapshots with
    // their rows), the store's own facts and each author's pinned home trend.
    R"SQL(
CREATE TABLE rankPlatforms (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0,
  sample INTEGER NOT NULL DEFAULT 0
);
INSERT INTO rankPlatforms(code, name, sort) VALUES
  ('fanqie', '番茄小说', 1), ('qidian', '起点中文网', 2), ('jjwxc', '晋江文学城', 3),
  ('qimao', '七猫小说', 4), ('zongheng', '纵横中文网', 5);
CREATE TABLE rankSources (
  id INTEGER PRIMARY KEY,
  siteCode TEXT NOT NULL,
  gender TEXT NOT NULL,
  rankType TEXT NOT NULL,
  scope TEXT NOT NULL,
  title TEXT NOT NULL,
  categoryName TEXT NOT NULL DEFAULT '',
  categoryCode TEXT NOT NULL DEFAULT '',
  metricName TEXT NOT NULL DEFAULT '',
  metricMode TEXT NOT NULL DEFAULT 'value',
  sort INTEGER NOT NULL DEFAULT 0,
  sample INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX rankSources_site ON rankSources(siteCode, gender, rankType);
CREATE TABLE rankCategories (
  siteCode TEXT NOT NULL,
  gender TEXT NOT NULL,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  sample INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (siteCode, gender, code)
);
CREATE TABLE rankBooks (
  siteCode TEXT NOT NULL,
  bookId TEXT NOT NULL,
  title TEXT NOT NULL,
  authorName TEXT NOT NULL DEFAULT '',
  intro TEXT NOT NULL DEFAULT '',
  categoryMain TEXT NOT NULL DEFAULT '',
  categorySub TEXT NOT NULL DEFAULT '',
  categoryCode TEXT NOT NULL DEFAULT '',
  statusText TEXT NOT NULL DEFAULT '',
  bookUrl TEXT NOT NULL DEFAULT '',
  coverUrl TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  sample INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (siteCode, bookId)
);
CREATE TABLE rankSnapshots (
  sourceId INTEGER NOT NULL,
  statDate TEXT NOT NULL,
  cutoffText TEXT NOT NULL DEFAULT '',
  sample INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (sourceId, statDate)
);
CREATE TABLE rankRows (
  sourceId INTEGER NOT NULL,
  statDate TEXT NOT NULL,
  rankNo INTEGER NOT NULL,
  bookId TEXT NOT NULL,
  metricValue INTEGER,
  metricText TEXT NOT NULL DEFAULT '',
  lastUpdate TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (sourceId, statDate, rankNo)
);
CREATE TABLE rankMeta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE rankPreferences (
  userId INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  filterJson TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
)SQL",
    // 9: storylines with their nodes and the relations between nodes, timeline events, and the
    // bindings of chapter passages to nodes and events. Id lists (chapters, characters, settings,
    // other nodes or events) are JSON arrays of id texts.
    R"SQL(
CREATE TABLE storylines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  title TEXT NOT NULL,
  lineType TEXT NOT NULL DEFAULT 'main',
  status TEXT NOT NULL DEFAULT 'active',
  importance INTEGER NOT NULL DEFAULT 5,
  summary TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX storylines_book ON storylines(bookId);
CREATE TABLE storylineNodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  storylineId INTEGER NOT NULL,
  title TEXT NOT NULL,
  nodeType TEXT NOT NULL DEFAULT 'plot',
  status TEXT NOT NULL DEFAULT 'active',
  summary TEXT NOT NULL DEFAULT '',
  location TEXT NOT NULL DEFAULT '',
  chapterIds TEXT NOT NULL DEFAULT '[]',
  characterIds TEXT NOT NULL DEFAULT '[]',
  settingIds TEXT NOT NULL DEFAULT '[]',
  predecessorNodeIds TEXT NOT NULL DEFAULT '[]',
  successorNodeIds TEXT NOT NULL DEFAULT '[]',
  tags TEXT NOT NULL DEFAULT '[]',
  positionX INTEGER NOT NULL DEFAULT 0,
  positionY INTEGER NOT NULL DEFAULT 0,
  sortNo INTEGER NOT NULL DEFAULT 0,
  payload TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX storylineNodes_book ON storylineNodes(bookId, sortNo);
CREATE TABLE storylineRelations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  fromNodeId INTEGER NOT NULL,
  toNodeId INTEGER NOT NULL,
  relationType TEXT NOT NULL DEFAULT 'link',
  description TEXT NOT NULL DEFAULT '',
  strength INTEGER NOT NULL DEFAULT 3
);
CREATE INDEX storylineRelations_book ON storylineRelations(bookId);
CREATE TABLE timelineEvents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  title TEXT NOT NULL,
  lineType TEXT NOT NULL DEFAULT 'main',
  timeLabel TEXT NOT NULL DEFAULT '',
  timePoint TEXT NOT NULL DEFAULT '',
  timeOrder INTEGER NOT NULL DEFAULT 0,
  storylineId INTEGER,
  chapterId INTEGER,
  location TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  cause TEXT NOT NULL DEFAULT '',
  effect TEXT NOT NULL DEFAULT '',
  conflictLevel INTEGER NOT NULL DEFAULT 3,
  characterIds TEXT NOT NULL DEFAULT '[]',
  settingIds TEXT NOT NULL DEFAULT '[]',
  relatedEventIds TEXT NOT NULL DEFAULT '[]',
  note TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX timelineEvents_book ON timelineEvents(bookId, timeOrder);
CREATE TABLE plotBindings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL,
  chapterId INTEGER,
  anchorStart INTEGER,
  anchorEnd INTEGER,
  anchorText TEXT NOT NULL DEFAULT '',
  anchorLabel TEXT NOT NULL DEFAULT '',
  storylineNodeId INTEGER,
  timelineEventId INTEGER,
  createTime TEXT NOT NULL
);
CREATE INDEX plotBindings_book ON plotBindings(bookId);
)SQL",
    // 10: the AI pictures of each author (covers, portraits, maps), kept as upload addresses.
    R"SQL(
CREATE TABLE aiImages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  bookId INTEGER NOT NULL DEFAULT 0,
  scene TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  prompt TEXT NOT NULL DEFAULT '',
  style TEXT NOT NULL DEFAULT '',
  imageUrl TEXT NOT NULL DEFAULT '',
  errorMsg TEXT NOT NULL DEFAULT '',
  createTime TEXT NOT NULL
);
CREATE INDEX aiImages_user ON aiImages(userId, scene, id);
)SQL",
    // 11: a chapter deleted together with its volume is marked so, so that restoring the volume
    // brings back those chapters and not the ones deleted on their own before.
    R"SQL(
ALTER TABLE chapters ADD COLUMN deletedWithVolume INTEGER NOT NULL DEFAULT 0;
)SQL",
    // 12: the author's inspirations (notes of the account, not of a book) and the step of each
    // author's daily suggestion.
    R"SQL(
CREATE TABLE inspirations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL DEFAULT '',
  tag TEXT NOT NULL DEFAULT '',
  isPinned INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX inspirations_user ON inspirations(userId, updateTime);
CREATE TABLE inspirationDaily (
  userId INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  step INTEGER NOT NULL DEFAULT 0
);
)SQL",
    // 13: the plan of each volume and chapter (a JSON object written by the book builder and the
    // chapter workbench; null when there is none).
    R"SQL(
ALTER TABLE volumes ADD COLUMN planMeta TEXT;
ALTER TABLE chapters ADD COLUMN planMeta TEXT;
)SQL",
    // 14: the book builder's drafts.
    R"SQL(
CREATE TABLE workflowDrafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  currentStep INTEGER NOT NULL DEFAULT 1,
  ideaText TEXT NOT NULL DEFAULT '',
  ideaMeta TEXT,
  genreData TEXT,
  marketData TEXT,
  worldData TEXT,
  rolesData TEXT,
  outlineData TEXT,
  modelCode TEXT NOT NULL DEFAULT '',
  modelName TEXT NOT NULL DEFAULT '',
  modelLockedAt TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'progress',
  bookId INTEGER,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX workflowDrafts_user ON workflowDrafts(userId, updateTime);
)SQL",
    // 15: the book breakdown: uploaded books of an author and their chapters, each with its
    // status, its analysis and the lease of the worker analysing it.
    R"SQL(
CREATE TABLE breakdownProjects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  userId INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  author TEXT NOT NULL DEFAULT '',
  sample INTEGER NOT NULL DEFAULT 0,
  stats TEXT NOT NULL DEFAULT '{}',
  wordCount INTEGER NOT NULL DEFAULT 0,
  createTime TEXT NOT NULL,
  updateTime TEXT NOT NULL
);
CREATE INDEX breakdownProjects_user ON breakdownProjects(userId, updateTime);
CREATE TABLE breakdownChapters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  projectId INTEGER NOT NULL REFERENCES breakdownProjects(id) ON DELETE CASCADE,
  userId INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  wordCount INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'wait',
  analysis TEXT NOT NULL DEFAULT '',
  errorMsg TEXT NOT NULL DEFAULT '',
  claimToken TEXT NOT NULL DEFAULT '',
  claimUntil INTEGER NOT NULL DEFAULT 0,
  updateTime TEXT NOT NULL
);
CREATE INDEX breakdownChapters_project ON breakdownChapters(projectId, seq);
CREATE INDEX breakdownChapters_work ON breakdownChapters(status, claimUntil);
)SQL",
    // 16: the merged lists of the ranking store, kept day by day beside the rows they come from:
    // each merged day's books in merged order and its tag counts, and the days still to be
    // merged (every stored day at first; the rank store merges them before it answers).
    R"SQL(
CREATE TABLE rankMergedDays (
  siteCode TEXT NOT NULL,
  gender TEXT NOT NULL,
  rankType TEXT NOT NULL,
  statDate TEXT NOT NULL,
  books INTEGER NOT NULL,
  PRIMARY KEY (siteCode, gender, rankType, statDate)
);
CREATE TABLE rankMergedRows (
  siteCode TEXT NOT NULL,
  gender TEXT NOT NULL,
  rankType TEXT NOT NULL,
  statDate TEXT NOT NULL,
  rankNo INTEGER NOT NULL,
  bookId TEXT NOT NULL,
  sourceId INTEGER NOT NULL,
  metricValue INTEGER,
  metricText TEXT NOT NULL DEFAULT '',
  lastUpdate TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (siteCode, gender, rankType, statDate, rankNo)
);
CREATE INDEX rankMergedRows_book ON rankMergedRows(siteCode, bookId);
CREATE TABLE rankTagCounts (
  siteCode TEXT NOT NULL,
  gender TEXT NOT NULL,
  rankType TEXT NOT NULL,
  statDate TEXT NOT NULL,
  tag TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (siteCode, gender, rankType, statDate, tag)
);
CREATE TABLE rankMergePending (
  siteCode TEXT NOT NULL,
  gender TEXT NOT NULL,
  rankType TEXT NOT NULL,
  statDate TEXT NOT NULL,
  PRIMARY KEY (siteCode, gender, rankType, statDate)
);
INSERT INTO rankMergePending(siteCode, gender, rankType, statDate)
  SELECT DISTINCT s.siteCode, s.gender, s.rankType, n.statDate FROM rankSnapshots n JOIN rankSources s ON s.id = n.sourceId;
)SQL",
};

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

std::string postgresSchema(const std::string& sqlite) {
  auto s = replaceAll(sqlite, "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  s = replaceAll(s, "INTEGER", "BIGINT");
  s = replaceAll(s, "BLOB", "BYTEA");
  return s;
}

std::vector<std::string> migrations(Engine e) {
  std::vector<std::string> out;
  for (const char* m : kMigrations) out.emplace_back(m);
  for (const char* m : kLaterMigrations) out.emplace_back(m);
  if (e == Engine::Postgres)
    for (auto& m : out) m = postgresSchema(m);
  return out;
}

}  // namespace

// Writes waiting for the SQLite group commit.
struct PendingWrite {
  const std::function<void(Conn&)>* job;
  std::exception_ptr error;
  bool taken = false;  // in a group being committed (no longer in the queue)
  bool done = false;   // committed and synced, or failed
  // Woken alone: when its group is done, or when it is first in the queue and the writer is free
  // (not every waiting write at each step of every group).
  std::condition_variable cv;
};

struct Database::Pool {
  std::string where;
  Engine engine;
  std::size_t keep;
  std::mutex mutex;
  std::vector<std::unique_ptr<Conn>> idle;

  // SQLite: copies the WAL back into the database after commits, off the writers' path (see
  // checkpointLoop).
  std::mutex checkpointMutex;
  std::condition_variable checkpointCv;
  bool stopping = false;
  std::thread checkpointer;
  std::atomic<std::int64_t> walPages{0};  // pages in the WAL after the writer's last commit
  static void checkpointLoop(Database& db);

  std::unique_ptr<Conn> take() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      while (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        if (engine != Engine::Postgres || postgresHealthy(*c)) return c;
      }
    }
    return engine == Engine::Postgres ? openPostgres(where) : openSqlite(where, true);
  }
  void give(std::unique_ptr<Conn> c) {
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.size() < keep) idle.push_back(std::move(c));
  }
};

struct Lease {
  Lease(Database::Pool& p) : pool(p), conn(p.take()) {}
  ~Lease() {
    if (conn) pool.give(std::move(conn));
  }
  Database::Pool& pool;
  std::unique_ptr<Conn> conn;
};

bool Database::isPostgresAddress(std::string_view where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

Database::Database(const std::string& where, std::size_t readers)
    : engine_(isPostgresAddress(where) ? Engine::Postgres : Engine::Sqlite), where_(where) {
  pool_ = std::make_unique<Pool>();
  pool_->where = where;
  pool_->engine = engine_;
  // PostgreSQL: room for the service's lane of saves (16) beside the readers and other writes.
  pool_->keep = engine_ == Engine::Postgres ? readers + 24 : readers + 12;
  if (engine_ == Engine::Sqlite) {
    writer_ = openSqlite(where, false, &pool_->walPages);
    auto mode = writer_->prepare("PRAGMA journal_mode");
    walSync_ = mode.step() && mode.str(0) == "wal";
    if (!walSync_) writer_->exec("PRAGMA synchronous=FULL");
    // SQLite keeps the WAL beside the database file its path leads to.
    std::error_code ec;
    auto file = std::filesystem::canonical(where, ec);
    walPath_ = (ec ? std::filesystem::path(where) : file).string() + "-wal";
  }
  migrate();
  if (walSync_) syncWal(++committedGroups_);  // the migrations' commits
  if (engine_ == Engine::Sqlite) {
    for (std::size_t i = 0; i < readers; ++i) pool_->give(openSqlite(where, true));
    pool_->checkpointer = std::thread([this] { Pool::checkpointLoop(*this); });
  }
}

Database::~Database() {
  listeners_.clear();
  if (walFd_ >= 0) ::close(walFd_);
  if (pool_->checkpointer.joinable()) {
    {
      std::lock_guard<std::mutex> lock(pool_->checkpointMutex);
      pool_->stopping = true;
    }
    pool_->checkpointCv.notify_all();
    pool_->checkpointer.join();
  }
}

namespace {

// How often the checkpointer looks at the WAL; how often it copies the WAL back while the WAL is
// short; and the length of the WAL (in pages, 16 MB) past which it copies it at once and starts
// it again from its beginning.
constexpr auto kCheckpointPause = std::chrono::milliseconds(50);
constexpr auto kCheckpointEvery = std::chrono::seconds(1);
constexpr std::int64_t kWalRestartPages = 4096;

// One PASSIVE checkpoint (never waits for readers or the writer): syncs the WAL, copies what it
// can into the database and syncs that. Answers the pages in the WAL and the pages copied.
std::pair<std::int64_t, std::int64_t> checkpointOnce(Conn& c) {
  auto st = c.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  if (!st.step()) return {0, 0};
  return {st.i64(1), st.i64(2)};
}

}  // namespace

// The writer never checkpoints on its own (but past a far bound, should this thread fail): a
// checkpoint at a commit would hold every save of its group, and the groups behind it, while it
// copies megabytes and syncs the database file. Here they run beside the writes. SQLite starts the
// WAL again from its beginning only when a write begins with every page of it copied, which a
// checkpoint running beside a busy writer seldom leaves behind; so once the WAL is long, the
// rest is copied with the writes held (between two groups, a few groups' pages), and the next
// group starts the WAL afresh.
void Database::Pool::checkpointLoop(Database& db) {
  Pool& p = *db.pool_;
  std::unique_ptr<Conn> c;
  std::uint64_t done = 0;
  auto lastRun = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(p.checkpointMutex);
  for (;;) {
    p.checkpointCv.wait_for(lock, kCheckpointPause, [&] { return p.stopping; });
    bool last = p.stopping;
    lock.unlock();
    auto commits = db.stats().commits;
    const auto now = std::chrono::steady_clock::now();
    const bool due = now - lastRun >= kCheckpointEvery || p.walPages.load(std::memory_order_relaxed) >= kWalRestartPages;
    if ((commits != done && due) || last) {
      lastRun = now;
      try {
        if (!c) c = openSqlite(p.where, false);
        auto [pages, copied] = checkpointOnce(*c);
        if (pages >= kWalRestartPages && copied < pages) {
          {
            std::unique_lock<std::mutex> queue(db.queueMutex_);
            db.queueCv_.wait(queue, [&] { return !db.batchRunning_; });
            db.batchRunning_ = true;
          }
          try {
            checkpointOnce(*c);
          } catch (...) {
            std::lock_guard<std::mutex> queue(db.queueMutex_);
            db.batchRunning_ = false;
            if (!db.queue_.empty()) db.queue_.front()->cv.notify_one();
            throw;
          }
          std::lock_guard<std::mutex> queue(db.queueMutex_);
          db.batchRunning_ = false;
          if (!db.queue_.empty()) db.queue_.front()->cv.notify_one();
        }
        done = commits;
      } catch (const std::exception&) {
        c.reset();  // tried again shortly; the writer's own checkpoint covers a long failure
      }
    }
    lock.lock();
    if (last) return;
  }
}

void Database::runRead(const std::function<void(Conn&)>& job) {
  Lease lease(*pool_);
  auto& c = *lease.conn;
  c.exec(engine_ == Engine::Postgres ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN");
  try {
    job(c);
    c.exec("COMMIT");
  } catch (...) {
    try {
      c.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

void Database::runWrite(const std::function<void(Conn&)>& job, bool readCommitted) {
  if (engine_ == Engine::Postgres) {
    Lease lease(*pool_);
    auto& c = *lease.conn;
    thread_local std::minstd_rand rng{std::random_device{}()};
    const auto deadline = std::chrono::steady_clock::now() + kWriteWait;
    for (int attempt = 0;; ++attempt) {
      try {
        c.exec(readCommitted ? "BEGIN ISOLATION LEVEL READ COMMITTED" : "BEGIN ISOLATION LEVEL SERIALIZABLE");
        job(c);
        c.exec("COMMIT");
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++stats_.commits;
        ++stats_.writes;
        return;
      } catch (const DbRetry&) {
        try {
          c.exec("ROLLBACK");
        } catch (...) {
        }
        if (std::chrono::steady_clock::now() > deadline)
          throw DbError("database is busy: the write kept meeting concurrent writes");
        // Back off a little, more after each lost race, so that competing writes spread out.
        auto cap = std::min(50, 1 << std::min(attempt, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, cap)(rng)));
      } catch (...) {
        try {
          c.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
      }
    }
  }

  PendingWrite mine{&job, nullptr, false, false, {}};
  // The writer is free: the first write waiting leads the next group (the checkpointer waits for
  // the same moment).
  auto writerFree = [this] {
    if (!queue_.empty()) queue_.front()->cv.notify_one();
    queueCv_.notify_all();
  };
  std::unique_lock<std::mutex> lock(queueMutex_);
  queue_.push_back(&mine);
  const auto deadline = std::chrono::steady_clock::now() + kWriteWait;
  while (!mine.done) {
    if (!batchRunning_ && !mine.taken) {
      // Lead: commit everything waiting now, this write among it, as one transaction.
      batchRunning_ = true;
      std::vector<PendingWrite*> batch(queue_.begin(), queue_.end());
      queue_.clear();
      for (auto* p : batch) p->taken = true;
      lock.unlock();
      runSqliteBatch(batch);
      const auto group = ++committedGroups_;
      lock.lock();
      // The writer is free for the next group while this one waits for the disk.
      batchRunning_ = false;
      ++stats_.commits;
      stats_.writes += batch.size();
      writerFree();
      lock.unlock();
      std::exception_ptr unsynced;
      try {
        syncWal(group);
      } catch (...) {
        unsynced = std::current_exception();
      }
      lock.lock();
      for (auto* p : batch) {
        if (unsynced && !p->error) p->error = unsynced;
        p->done = true;
        if (p != &mine) p->cv.notify_one();
      }
      continue;
    }
    if (mine.taken) {
      mine.cv.wait(lock);  // in a group being committed: answered with it
      continue;
    }
    if (mine.cv.wait_until(lock, deadline) == std::cv_status::timeout && !mine.done && !mine.taken &&
        batchRunning_) {
      // Still waiting in the queue (not taken by a running batch): give up.
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == &mine) {
          queue_.erase(it);
          throw DbError("database is busy: another write is still running");
        }
      }
    }
  }
  if (mine.error) std::rethrow_exception(mine.error);
}

// Returns once the groups up to `upTo` are on disk: one fdatasync of the WAL file covers every
// group committed before it starts, so writers that wait here together share it.
void Database::syncWal(std::uint64_t upTo) {
  if (!walSync_) return;
  std::unique_lock<std::mutex> lock(syncMutex_);
  while (syncedGroups_ < upTo) {
    if (!syncFailure_.empty()) throw DbError(syncFailure_);
    if (syncing_) {
      syncCv_.wait(lock);
      continue;
    }
    syncing_ = true;
    const auto target = committedGroups_.load();
    lock.unlock();
    std::string failure;
    // The WAL file stays while the writer holds the database open; a fresh descriptor is taken
    // if it was ever replaced, and its folder synced so that the file's name is on disk too.
    struct stat st{};
    if (walFd_ >= 0 && (::fstat(walFd_, &st) != 0 || st.st_nlink == 0)) {
      ::close(walFd_);
      walFd_ = -1;
    }
    if (walFd_ < 0) {
      walFd_ = ::open(walPath_.c_str(), O_RDONLY | O_CLOEXEC);
      if (walFd_ < 0) failure = std::string("cannot open the database journal: ") + std::strerror(errno);
      auto folder = std::filesystem::path(walPath_).parent_path();
      int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
    if (failure.empty() && ::fdatasync(walFd_) != 0)
      failure = std::string("cannot sync the database journal: ") + std::strerror(errno);
    lock.lock();
    syncing_ = false;
    if (!failure.empty()) {
      syncFailure_ = failure;
    } else {
      syncedGroups_ = std::max(syncedGroups_, target);
      ++syncs_;
    }
    syncCv_.notify_all();
  }
}

void Database::runSqliteBatch(std::vector<PendingWrite*>& batch) {
  auto& c = *writer_;
  try {
    c.exec("BEGIN IMMEDIATE");
  } catch (...) {
    for (auto* p : batch) p->error = std::current_exception();
    return;
  }
  if (batch.size() == 1) {
    try {
      (*batch[0]->job)(c);
      c.exec("COMMIT");
    } catch (...) {
      batch[0]->error = std::current_exception();
      try {
        c.exec("ROLLBACK");
      } catch (...) {
      }
    }
    return;
  }
  for (auto* p : batch) {
    try {
      c.exec("SAVEPOINT w");
      (*p->job)(c);
      c.exec("RELEASE w");
    } catch (...) {
      p->error = std::current_exception();
      try {
        c.exec("ROLLBACK TO w");
        c.exec("RELEASE w");
      } catch (...) {
      }
    }
  }
  try {
    c.exec("COMMIT");
  } catch (...) {
    auto e = std::current_exception();
    for (auto* p : batch)
      if (!p->error) p->error = e;
    try {
      c.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

Database::Stats Database::stats() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  auto s = stats_;
  s.queued = queue_.size();
  std::lock_guard<std::mutex> syncLock(syncMutex_);
  s.syncs = syncs_;
  return s;
}

int Database::schemaVersion() {
  return read([&](Conn& c) {
    if (engine_ == Engine::Sqlite) return static_cast<int>(c.scalar("PRAGMA user_version").value_or(0));
    return static_cast<int>(c.scalar("SELECT max(version) FROM mzSchema").value_or(0));
  });
}

void Database::migrate() {
  auto steps = migrations(engine_);
  const int target = static_cast<int>(steps.size());
  auto tooNew = [&](int current) {
    return DbError("database schema version " + std::to_string(current) +
                   " is newer than this mz-service understands (" + std::to_string(target) + ")");
  };
  if (engine_ == Engine::Sqlite) {
    int current = static_cast<int>(writer_->scalar("PRAGMA user_version").value_or(0));
    if (current > target) throw tooNew(current);
    for (int v = current; v < target; ++v) {
      writer_->exec("BEGIN IMMEDIATE");
      try {
        writer_->exec(steps[v]);
        writer_->exec("PRAGMA user_version=" + std::to_string(v + 1));
        writer_->exec("COMMIT");
      } catch (...) {
        writer_->exec("ROLLBACK");
        throw;
      }
    }
    return;
  }
  // PostgreSQL: instances starting together take turns (an advisory lock held for the
  // transaction); each step and its version row commit together.
  Lease lease(*pool_);
  auto& c = *lease.conn;
  c.exec("BEGIN");
  try {
    c.exec("SELECT pg_advisory_xact_lock(4415001)");
    c.exec("CREATE TABLE IF NOT EXISTS mzSchema (version BIGINT PRIMARY KEY, appliedAt BIGINT NOT NULL)");
    int current = static_cast<int>(c.scalar("SELECT max(version) FROM mzSchema").value_or(0));
    if (current > target) throw tooNew(current);
    for (int v = current; v < target; ++v) {
      c.exec(steps[v]);
      c.run("INSERT INTO mzSchema(version, appliedAt) VALUES(?1, ?2)", std::int64_t(v + 1),
            std::int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()));
    }
    c.exec("COMMIT");
  } catch (...) {
    try {
      c.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// --- notifications (PostgreSQL LISTEN / NOTIFY) ---

struct Database::Listener {
  std::unique_ptr<PostgresListener> impl;
};

void Database::listen(const std::string& channel, ListenFn fn) {
  if (engine_ != Engine::Postgres) return;
  auto l = std::make_unique<Listener>();
  l->impl = startPostgresListener(where_, channel, std::move(fn));
  listeners_.push_back(std::move(l));
}

void Database::notify(Conn& c, const std::string& channel, const std::string& payload) {
  if (c.engine() != Engine::Postgres) return;
  auto st = c.prepare("SELECT pg_notify(?1, ?2)");
  st.bindAll(postgresChannel(c, channel), payload);
  st.exec();
}

}  // namespace mz::svc
