// SQLite access for mz-service: one writer connection behind a mutex, a small pool of read-only
// connections for concurrent readers, WAL journal, busy timeout, versioned migrations.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mz::svc {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bound value for a statement parameter.
struct Null {};
// Text bound without a copy: for large texts that outlive the statement's run (a chapter).
struct TextRef {
  std::string_view text;
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int idx, std::int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Stmt& bind(int idx, double v);
  Stmt& bind(int idx, std::string_view v);
  Stmt& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, Null);
  Stmt& bind(int idx, TextRef v);
  Stmt& bind(int idx, const std::optional<std::int64_t>& v);
  Stmt& bind(int idx, const std::optional<std::string>& v);

  template <typename... Args>
  Stmt& bindAll(Args&&... args) {
    int i = 1;
    (bind(i++, std::forward<Args>(args)), ...);
    return *this;
  }

  // Advances; true while a row is available.
  bool step();
  // Runs to completion (for statements without rows).
  void exec();

  std::int64_t i64(int col) const;
  double f64(int col) const;
  std::string str(int col) const;
  bool isNull(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Conn {
 public:
  Conn(const std::filesystem::path& file, bool readOnly);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* raw() { return db_; }
  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }
  std::int64_t lastInsertId() const;
  int changes() const;

  // Shorthands.
  template <typename... Args>
  void run(std::string_view sql, Args&&... args) {
    Stmt s(db_, sql);
    s.bindAll(std::forward<Args>(args)...);
    s.exec();
  }
  template <typename... Args>
  std::optional<std::int64_t> scalar(std::string_view sql, Args&&... args) {
    Stmt s(db_, sql);
    s.bindAll(std::forward<Args>(args)...);
    if (!s.step() || s.isNull(0)) return std::nullopt;
    return s.i64(0);
  }

 private:
  sqlite3* db_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file, std::size_t readers = 4);

  // How long a write waits for another write to finish before it gives up as busy.
  static constexpr std::chrono::seconds kWriteWait{5};

  // Runs fn inside a write transaction (BEGIN IMMEDIATE); rolls back if fn throws. Throws
  // DbError ("database is busy") when the writer stays taken for longer than kWriteWait.
  template <typename F>
  auto write(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    std::unique_lock<std::timed_mutex> lock(writeMutex_, std::defer_lock);
    if (!lock.try_lock_for(kWriteWait)) throw DbError("database is busy: another write is still running");
    writer_->exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(fn(*writer_))>) {
        fn(*writer_);
        writer_->exec("COMMIT");
      } else {
        auto r = fn(*writer_);
        writer_->exec("COMMIT");
        return r;
      }
    } catch (...) {
      try {
        writer_->exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

  // Runs fn on a read-only connection (a consistent snapshot inside a read transaction).
  template <typename F>
  auto read(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    Lease lease(*this);
    lease.conn->exec("BEGIN");
    try {
      if constexpr (std::is_void_v<decltype(fn(*lease.conn))>) {
        fn(*lease.conn);
        lease.conn->exec("COMMIT");
      } else {
        auto r = fn(*lease.conn);
        lease.conn->exec("COMMIT");
        return r;
      }
    } catch (...) {
      try {
        lease.conn->exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

  int schemaVersion();

 private:
  struct Lease {
    explicit Lease(Database& d);
    ~Lease();
    Database& db;
    std::unique_ptr<Conn> conn;
  };
  void migrate();

  std::filesystem::path file_;
  std::timed_mutex writeMutex_;
  std::unique_ptr<Conn> writer_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Conn>> pool_;
};

}  // namespace mz::svc
