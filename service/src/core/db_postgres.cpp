// PostgreSQL engine through libpq. Statements keep their numbered parameters (?1 becomes $1) and
// values go separately: text as text, blobs as binary, never spliced into SQL. A statement is
// prepared on the server the first time a connection runs it and executed by name afterwards
// (parsed and planned once per connection, not at every call).
#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <optional>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "core/db_engines.hpp"

namespace mz::svc {

namespace {

// "?12" outside quotes becomes "$12".
std::string dollarParams(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char ch = sql[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      ch = '$';
    }
    out += ch;
  }
  return out;
}

[[noreturn]] void raise(PGconn* conn, PGresult* res) {
  std::string state = res ? (PQresultErrorField(res, PG_DIAG_SQLSTATE) ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : "") : "";
  std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
  if (res) PQclear(res);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  // Serialization failure and deadlock: the write is run again.
  if (state == "40001" || state == "40P01") throw DbRetry(msg);
  // Lock or statement timeouts and too many connections read as busy.
  if (state == "55P03" || state == "57014" || state == "53300") throw DbError("database is busy: " + msg);
  throw DbError(msg.empty() ? "PostgreSQL error" : msg);
}

class PgConn;

// A statement text of a connection: its numbered form, and its server-side name once prepared.
struct PgText {
  std::string sql;
  std::string name;  // empty until prepared
};

class PgStmt final : public StmtImpl {
 public:
  PgStmt(PgConn& conn, PgText& text) : conn_(conn), text_(text) {}
  ~PgStmt() override {
    if (res_) PQclear(res_);
  }
  void start(const std::vector<Param>& params) override;
  bool next() override { return ++row_ < rows_; }
  std::int64_t i64(int col) const override {
    const char* v = PQgetvalue(res_, row_, col);
    if (v[0] == 't' && v[1] == 0) return 1;
    if (v[0] == 'f' && v[1] == 0) return 0;
    std::int64_t n = 0;
    std::from_chars(v, v + std::strlen(v), n);
    return n;
  }
  double f64(int col) const override { return std::strtod(PQgetvalue(res_, row_, col), nullptr); }
  std::string str(int col) const override {
    return std::string(PQgetvalue(res_, row_, col), static_cast<std::size_t>(PQgetlength(res_, row_, col)));
  }
  std::string blob(int col) const override {
    if (PQgetisnull(res_, row_, col)) return {};
    std::size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(res_, row_, col)), &n);
    if (!raw) throw DbError("could not read binary column");
    std::string out(reinterpret_cast<char*>(raw), n);
    PQfreemem(raw);
    return out;
  }
  bool isNull(int col) const override { return PQgetisnull(res_, row_, col); }

 private:
  PgConn& conn_;
  PgText& text_;
  PGresult* res_ = nullptr;
  int rows_ = 0;
  int row_ = -1;
};

class PgConn final : public Conn {
 public:
  explicit PgConn(const std::string& address) {
    conn_ = PQconnectdb(address.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
      if (conn_) PQfinish(conn_);
      conn_ = nullptr;
      throw DbError("cannot connect to PostgreSQL: " + msg);
    }
    PQsetClientEncoding(conn_, "UTF8");
    // Chapter texts and documents are stored out of line and compressed by the server: lz4 takes
    // a fraction of the CPU of the default (pglz) for the same room. Servers built without lz4
    // keep their default.
    PQclear(PQexec(conn_, "SET default_toast_compression = 'lz4'"));
  }
  ~PgConn() override {
    if (conn_) PQfinish(conn_);
  }
  PGconn* raw() { return conn_; }
  Engine engine() const override { return Engine::Postgres; }
  void exec(std::string_view sql) override {
    PGresult* res = PQexec(conn_, std::string(sql).c_str());
    auto st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) raise(conn_, res);
    PQclear(res);
  }
  Stmt prepare(std::string_view sql) override {
    auto it = texts_.find(std::string(sql));
    if (it == texts_.end()) it = texts_.emplace(std::string(sql), PgText{dollarParams(sql), {}}).first;
    return Stmt(std::make_unique<PgStmt>(*this, it->second));
  }
  // A name for the next statement prepared on the server; none once a connection holds many
  // (statements built for lists of varying length run unprepared then).
  std::optional<std::string> nextName() {
    if (prepared_ >= kMaxPrepared) return std::nullopt;
    return "mz" + std::to_string(++prepared_);
  }
  std::int64_t lastInsertId() override { return scalar("SELECT lastval()").value_or(0); }
  std::int64_t changes() override { return changes_; }
  void setChanges(std::int64_t n) { changes_ = n; }

 private:
  PGconn* conn_ = nullptr;
  static constexpr int kMaxPrepared = 400;
  std::unordered_map<std::string, PgText> texts_;
  int prepared_ = 0;
  std::int64_t changes_ = 0;
};

void PgStmt::start(const std::vector<Param>& params) {
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Null>) {
            values[i] = nullptr;
          } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
            texts[i] = std::to_string(v);
            values[i] = texts[i].c_str();
          } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
            // Text may not hold NUL in PostgreSQL: refused here with a clear error.
            if (std::string_view(v).find('\0') != std::string_view::npos)
              throw DbError("text with a NUL character cannot be stored");
            if constexpr (std::is_same_v<T, std::string>) {
              values[i] = v.c_str();
            } else {
              texts[i] = std::string(v);
              values[i] = texts[i].c_str();
            }
          } else {
            values[i] = v.bytes.data();
            lengths[i] = static_cast<int>(v.bytes.size());
            formats[i] = 1;
          }
        },
        params[i]);
  }
  const int n = static_cast<int>(params.size());
  if (text_.name.empty()) {
    if (auto name = conn_.nextName()) {
      PGresult* made = PQprepare(conn_.raw(), name->c_str(), text_.sql.c_str(), n, nullptr);
      if (PQresultStatus(made) != PGRES_COMMAND_OK) raise(conn_.raw(), made);
      PQclear(made);
      text_.name = *name;
    }
  }
  res_ = text_.name.empty()
             ? PQexecParams(conn_.raw(), text_.sql.c_str(), n, nullptr, values.data(), lengths.data(), formats.data(), 0)
             : PQexecPrepared(conn_.raw(), text_.name.c_str(), n, values.data(), lengths.data(), formats.data(), 0);
  auto st = PQresultStatus(res_);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    auto* r = res_;
    res_ = nullptr;
    raise(conn_.raw(), r);
  }
  rows_ = PQntuples(res_);
  const char* tuples = PQcmdTuples(res_);
  conn_.setChanges(tuples && *tuples ? std::atoll(tuples) : 0);
}

std::string channelFor(const std::string& schema, const std::string& channel) {
  std::string out = "mz_" + schema + "_" + channel;
  if (out.size() > 63) out.resize(63);
  return out;
}

class PgListener final : public PostgresListener {
 public:
  PgListener(std::string address, std::string channel, ListenFn fn)
      : address_(std::move(address)), channel_(std::move(channel)), fn_(std::move(fn)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~PgListener() override {
    stop_ = true;
    thread_.join();
  }

 private:
  void loop() {
    bool first = true;
    while (!stop_) {
      std::unique_ptr<PgConn> c;
      try {
        c = std::make_unique<PgConn>(address_);
        auto schema = c->prepare("SELECT current_schema()");
        schema.step();
        std::string name = channelFor(schema.str(0), channel_);
        std::string quoted = "\"";
        for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        quoted += '"';
        c->exec("LISTEN " + quoted);
      } catch (const std::exception&) {
        sleepAWhile();
        continue;
      }
      // After a reconnect, notifications sent while away are lost: the callback hears an empty
      // payload and looks for itself.
      if (!first) fn_("");
      first = false;
      PGconn* raw = c->raw();
      while (!stop_) {
        pollfd pfd{PQsocket(raw), POLLIN, 0};
        int r = ::poll(&pfd, 1, 200);
        if (r < 0) break;
        if (r == 0) continue;
        if (!PQconsumeInput(raw)) break;
        while (PGnotify* n = PQnotifies(raw)) {
          std::string payload = n->extra ? n->extra : "";
          PQfreemem(n);
          try {
            fn_(payload);
          } catch (...) {
          }
        }
      }
      if (!stop_) sleepAWhile();
    }
  }
  void sleepAWhile() {
    for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string address_, channel_;
  ListenFn fn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Conn> openPostgres(const std::string& address) { return std::make_unique<PgConn>(address); }

bool postgresHealthy(Conn& c) {
  auto* pg = dynamic_cast<PgConn*>(&c);
  return pg && PQstatus(pg->raw()) == CONNECTION_OK && PQtransactionStatus(pg->raw()) == PQTRANS_IDLE;
}

std::string postgresChannel(Conn& c, const std::string& channel) {
  auto st = c.prepare("SELECT current_schema()");
  st.step();
  return channelFor(st.str(0), channel);
}

std::unique_ptr<PostgresListener> startPostgresListener(const std::string& address, const std::string& channel,
                                                        ListenFn fn) {
  return std::make_unique<PgListener>(address, channel, std::move(fn));
}

}  // namespace mz::svc
