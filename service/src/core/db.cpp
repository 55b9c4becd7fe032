#include "core/db.hpp"

#include <string>

namespace mz::svc {

namespace {

void check(sqlite3* db, int rc, std::string_view what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

// Each entry moves the schema one version up. Never edit a released entry: add a new one.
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

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st_, nullptr),
        "prepare");
}
Stmt::~Stmt() { sqlite3_finalize(st_); }

Stmt& Stmt::bind(int idx, std::int64_t v) {
  check(db_, sqlite3_bind_int64(st_, idx, v), "bind");
  return *this;
}
Stmt& Stmt::bind(int idx, double v) {
  check(db_, sqlite3_bind_double(st_, idx, v), "bind");
  return *this;
}
Stmt& Stmt::bind(int idx, std::string_view v) {
  check(db_, sqlite3_bind_text64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
        "bind");
  return *this;
}
Stmt& Stmt::bind(int idx, TextRef v) {
  check(db_, sqlite3_bind_text64(st_, idx, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8), "bind");
  return *this;
}
Stmt& Stmt::bind(int idx, Null) {
  check(db_, sqlite3_bind_null(st_, idx), "bind");
  return *this;
}
Stmt& Stmt::bind(int idx, const std::optional<std::int64_t>& v) {
  return v ? bind(idx, *v) : bind(idx, Null{});
}
Stmt& Stmt::bind(int idx, const std::optional<std::string>& v) {
  return v ? bind(idx, std::string_view(*v)) : bind(idx, Null{});
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  check(db_, rc, "step");
  return false;
}
void Stmt::exec() {
  while (step()) {
  }
}
std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::f64(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::str(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string();
}
bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Conn::Conn(const std::filesystem::path& file, bool readOnly) {
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  flags |= SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open database " + file.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA foreign_keys=ON");
  if (!readOnly) {
    exec("PRAGMA journal_mode=WAL");
    // Authors' chapters live here: every commit reaches the disk before we answer.
    exec("PRAGMA synchronous=FULL");
  }
}
Conn::~Conn() { sqlite3_close_v2(db_); }

void Conn::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw DbError(msg);
  }
}
std::int64_t Conn::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int Conn::changes() const { return sqlite3_changes(db_); }

Database::Database(const std::filesystem::path& file, std::size_t readers) : file_(file) {
  writer_ = std::make_unique<Conn>(file_, false);
  migrate();
  for (std::size_t i = 0; i < readers; ++i) pool_.push_back(std::make_unique<Conn>(file_, true));
}

Database::Lease::Lease(Database& d) : db(d) {
  {
    std::lock_guard<std::mutex> lock(db.poolMutex_);
    if (!db.pool_.empty()) {
      conn = std::move(db.pool_.back());
      db.pool_.pop_back();
    }
  }
  if (!conn) conn = std::make_unique<Conn>(db.file_, true);
}
Database::Lease::~Lease() {
  std::lock_guard<std::mutex> lock(db.poolMutex_);
  if (db.pool_.size() < 16) db.pool_.push_back(std::move(conn));
}

int Database::schemaVersion() {
  std::lock_guard<std::timed_mutex> lock(writeMutex_);
  return static_cast<int>(writer_->scalar("PRAGMA user_version").value_or(0));
}

void Database::migrate() {
  const int target = static_cast<int>(std::size(kMigrations));
  int current = static_cast<int>(writer_->scalar("PRAGMA user_version").value_or(0));
  if (current > target) {
    throw DbError("database schema version " + std::to_string(current) +
                  " is newer than this mz-service understands (" + std::to_string(target) + ")");
  }
  for (int v = current; v < target; ++v) {
    writer_->exec("BEGIN IMMEDIATE");
    try {
      writer_->exec(kMigrations[v]);
      writer_->exec("PRAGMA user_version=" + std::to_string(v + 1));
      writer_->exec("COMMIT");
    } catch (...) {
      writer_->exec("ROLLBACK");
      throw;
    }
  }
}

}  // namespace mz::svc
