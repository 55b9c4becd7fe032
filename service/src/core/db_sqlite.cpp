// SQLite engine: prepared statements are kept per connection and reused.
#include <sqlite3.h>

#include <unordered_map>

#include "core/db_engines.hpp"

namespace mz::svc {

namespace {

void check(sqlite3* db, int rc, std::string_view what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

struct Cached {
  sqlite3_stmt* st = nullptr;
  bool inUse = false;
};

class SqliteStmt final : public StmtImpl {
 public:
  SqliteStmt(sqlite3* db, sqlite3_stmt* st, Cached* cached) : db_(db), st_(st), cached_(cached) {}
  ~SqliteStmt() override {
    if (cached_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
      cached_->inUse = false;
    } else {
      sqlite3_finalize(st_);
    }
  }
  void start(const std::vector<Param>& params) override {
    int i = 0;
    for (const auto& p : params) {
      ++i;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) return sqlite3_bind_null(st_, i);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(st_, i, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st_, i, v);
            else if constexpr (std::is_same_v<T, std::string>)
              return sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
            else if constexpr (std::is_same_v<T, std::string_view>)
              return sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
            else
              return sqlite3_bind_blob64(st_, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
          },
          p);
      check(db_, rc, "bind");
    }
  }
  bool next() override {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    check(db_, rc, "step");
    return false;
  }
  std::int64_t i64(int col) const override { return sqlite3_column_int64(st_, col); }
  double f64(int col) const override { return sqlite3_column_double(st_, col); }
  std::string str(int col) const override {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string();
  }
  std::string blob(int col) const override {
    auto p = static_cast<const char*>(sqlite3_column_blob(st_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string();
  }
  bool isNull(int col) const override { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
  Cached* cached_;
};

// The WAL's length in pages past which the writer copies it back itself: the checkpointer keeps it
// far shorter, so this is reached only when that fails.
constexpr int kWriterCheckpointPages = 65536;

int walHook(void* walPages, sqlite3* db, const char* name, int pages) {
  static_cast<std::atomic<std::int64_t>*>(walPages)->store(pages, std::memory_order_relaxed);
  if (pages >= kWriterCheckpointPages) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

class SqliteConn final : public Conn {
 public:
  SqliteConn(const std::string& file, bool readOnly, std::atomic<std::int64_t>* walPages) {
    int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    flags |= SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("cannot open database " + file + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys=ON");
    if (!readOnly) {
      exec("PRAGMA journal_mode=WAL");
      // A commit is written to the WAL file here; Database syncs the WAL file itself before any
      // write of the commit is answered (one sync for every group committed since the last), so
      // an answered write survives a killed process and a power loss. The database's checkpointer
      // copies the WAL back into the database off the writers' path (syncing the WAL first); the
      // writer (given walPages) only steps in when the WAL has grown past 256 MB, otherwise at
      // 16 MB (4096 pages).
      exec("PRAGMA synchronous=NORMAL");
      exec("PRAGMA wal_autocheckpoint=4096");
      if (walPages) sqlite3_wal_hook(db_, walHook, walPages);  // in place of the automatic checkpoint
      // Room for a whole group of chapter saves (each rewrites some 20 pages of text and
      // document) without spilling pages into the WAL before the commit.
      exec("PRAGMA cache_size=-65536");
    }
  }
  ~SqliteConn() override {
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
    sqlite3_close_v2(db_);
  }
  Engine engine() const override { return Engine::Sqlite; }
  void exec(std::string_view sql) override {
    std::string s(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw DbError(msg);
    }
  }
  Stmt prepare(std::string_view sql) override {
    auto it = cache_.find(std::string(sql));
    if (it != cache_.end() && !it->second.inUse) {
      it->second.inUse = true;
      return Stmt(std::make_unique<SqliteStmt>(db_, it->second.st, &it->second));
    }
    sqlite3_stmt* st = nullptr;
    check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr), "prepare");
    if (it == cache_.end() && cache_.size() < 256) {
      auto& c = cache_[std::string(sql)];
      c.st = st;
      c.inUse = true;
      return Stmt(std::make_unique<SqliteStmt>(db_, st, &c));
    }
    return Stmt(std::make_unique<SqliteStmt>(db_, st, nullptr));
  }
  std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
  std::int64_t changes() override { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
  // std::unordered_map keeps element addresses when it grows.
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace

std::unique_ptr<Conn> openSqlite(const std::string& file, bool readOnly, std::atomic<std::int64_t>* walPages) {
  return std::make_unique<SqliteConn>(file, readOnly, walPages);
}

}  // namespace mz::svc
