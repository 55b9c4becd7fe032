#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "mz/commands.hpp"
#include "utf8.hpp"

namespace mz {

namespace fs = std::filesystem;

PathResult configDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
    return PathResult{true, fs::path(xdg) / "com.mozhan.writing", {}};
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return PathResult{false, {}, "无法获取用户主目录"};
  return PathResult{true, fs::path(home) / ".config" / "com.mozhan.writing", {}};
}

PathResult dataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
    return PathResult{true, fs::path(xdg) / "com.mozhan.writing", {}};
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return PathResult{false, {}, "无法获取用户主目录"};
  return PathResult{true, fs::path(home) / ".local" / "share" / "com.mozhan.writing", {}};
}

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer of select_pieces when the page names a kept text the host does not hold (the host was
// started again, another text of the slot came in between, it was let go): send the whole text.
constexpr const char* kUnknownBase = "unknown text base: send the whole text";

std::string dbError(sqlite3* db) { return std::string("error returned from database: ") + sqlite3_errmsg(db); }

// The part after "sqlite:" as a path inside the folder, or an error.
fs::path databasePath(const fs::path& folder, const std::string& db) {
  constexpr std::string_view kScheme = "sqlite:";
  if (!std::string_view(db).starts_with(kScheme)) {
    throw SqlError("invalid database address \"" + db + "\": expected sqlite:NAME");
  }
  const std::string name = db.substr(kScheme.size());
  if (name.empty() || name.find('\0') != std::string::npos) {
    throw SqlError("invalid database address \"" + db + "\": missing file name");
  }
  const fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_path()) {
    throw SqlError("invalid database address \"" + db + "\": the file must stay in the configuration folder");
  }
  for (const auto& part : rel) {
    if (part == ".." || part == ".") {
      throw SqlError("invalid database address \"" + db + "\": the file must stay in the configuration folder");
    }
  }
  if (!rel.has_filename()) throw SqlError("invalid database address \"" + db + "\": missing file name");
  return folder / rel;
}

int onlyThisFile(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

void bindValue(sqlite3_stmt* stmt, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::boolean:
      sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
      } else {
        sqlite3_bind_double(stmt, index, static_cast<double>(u));
      }
      break;
    }
    case Json::value_t::number_float:
      sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // The value outlives the statement's use of it (both end within one call): no copy.
      sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    default: {
      // Arrays and objects are stored as their JSON text.
      const std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
}

// Binds "$N" / "?N" to values[N-1] and anonymous "?" to the value at its position. Values are
// always bound, never spliced into the statement text.
void bindAll(sqlite3_stmt* stmt, const Json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    std::size_t position = static_cast<std::size_t>(i);
    if (name != nullptr) {
      const std::string_view n(name);
      if (n.size() < 2 || (n[0] != '$' && n[0] != '?') ||
          n.substr(1).find_first_not_of("0123456789") != std::string_view::npos) {
        throw SqlError("unsupported parameter " + std::string(n) + ": use $1, $2, …");
      }
      position = std::strtoull(std::string(n.substr(1)).c_str(), nullptr, 10);
    }
    if (position == 0 || position > values.size()) {
      throw SqlError("no value for parameter $" + std::to_string(position) + " (" + std::to_string(values.size()) +
                     " given)");
    }
    bindValue(stmt, i, values[position - 1]);
  }
}

Json columnValue(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, col);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      return utf8::sanitize(std::string_view(p, static_cast<std::size_t>(n)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
      const int n = sqlite3_column_bytes(stmt, col);
      Json arr = Json::array();
      for (int k = 0; k < n; ++k) arr.push_back(p[k]);
      return arr;
    }
    default:
      return nullptr;
  }
}

class SqlFacility {
 public:
  explicit SqlFacility(fs::path folder) : folder_(std::move(folder)) {}

  std::string load(const std::string& db) {
    std::lock_guard lock(mutex_);
    if (dbs_.contains(db)) return db;
    fs::path folder = folder_;
    if (folder.empty()) {
      PathResult dir = configDir();
      if (!dir.ok) throw SqlError(dir.error);
      folder = dir.path;
    }
    const fs::path path = databasePath(folder, db);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw SqlError(ec.message());

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    DbPtr conn(raw);
    if (rc != SQLITE_OK) {
      throw SqlError(raw ? dbError(raw) : std::string("error returned from database: out of memory"));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // WAL with FULL sync: a statement that answered has reached the disk and survives a killed
    // process or a power cut.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
      if (sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) throw SqlError(dbError(raw));
    }
    // Statements reach this database file only: no other file can be attached (which VACUUM INTO
    // needs as well), whatever a page sends.
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(raw, &onlyThisFile, nullptr);
    dbs_.emplace(db, std::move(conn));
    return db;
  }

  // Runs every statement of `query`; answers the rows of the last statement that produced rows
  // (select) or the change count (execute). Several statements outside a transaction run inside
  // a savepoint, so a failing one leaves none of the earlier ones applied.
  Json run(const std::string& db, const std::string& query, const Json& values, bool wantRows) {
    std::lock_guard lock(mutex_);
    return runLocked(db, query, values, wantRows);
  }

  Json runLocked(const std::string& db, const std::string& query, const Json& values, bool wantRows) {
    auto it = dbs_.find(db);
    if (it == dbs_.end()) throw SqlError("database " + db + " not loaded");
    sqlite3* conn = it->second.get();

    bool wrapped = false;
    try {
      Json result = runStatements(conn, query, values, wantRows, wrapped);
      if (wrapped && sqlite3_exec(conn, "RELEASE mz_query", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw SqlError(dbError(conn));
      }
      return result;
    } catch (...) {
      if (wrapped) sqlite3_exec(conn, "ROLLBACK TO mz_query; RELEASE mz_query", nullptr, nullptr, nullptr);
      throw;
    }
  }

  bool close(const std::optional<std::string>& db) {
    std::lock_guard lock(mutex_);
    if (db) {
      auto it = dbs_.find(*db);
      if (it == dbs_.end()) throw SqlError("database " + *db + " not loaded");
      dbs_.erase(it);
    } else {
      dbs_.clear();
    }
    return true;
  }

  // select_pieces: the value of parameter `at` is a text the page sends in pieces. The host keeps
  // the pieces of the last such text of each window and slot under a generation number, so that
  // the page's next text of that slot (a chapter's record after a keystroke) needs only the
  // pieces that changed; [from, count] stands for pieces of the kept text. The statement gets the
  // whole text, exactly as if the page had sent it in one string.
  Json runPieces(const std::string& label, const std::string& db, const std::string& query, Json values,
                 const ArgReader& text) {
    const std::string slot = text.string("slot");
    if (slot.empty() || slot.size() > kMaxSlot) {
      throw InvalidArgs(text.command(), "text", "field `slot`: expected 1 to 512 bytes");
    }
    const std::uint64_t at = text.uint64("at");
    if (at == 0 || at > values.size() || !values[at - 1].is_null()) {
      throw InvalidArgs(text.command(), "text", "field `at`: expected the place of a null value in `values`");
    }
    const std::uint64_t base = text.uint64("base");
    const Json& parts = text.any("parts");
    if (!parts.is_array()) throw InvalidArgs(text.command(), "text", "field `parts`: expected an array");

    std::lock_guard lock(mutex_);
    const std::string key = label + '\n' + slot;
    const Pieces* kept = nullptr;
    if (base != 0) {
      auto it = held_.find(key);
      if (it == held_.end() || it->second.generation != base) throw SqlError(kUnknownBase);
      kept = &it->second.pieces;
    }
    Pieces pieces;
    std::size_t length = 0;
    for (const Json& part : parts) {
      if (part.is_string()) {
        pieces.push_back(std::make_shared<const std::string>(part.get_ref<const std::string&>()));
        length += pieces.back()->size();
        continue;
      }
      // [from, count]: two integers of at least 0 (a JSON number may arrive signed or unsigned).
      auto place = [](const Json& n, std::uint64_t& out) {
        if (n.is_number_unsigned()) out = n.get<std::uint64_t>();
        else if (n.is_number_integer() && n.get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(n.get<std::int64_t>());
        else return false;
        return true;
      };
      std::uint64_t from = 0;
      std::uint64_t count = 0;
      if (!part.is_array() || part.size() != 2 || !place(part[0], from) || !place(part[1], count)) {
        throw InvalidArgs(text.command(), "text", "field `parts`: expected strings and [from, count] pairs");
      }
      if (kept == nullptr || from > kept->size() || count > kept->size() - from) {
        throw InvalidArgs(text.command(), "text", "field `parts`: [" + std::to_string(from) + ", " +
                                                      std::to_string(count) + "] is outside the kept text");
      }
      for (auto p = kept->begin() + static_cast<std::ptrdiff_t>(from), end = p + static_cast<std::ptrdiff_t>(count);
           p != end; ++p) {
        pieces.push_back(*p);
        length += (*p)->size();
      }
    }
    std::string whole;
    whole.reserve(length);
    for (const auto& p : pieces) whole += *p;
    values[at - 1] = std::move(whole);

    // The old pieces are let go whatever happens: the page sends the whole text after a failure.
    held_.erase(key);
    Json rows = runLocked(db, query, values, true);
    const std::uint64_t generation = nextGeneration_++;
    if (held_.size() >= kMaxHeld) {
      auto oldest = held_.begin();
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
      }
      held_.erase(oldest);
    }
    held_[key] = Held{generation, ++clock_, std::move(pieces)};
    return Json{{"rows", std::move(rows)}, {"generation", generation}};
  }

 private:
  static bool blankTail(const char* tail, const char* end) {
    for (; tail < end; ++tail) {
      if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r' && *tail != ';') return false;
    }
    return true;
  }

  // BEGIN, COMMIT and friends manage their own transaction and cannot sit inside a savepoint.
  static bool controlsTransaction(sqlite3_stmt* stmt) {
    std::string_view sql = sqlite3_sql(stmt);
    const auto start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    std::string word;
    for (char c : sql.substr(start)) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
      word += static_cast<char>(c >= 'a' ? c - 32 : c);
    }
    return word == "BEGIN" || word == "COMMIT" || word == "END" || word == "ROLLBACK" || word == "SAVEPOINT" ||
           word == "RELEASE";
  }

  static Json runStatements(sqlite3* conn, const std::string& query, const Json& values, bool wantRows,
                            bool& wrapped) {
    Json rows = Json::array();
    std::int64_t changes = 0;
    const char* tail = query.c_str();
    const char* end = query.c_str() + query.size();
    bool any = false;
    while (tail < end) {
      sqlite3_stmt* raw = nullptr;
      const char* next = nullptr;
      if (sqlite3_prepare_v2(conn, tail, static_cast<int>(end - tail), &raw, &next) != SQLITE_OK) {
        throw SqlError(dbError(conn));
      }
      StmtPtr stmt(raw);
      tail = next;
      if (!stmt) continue;  // white space or a comment
      if (!any && sqlite3_get_autocommit(conn) != 0 && !blankTail(tail, end) && !controlsTransaction(stmt.get())) {
        if (sqlite3_exec(conn, "SAVEPOINT mz_query", nullptr, nullptr, nullptr) != SQLITE_OK) {
          throw SqlError(dbError(conn));
        }
        wrapped = true;
      }
      any = true;
      bindAll(stmt.get(), values);
      const int columns = sqlite3_column_count(stmt.get());
      Json stmtRows = Json::array();
      const auto totalBefore = sqlite3_total_changes64(conn);
      int rc;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        if (!wantRows) continue;
        Json row = Json::object();
        for (int c = 0; c < columns; ++c) {
          row[utf8::sanitize(sqlite3_column_name(stmt.get(), c))] = columnValue(stmt.get(), c);
        }
        stmtRows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) throw SqlError(dbError(conn));
      // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so only read it when
      // this statement changed rows (DDL leaves the total alone).
      if (sqlite3_total_changes64(conn) != totalBefore) changes += sqlite3_changes64(conn);
      if (columns > 0) rows = std::move(stmtRows);
    }
    if (!any) throw SqlError("error returned from database: empty query");
    if (wantRows) return rows;
    return Json{{"rowsAffected", changes}, {"lastInsertId", sqlite3_last_insert_rowid(conn)}};
  }

  using Pieces = std::vector<std::shared_ptr<const std::string>>;
  struct Held {
    std::uint64_t generation = 0;
    std::uint64_t used = 0;
    Pieces pieces;
  };
  static constexpr std::size_t kMaxSlot = 512;
  // Texts kept at once (a chapter's record each, a few MB at most); the least recently sent goes.
  static constexpr std::size_t kMaxHeld = 16;

  fs::path folder_;
  std::mutex mutex_;
  std::map<std::string, DbPtr> dbs_;
  std::map<std::string, Held> held_;
  std::uint64_t nextGeneration_ = 1;
  std::uint64_t clock_ = 0;
};

}  // namespace

void registerSqlFacility(CommandRegistry& registry) { registerSqlFacility(registry, fs::path()); }

void registerSqlFacility(CommandRegistry& registry, fs::path folder) {
  auto sql = std::make_shared<SqlFacility>(std::move(folder));
  registry.addFacility("plugin:sql|load", syncHandler("plugin:sql|load", [sql](const ArgReader& a, const CallContext&) {
                         return Outcome::success(sql->load(a.string("db")));
                       }));
  auto query = [sql](bool wantRows) {
    return [sql, wantRows](const ArgReader& a, const CallContext&) {
      const std::string db = a.string("db");
      const std::string q = a.string("query");
      static const Json kNoValues = Json::array();
      const Json* values = a.optArrayRef("values");
      return Outcome::success(sql->run(db, q, values ? *values : kNoValues, wantRows));
    };
  };
  registry.addFacility("plugin:sql|select", syncHandler("plugin:sql|select", query(true)));
  registry.addFacility("plugin:sql|execute", syncHandler("plugin:sql|execute", query(false)));
  registry.addFacility("plugin:sql|select_pieces",
                       syncHandler("plugin:sql|select_pieces", [sql](const ArgReader& a, const CallContext& ctx) {
                         const Json* values = a.optArrayRef("values");
                         return Outcome::success(sql->runPieces(ctx.label, a.string("db"), a.string("query"),
                                                                values ? *values : Json::array(), a.object("text")));
                       }));
  registry.addFacility("plugin:sql|close", syncHandler("plugin:sql|close", [sql](const ArgReader& a,
                                                                                  const CallContext&) {
                         return Outcome::success(sql->close(a.optString("db")));
                       }));
}

}  // namespace mz
