// Database access for mz-service, the same for both engines:
// - SQLite (the embedded default): one writer connection, concurrent writes grouped into one
//   transaction and one sync (group commit), a pool of read-only connections, WAL journal;
// - PostgreSQL through libpq (a `postgresql://…` address): a pool of connections, writes run
//   SERIALIZABLE (or READ COMMITTED where the statements keep their own invariants, see
//   writeCommitted) and are run again when the server reports a serialization conflict.
// Statements are written once with numbered parameters (?1, ?2 …) and every value is bound, never
// spliced into the text. Migrations are versioned and run at start on both engines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mz::svc {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write that lost a serialization race (PostgreSQL); Database::write runs it again.
class DbRetry : public DbError {
 public:
  using DbError::DbError;
};

enum class Engine { Sqlite, Postgres };

// A bound value for a statement parameter.
struct Null {};
// Text bound without a copy: for large texts that outlive the statement's run (a chapter).
struct TextRef {
  std::string_view text;
};
// Binary data (compressed history text).
struct Blob {
  std::string_view bytes;
};

using Param = std::variant<Null, std::int64_t, double, std::string, std::string_view, Blob>;

// One running statement of an engine (made by Conn::prepare).
class StmtImpl {
 public:
  virtual ~StmtImpl() = default;
  // Runs with the bound parameters; the first row (if any) becomes current on next().
  virtual void start(const std::vector<Param>& params) = 0;
  virtual bool next() = 0;
  virtual std::int64_t i64(int col) const = 0;
  virtual double f64(int col) const = 0;
  virtual std::string str(int col) const = 0;
  virtual std::string blob(int col) const = 0;
  virtual bool isNull(int col) const = 0;
};

class Stmt {
 public:
  explicit Stmt(std::unique_ptr<StmtImpl> impl) : impl_(std::move(impl)) {}
  Stmt(Stmt&&) = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int idx, std::int64_t v) { return set(idx, v); }
  Stmt& bind(int idx, int v) { return set(idx, static_cast<std::int64_t>(v)); }
  Stmt& bind(int idx, double v) { return set(idx, v); }
  Stmt& bind(int idx, std::string_view v) { return set(idx, std::string(v)); }
  Stmt& bind(int idx, const std::string& v) { return set(idx, v); }
  Stmt& bind(int idx, std::string&& v) { return set(idx, std::move(v)); }
  Stmt& bind(int idx, const char* v) { return set(idx, std::string(v)); }
  Stmt& bind(int idx, Null) { return set(idx, Null{}); }
  Stmt& bind(int idx, TextRef v) { return set(idx, v.text); }
  Stmt& bind(int idx, Blob v) { return set(idx, v); }
  Stmt& bind(int idx, const std::optional<std::int64_t>& v) { return v ? bind(idx, *v) : bind(idx, Null{}); }
  Stmt& bind(int idx, const std::optional<std::string>& v) {
    return v ? bind(idx, std::string_view(*v)) : bind(idx, Null{});
  }

  template <typename... Args>
  Stmt& bindAll(Args&&... args) {
    int i = 1;
    (bind(i++, std::forward<Args>(args)), ...);
    return *this;
  }

  // Advances; true while a row is available.
  bool step() {
    if (!started_) {
      impl_->start(params_);
      started_ = true;
    }
    return impl_->next();
  }
  // Runs to completion (for statements without rows).
  void exec() {
    while (step()) {
    }
  }

  std::int64_t i64(int col) const { return impl_->i64(col); }
  double f64(int col) const { return impl_->f64(col); }
  std::string str(int col) const { return impl_->str(col); }
  std::string blob(int col) const { return impl_->blob(col); }
  bool isNull(int col) const { return impl_->isNull(col); }

 private:
  template <typename V>
  Stmt& set(int idx, V&& v) {
    if (idx < 1) throw DbError("bind: parameter index starts at 1");
    if (static_cast<std::size_t>(idx) > params_.size()) params_.resize(static_cast<std::size_t>(idx));
    params_[static_cast<std::size_t>(idx) - 1] = Param(std::forward<V>(v));
    return *this;
  }
  std::unique_ptr<StmtImpl> impl_;
  std::vector<Param> params_;
  bool started_ = false;
};

// A connection of either engine.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual Engine engine() const = 0;
  // Runs statements without parameters (schema, transaction control).
  virtual void exec(std::string_view sql) = 0;
  virtual Stmt prepare(std::string_view sql) = 0;
  // The id given to the row inserted last on this connection.
  virtual std::int64_t lastInsertId() = 0;
  // Rows changed by the last INSERT / UPDATE / DELETE.
  virtual std::int64_t changes() = 0;

  template <typename... Args>
  void run(std::string_view sql, Args&&... args) {
    auto s = prepare(sql);
    s.bindAll(std::forward<Args>(args)...);
    s.exec();
  }
  template <typename... Args>
  std::optional<std::int64_t> scalar(std::string_view sql, Args&&... args) {
    auto s = prepare(sql);
    s.bindAll(std::forward<Args>(args)...);
    if (!s.step() || s.isNull(0)) return std::nullopt;
    return s.i64(0);
  }
};

// Called with the payload of every notification on `channel` (PostgreSQL); see Database::listen.
using ListenFn = std::function<void(const std::string& payload)>;

class Database {
 public:
  // `where` is a SQLite file path, or a `postgresql://…` / `postgres://…` address.
  explicit Database(const std::string& where, std::size_t readers = 4);
  ~Database();

  static bool isPostgresAddress(std::string_view where);

  // How long a write waits for other writes before it gives up as busy.
  static constexpr std::chrono::seconds kWriteWait{5};

  Engine engine() const { return engine_; }

  // Runs fn inside a write transaction; rolls back fn's changes if it throws. On SQLite, writes
  // that arrive together share one transaction and one sync (each in its own savepoint, so one
  // that throws undoes only its own changes), and none is answered before its commit. On
  // PostgreSQL fn may run more than once (after a serialization conflict): it must only touch
  // the database. Throws DbError ("database is busy") when the writes stay taken for longer than
  // kWriteWait.
  template <typename F>
  auto write(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    using R = decltype(fn(std::declval<Conn&>()));
    if constexpr (std::is_void_v<R>) {
      runWrite([&](Conn& c) { fn(c); });
    } else {
      std::optional<R> result;
      runWrite([&](Conn& c) { result.emplace(fn(c)); });
      return std::move(*result);
    }
  }

  // Like write, but on PostgreSQL at READ COMMITTED, for writes whose statements keep their
  // invariants themselves: a check inside the UPDATE's WHERE (a version, "not used yet") with
  // changes() looked at afterwards, INSERT … ON CONFLICT, or a row locked by an UPDATE before the
  // rows that depend on it are read. Each statement sees what was committed when it started; an
  // UPDATE of a row another transaction holds waits for it and checks its WHERE again on the
  // newest row. No serialization conflicts, so no runs again but after a deadlock. The same as
  // write on SQLite (one writer at a time).
  template <typename F>
  auto writeCommitted(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    using R = decltype(fn(std::declval<Conn&>()));
    if constexpr (std::is_void_v<R>) {
      runWrite([&](Conn& c) { fn(c); }, true);
    } else {
      std::optional<R> result;
      runWrite([&](Conn& c) { result.emplace(fn(c)); }, true);
      return std::move(*result);
    }
  }

  // Runs fn on a read connection inside a read transaction (a consistent snapshot).
  template <typename F>
  auto read(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    using R = decltype(fn(std::declval<Conn&>()));
    if constexpr (std::is_void_v<R>) {
      runRead([&](Conn& c) { fn(c); });
    } else {
      std::optional<R> result;
      runRead([&](Conn& c) { result.emplace(fn(c)); });
      return std::move(*result);
    }
  }

  int schemaVersion();

  // PostgreSQL: sends a notification on `channel` to every connection listening (other instances
  // included); a no-op on SQLite. `listen` starts a thread that calls fn for each notification
  // until the Database is destroyed; it reconnects when the connection drops.
  void listen(const std::string& channel, ListenFn fn);
  static void notify(Conn& c, const std::string& channel, const std::string& payload);
  bool canListen() const { return engine_ == Engine::Postgres; }

  // Counters for the save benchmark and tests: transactions committed and writes they carried;
  // on SQLite also the syncs of the WAL file that made them durable, and the writes waiting now
  // for the next group.
  struct Stats {
    std::uint64_t commits = 0;
    std::uint64_t writes = 0;
    std::uint64_t syncs = 0;
    std::uint64_t queued = 0;
  };
  Stats stats();

  struct Pool;

 private:
  struct Listener;
  void runWrite(const std::function<void(Conn&)>& job, bool readCommitted = false);
  void runRead(const std::function<void(Conn&)>& job);
  void migrate();
  void runSqliteBatch(std::vector<struct PendingWrite*>& batch);
  void syncWal(std::uint64_t upTo);

  Engine engine_;
  std::string where_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Conn> writer_;  // SQLite only

  // SQLite group commit: writes wait in the queue; the first waiting thread that finds no batch
  // running takes the whole queue and commits it as one transaction.
  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<struct PendingWrite*> queue_;
  bool batchRunning_ = false;
  Stats stats_;

  // SQLite durability: groups are committed without a sync, then the WAL file is synced before
  // any of their writes is answered. A sync covers every group committed before it began, so
  // while one group waits for the disk the next one already runs its statements.
  std::atomic<std::uint64_t> committedGroups_{0};
  std::mutex syncMutex_;
  std::condition_variable syncCv_;
  std::uint64_t syncedGroups_ = 0;
  std::uint64_t syncs_ = 0;
  bool syncing_ = false;
  std::string syncFailure_;  // once a sync has failed, nothing written is trusted to be on disk
  int walFd_ = -1;
  std::string walPath_;
  bool walSync_ = false;  // false when the file could not use a WAL (then SQLite syncs each commit)

  std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace mz::svc
