/*
 * Runs the service's HTTP and WebSocket front end on RESTinio over GuardedSocket connections. Each
 * request arrives in onRequest on a socket thread, which sorts it into a lane (worker pool) by its
 * route, caps the body bytes being handled, and hands it to route. route sends it on to api, the
 * notice socket, uploads or static files. api builds a Ctx, authenticates, runs the router's
 * handler and answers with a JSON envelope, a raw file or a deferred stream through LaterReply.
 * start launches the server and a notice poller thread, and stop winds these down in a fixed
 * order.
 */
#include "server.hpp"

#include <restinio/all.hpp>
#include <restinio/utils/base64.hpp>
#include <restinio/utils/sha1.hpp>
#include <restinio/websocket/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/guarded_socket.hpp"
#include "core/util.hpp"
#include "ai/engine.hpp"
#include "breakdown/breakdown.hpp"
#include "breakdown/worker.hpp"
#include "core/workers.hpp"
#include "uploads/uploads.hpp"

namespace mz::svc {

namespace rws = restinio::websocket::basic;

// Found by argument-dependent lookup from RESTinio's connection code: plain TCP, no handshake.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(GuardedSocket&, Connection&, StartRead start, Failed) {
  start();
}
// No TLS is used, so state listeners get no TLS socket to inspect.
inline restinio::impl::tls_socket_t* make_tls_socket_pointer_for_state_listener(GuardedSocket&) noexcept {
  return nullptr;
}

namespace {

// Same as RESTinio's default traits except that connections are GuardedSocket streams.
struct SvcTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                      restinio::default_request_handler_t, restinio::default_strand_t,
                                      GuardedSocket> {
  // Needed for max_parallel_connections in start to take effect.
  static constexpr bool use_connection_count_limiter = true;
};

// Notice sockets one author may hold open at a time (a few windows and browser tabs).
constexpr std::size_t kMaxNoticeSocketsPerAuthor = 8;
// Bytes of request bodies waiting for or in a handler, over all lanes.
constexpr std::uint64_t kMaxHandlingBodyBytes = 256ull * 1024 * 1024;

using Req = restinio::request_handle_t;

// Reason phrase for the status line. Codes not listed fall back by range: 502 becomes "Internal
// Server Error", 418 becomes "Error".
const char* reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return code >= 500 ? "Internal Server Error" : "Error";
  }
}

// Value of one hex digit in either case, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' becomes a space only in query strings. nullopt on a broken escape.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two characters after it: "ab%4" has '%' at index 2, and 2 + 2 >= 4, so it is
      // refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Two hex digits make one byte: "%2F" gives 2*16 + 15 = 47, a '/'.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Looks up the lower-cased extension, so "LOGO.PNG" gets image/png. Unknown or missing extensions
// get application/octet-stream.
std::string contentTypeFor(const std::filesystem::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
      {".otf", "font/otf"}, {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"}, {".wav", "audio/wav"},
      {".sig", "text/plain; charset=utf-8"}, {".zip", "application/zip"},
      {".gz", "application/gzip"}, {".exe", "application/octet-stream"},
      {".msi", "application/octet-stream"}};
  auto ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Resolves a request path below `root`, refusing anything that could leave it.
std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& root, std::string_view rel) {
  // Decoding comes before the split, so an encoded "%2E%2E" is seen as ".." and refused, and an
  // encoded slash separates segments like a real one.
  auto decoded = percentDecode(rel, false);
  if (!decoded) return std::nullopt;
  std::filesystem::path out = root;
  std::string_view s(*decoded);
  std::size_t pos = 0;
  // Walks '/'-separated segments. Empty and "." segments are skipped, while "..", NUL and
  // backslash refuse the whole path.
  while (pos <= s.size()) {
    auto next = s.find('/', pos);
    auto seg = s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (seg == "..") return std::nullopt;
    if (seg.find('\0') != std::string_view::npos || seg.find('\\') != std::string_view::npos)
      return std::nullopt;
    if (!seg.empty() && seg != ".") out /= std::string(seg);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  std::error_code ec;
  // weakly_canonical resolves symlinks in the parts that exist, so a link pointing out of root is
  // caught by the prefix test below.
  auto canonRoot = std::filesystem::weakly_canonical(root, ec);
  auto canon = std::filesystem::weakly_canonical(out, ec);
  if (ec) return std::nullopt;
  auto r = canonRoot.string(), c = canon.string();
  // The result must be root itself or lie under root followed by '/'. The added slash keeps a root
  // of /srv/ui from accepting /srv/ui2.
  if (c != r && c.rfind(r + "/", 0) != 0) return std::nullopt;
  return canon;
}

// Only regular files are read, and the whole file goes into memory. Directories and missing files
// give nullopt.
std::optional<std::string> readFile(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Content-Disposition with an ASCII fallback and the UTF-8 name.
std::string disposition(const std::string& name) {
  std::string ascii, enc;
  for (unsigned char c : name) {
    ascii += (c < 0x80 && c != '"' && c != '\\' && c >= 0x20) ? static_cast<char>(c) : '_';
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      enc += static_cast<char>(c);
    } else {
      char buf[4];
      // buf holds '%', two hex digits and the terminator.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      enc += buf;
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + enc;
}

}  // namespace

// A reply sent later from any thread: an envelope, or an event stream over chunked HTTP.
class LaterReply : public ReplySink, public std::enable_shared_from_this<LaterReply> {
 public:
  using Envelope = std::function<void(const Req&, int, int, const std::string&, const json&)>;
  using Head = std::function<void(restinio::response_builder_t<restinio::chunked_output_t>&, const Req&)>;
  // env sends a one-shot envelope and head writes the stream's headers. Both are supplied by api.
  LaterReply(Req req, Envelope env, Head head) : req_(std::move(req)), env_(std::move(env)), head_(std::move(head)) {}
  // If the handler dropped the sink without ending it, an open stream is closed and an unopened
  // one gets a 500 envelope, so the client is always answered. Exceptions are swallowed because a
  // destructor must not throw.
  ~LaterReply() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ended_) return;
    try {
      if (out_) out_->done();
      else env_(req_, 500, 500, "服务异常，请稍后重试", nullptr);
    } catch (const std::exception&) {
    }
  }

  // Only the first end counts. Once a stream is open, an envelope can no longer be sent.
  void envelope(int http, int code, const std::string& msg, const json& data) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ended_ || out_) return;
    ended_ = true;
    env_(req_, http, code, msg, data);
  }
  // Starts the chunked reply and flushes the headers at once, so the client sees the stream before
  // the first chunk.
  void open() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ended_ || out_) return;
    out_.emplace(req_->create_response<restinio::chunked_output_t>());
    head_(*out_, req_);
    out_->flush();
  }
  // then receives true once the chunk is written. It receives false if the stream is not open, has
  // ended, or the client has gone, and in that last case the write is skipped.
  void write(std::string bytes, std::function<void(bool)> then) override {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (out_ && !ended_ && !gone_) {
        out_->append_chunk(std::move(bytes));
        // Capturing self keeps the reply alive until the flush completes, even if the handler has
        // let go of it.
        out_->flush([self = shared_from_this(), then = std::move(then)](const asio::error_code& ec) {
          // Set on an I/O thread without the lock, hence atomic. Later writes are then dropped.
          if (ec) self->gone_ = true;
          if (then) then(!ec);
        });
        return;
      }
    }
    if (then) then(false);
  }
  void finish() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ended_ || !out_) return;
    ended_ = true;
    out_->done();
  }

 private:
  Req req_;
  Envelope env_;
  Head head_;
  std::recursive_mutex mutex_;
  std::optional<restinio::response_builder_t<restinio::chunked_output_t>> out_;
  // Guards a single end: an envelope, finish or the destructor.
  bool ended_ = false;
  std::atomic<bool> gone_{false};
};

struct Server::Impl {
  explicit Impl(Settings s) : app(std::move(s)) {}

  App app;
  restinio::running_server_handle_t<SvcTraits> server;
  // The port the acceptor actually bound, set after binding and read by port(). It stays 0 until
  // then.
  std::atomic<int> boundPort{0};

  // Open notice sockets and their authors.
  struct NoticeSocket {
    rws::ws_handle_t ws;
    std::int64_t userId = 0;
  };
  std::mutex wsMutex;
  // Keyed by RESTinio connection id and guarded by wsMutex.
  std::map<std::uint64_t, NoticeSocket> sockets;

  // Lanes: handlers run off the socket threads; password checks and imports / exports have
  // their own, so that a flood of either never delays a save.
  WorkerPool general{"requests", std::max<std::size_t>(app.settings.threads, 2), 512};
  WorkerPool passwords{"password checks", 2, 8};
  WorkerPool transfers{"imports and exports", 2, 2};
  // Chapter saves: on SQLite, saves that wait together share one commit and one sync, so the lane
  // lets many wait at once; on PostgreSQL each holds a connection of the database's pool.
  WorkerPool saves{"saves", app.db.engine() == Engine::Postgres ? 16u : 48u, 512};
  // Sum of body sizes of requests queued or running in a lane. Each job gives its share back when
  // it returns.
  std::atomic<std::uint64_t> handlingBytes{0};

  std::thread poller;
  std::mutex pollMutex;
  std::condition_variable pollCv;
  bool stopping = false;

  // Exact string match against the configured origins. An empty Origin is never allowed.
  bool originAllowed(const std::string& origin) const {
    if (origin.empty()) return false;
    for (auto& o : app.settings.corsOrigins)
      if (o == origin) return true;
    return false;
  }

  // The same CORS headers as raw CRLF-ended lines, for replies GuardedSocket writes itself. Empty
  // when the origin is not allowed.
  std::string corsLines(std::string_view origin) const {
    std::string o(origin);
    if (!originAllowed(o)) return {};
    return "Access-Control-Allow-Origin: " + o +
           "\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n";
  }

  template <typename Builder>
  void addCors(Builder& b, const Req& req) {
    auto origin = req->header().get_field_or("Origin", "");
    if (originAllowed(origin)) {
      b.append_header("Access-Control-Allow-Origin", origin);
      b.append_header("Access-Control-Allow-Credentials", "true");
      // Lets browser scripts read the export file name from Content-Disposition.
      b.append_header("Access-Control-Expose-Headers", "Content-Disposition");
      b.append_header("Vary", "Origin");
    }
  }

  restinio::request_handling_status_t send(const Req& req, int status, const std::string& contentType,
                                           std::string body,
                                           const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    auto resp = req->create_response(
        restinio::http_status_line_t{restinio::http_status_code_t{static_cast<std::uint16_t>(status)},
                                     reason(status)});
    if (!contentType.empty()) resp.append_header(restinio::http_field::content_type, contentType);
    addCors(resp, req);
    // Extra headers come after CORS, and the body is moved into the reply.
    for (auto& [k, v] : extra) resp.append_header(k, v);
    resp.set_body(std::move(body));
    return resp.done();
  }

  restinio::request_handling_status_t sendEnvelope(const Req& req, int status, int code,
                                                   const std::string& msg, const json& data) {
    // Written out around `data` (keys in the order an envelope document gives them) rather than
    // copying a long reply into an envelope document first.
    std::string body = "{\"code\":" + std::to_string(code) + ",\"data\":";
    body += data.dump(-1, ' ', false, json::error_handler_t::replace);
    body += ",\"msg\":";
    // The message is passed through json so quotes and control characters are escaped. With code
    // 200, null data and "success" the body is {"code":200,"data":null,"msg":"success"}.
    body += json(msg).dump(-1, ' ', false, json::error_handler_t::replace);
    body += '}';
    return send(req, status, "application/json; charset=utf-8", std::move(body), {{"Cache-Control", "no-store"}});
  }

  // On a socket thread: the notice socket and the cheapest calls are answered here; everything
  // else goes to its lane, and a full lane is answered with a busy envelope at once.
  restinio::request_handling_status_t onRequest(Req req) {
    try {
      const auto& h = req->header();
      std::string path(h.path());
      if (path == "/ws/notice") return websocket(req);
      Lane lane = Lane::General;
      // Preflights are answered on the socket thread.
      if (h.method() == restinio::http_method_options()) {
        lane = Lane::Now;
      } else if (path == "/api" || path.rfind("/api/", 0) == 0) {
        // The lane comes from the route with "/api" removed: "/api/writing/book/bookExport" looks
        // up "/writing/book/bookExport" and gets Lane::Transfer. Paths outside /api use the
        // general lane.
        lane = app.router.find(h.method().c_str(), path.substr(4)).lane;
      }
      if (lane == Lane::Now) return handle(req);

      std::reference_wrapper<WorkerPool> pool = lane == Lane::Transfer ? transfers
                                                : lane == Lane::Save   ? saves
                                                                       : general;
      std::uint64_t bytes = req->body().size();
      // Bytes are reserved before the check, and given back if refused. For example, 250 MB in
      // hand plus a 10 MB body makes 260 MB, which is over 256 MB, so the caller gets a 503.
      auto used = handlingBytes.fetch_add(bytes) + bytes;
      std::function<void()> job = [this, req, bytes] {
        handle(req);
        handlingBytes.fetch_sub(bytes);
      };
      // Password calls are queued on the general lane first, and precheckThenPassword moves them
      // on.
      if (lane == Lane::Password) {
        // Checked with the other requests first; the body is small (or refused there).
        pool = std::ref(general);
        job = [this, req, bytes] {
          precheckThenPassword(req);
          handlingBytes.fetch_sub(bytes);
        };
      }
      // A full pool is refused at once with a lane-specific message instead of waiting.
      if (used > kMaxHandlingBodyBytes || !pool.get().submit(std::move(job))) {
        handlingBytes.fetch_sub(bytes);
        std::string msg = lane == Lane::Password   ? "登录请求过多，请稍后重试"
                          : lane == Lane::Transfer ? "导入导出任务繁忙，请稍后重试"
                                                   : "服务繁忙，请稍后重试";
        return sendEnvelope(req, 503, 503, msg, nullptr);
      }
      return restinio::request_accepted();
    } catch (const std::exception& e) {
      std::cerr << "mz-service: internal error: " << e.what() << "\n";
      return sendEnvelope(req, 500, 500, "服务异常，请稍后重试", nullptr);
    }
  }

  restinio::request_handling_status_t handle(Req req) {
    try {
      // Any escaping exception becomes a 500 envelope instead of leaving the request unanswered.
      return route(req);
    } catch (const std::exception& e) {
      std::cerr << "mz-service: internal error: " << e.what() << "\n";
      return sendEnvelope(req, 500, 500, "服务异常，请稍后重试", nullptr);
    }
  }

  restinio::request_handling_status_t route(const Req& req) {
    const auto& h = req->header();
    std::string method = h.method().c_str();
    std::string path(h.path());
    std::string query(h.query());

    if (method == "OPTIONS") {
      std::vector<std::pair<std::string, std::string>> extra;
      // Only an allowed origin gets the allow lists. The requested headers are echoed back, and
      // the result is cached for 600 seconds. Other preflights get a bare 204.
      if (originAllowed(h.get_field_or("Origin", ""))) {
        extra = {{"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
                 {"Access-Control-Allow-Headers",
                  h.get_field_or("Access-Control-Request-Headers", "Authorization, Content-Type")},
                 {"Access-Control-Max-Age", "600"}};
      }
      return send(req, 204, "", "", extra);
    }

    // The "/api" prefix is removed before routing, so "/api" alone routes as "".
    if (path == "/api" || path.rfind("/api/", 0) == 0) return api(req, method, path.substr(4), query);
    if (path == "/ws/notice") return websocket(req);
    if (path.rfind("/upload/", 0) == 0) return uploadFile(req, method, path.substr(8));
    // The prefix is 19 characters. Update files are served without the index fallback.
    if (path.rfind("/downloads/updates/", 0) == 0)
      return staticFile(req, method, app.settings.updatesDir, path.substr(19), false);
    // "/" becomes an empty relative path, which resolves to the root directory and then its
    // index.html.
    return staticFile(req, method, app.settings.uiDir, path.size() > 1 ? path.substr(1) : "", true);
  }

  // Runs an API call. With `precheckOnly`, runs only the route's precheck: an answer is sent only
  // when it refuses the call (and then true is put into *answered).
  restinio::request_handling_status_t api(const Req& req, const std::string& method, const std::string& path,
                                          const std::string& query, bool precheckOnly = false,
                                          bool* answered = nullptr) {
    Ctx c;
    c.method = method;
    c.path = path;
    try {
      c.remote = req->remote_endpoint().address().to_string();
    } catch (const std::exception&) {
      c.remote.clear();
    }
    req->header().for_each_field([&](const auto& f) {
      std::string name = f.name();
      // Names are lower-cased so that c.header lookups ignore case. A repeated header keeps its
      // last value.
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      c.headers[name] = f.value();
    });
    try {
      std::size_t pos = 0;
      // Splits on '&' and skips empty pairs. A pair without '=' gets an empty value, and '+'
      // decodes to a space. A broken escape is a 400.
      while (pos < query.size()) {
        auto amp = query.find('&', pos);
        auto pair = std::string_view(query).substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!pair.empty()) {
          auto eq = pair.find('=');
          auto k = percentDecode(pair.substr(0, eq), true);
          auto v = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
          if (!k || !v) badRequest("查询参数格式不正确");
          c.query.emplace(*k, *v);
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
      }
      c.rawBody = req->body();

      auto found = app.router.find(method, path);
      if (!found.handler) {
        // A known path with the wrong method is a 405, and an unknown path a 404.
        if (found.pathKnown) fail(405, "请求方式错误，请稍后重试");
        notFound("接口不存在：" + path);
      }
      if (found.auth == Auth::Required) {
        c.userId = app.authenticate(c.header("authorization"));
      } else if (found.auth == Auth::Optional && !c.header("authorization").empty()) {
        try {
          c.userId = app.authenticate(c.header("authorization"));
        } catch (const ApiError&) {
          c.userId = 0;
        }
      }
      // Auth has already run, so the precheck sees the user. When the precheck passes, nothing is
      // sent.
      if (precheckOnly) {
        if (found.precheck) (*found.precheck)(c);
        return restinio::request_accepted();
      }
      json data = (*found.handler)(c);
      // A handler that set c.deferred replies later: it receives a LaterReply whose envelope and
      // stream headers both carry CORS.
      if (c.deferred) {
        auto sink = std::make_shared<LaterReply>(
            req,
            [this](const Req& r, int http, int code, const std::string& msg, const json& d) {
              sendEnvelope(r, http, code, msg, d);
            },
            [this](restinio::response_builder_t<restinio::chunked_output_t>& b, const Req& r) {
              b.append_header(restinio::http_field::content_type, "text/event-stream; charset=utf-8");
              b.append_header("Cache-Control", "no-store");
              b.append_header("X-Accel-Buffering", "no");
              addCors(b, r);
            });
        c.deferred(sink);
        return restinio::request_accepted();
      }
      // A raw reply is sent as the file itself, with no-store and a download name when one is
      // given.
      if (c.raw) {
        std::vector<std::pair<std::string, std::string>> extra = {{"Cache-Control", "no-store"}};
        if (!c.raw->fileName.empty()) extra.emplace_back("Content-Disposition", disposition(c.raw->fileName));
        return send(req, 200, c.raw->contentType, std::move(c.raw->body), extra);
      }
      return sendEnvelope(req, 200, 200, "success", data);
    } catch (const ApiError& e) {
      if (answered) *answered = true;
      return sendEnvelope(req, e.http, e.code, e.msg, e.data);
    } catch (const DbError& e) {
      if (answered) *answered = true;
      std::cerr << "mz-service: database error on " << path << ": " << e.what() << "\n";
      std::string what = e.what();
      // Database errors whose text mentions "locked" or "busy" are answered 503, so the client
      // retries. Others are answered 500.
      if (what.find("locked") != std::string::npos || what.find("busy") != std::string::npos)
        return sendEnvelope(req, 503, 503, "服务繁忙，请稍后重试", nullptr);
      return sendEnvelope(req, 500, 500, "服务异常，请稍后重试", nullptr);
    } catch (const std::exception& e) {
      if (answered) *answered = true;
      std::cerr << "mz-service: internal error on " << path << ": " << e.what() << "\n";
      return sendEnvelope(req, 500, 500, "服务异常，请稍后重试", nullptr);
    }
  }

  // A password call: its cheap checks (the sign-in throttle among them) run with the other
  // requests, so that a refused flood never queues in the small lane of password checks.
  void precheckThenPassword(const Req& req) {
    const auto& h = req->header();
    std::string path(h.path());
    bool answered = false;
    // "/api" is removed as in route.
    api(req, h.method().c_str(), path.substr(4), std::string(h.query()), true, &answered);
    // answered is set only by a refusal. In that case the reply has already gone out and nothing
    // is queued on the password lane.
    if (answered) return;
    // The call is handled in full on the password lane, so auth and the precheck run once more
    // there. The general job releases its body bytes as soon as this returns.
    if (!passwords.submit([this, req] { handle(req); }))
      sendEnvelope(req, 503, 503, "登录请求过多，请稍后重试", nullptr);
  }

  // Same origin: the interface served by this service in browser mode.
  bool sameOrigin(const std::string& origin, const std::string& host) const {
    return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
  }

  restinio::request_handling_status_t refuseSocket(const Req& req, int status, const std::string& msg) {
    json env = {{"code", status}, {"msg", msg}, {"data", nullptr}};
    auto resp = req->create_response(restinio::http_status_line_t{
        restinio::http_status_code_t{static_cast<std::uint16_t>(status)}, reason(status)});
    resp.append_header(restinio::http_field::content_type, "application/json; charset=utf-8");
    addCors(resp, req);
    // The connection is closed after the refusal instead of being kept for reuse.
    resp.connection_close();
    resp.set_body(env.dump());
    return resp.done();
  }

  // The notice socket: the author's access token (as the subprotocol "mz-token.<token>", since a
  // browser cannot set headers on a WebSocket, or in Authorization) and an allowed origin are
  // required at the upgrade; each author holds a few sockets at most.
  restinio::request_handling_status_t websocket(const Req& req) {
    const auto& h = req->header();
    auto lowerOf = [](std::string v) {
      for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return v;
    };
    std::string up = lowerOf(h.get_field_or(restinio::http_field::upgrade, ""));
    std::string key = h.get_field_or("Sec-WebSocket-Key", "");
    // Checks run in order: a proper upgrade request (400), an allowed or same origin (403), a
    // valid token (401), then the per-author count (429).
    if (h.method() != restinio::http_method_get() || up != "websocket" || key.empty())
      return refuseSocket(req, 400, "通知通道需要 WebSocket 连接");
    std::string origin = h.get_field_or("Origin", "");
    if (!originAllowed(origin) && !sameOrigin(origin, h.get_field_or("Host", "")))
      return refuseSocket(req, 403, "当前来源无权连接通知通道");

    std::string token, protocol;
    std::string offered = h.get_field_or("Sec-WebSocket-Protocol", "");
    std::size_t pos = 0;
    // Reads comma-separated subprotocols with blanks trimmed. For "mz-notice, mz-token.abc" the
    // token is "abc" and the protocol "mz-notice". Only "mz-notice" is ever echoed back, never the
    // token item.
    while (pos <= offered.size()) {
      auto comma = offered.find(',', pos);
      auto item = offered.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      auto b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
      item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
      if (item.rfind("mz-token.", 0) == 0) token = item.substr(9);
      else if (item == "mz-notice") protocol = item;
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    // Without a token subprotocol, the Authorization header is tried.
    if (token.empty()) token = h.get_field_or("Authorization", "");
    std::int64_t userId = 0;
    try {
      userId = app.authenticate(token);
    } catch (const ApiError& e) {
      return refuseSocket(req, 401, e.msg);
    }
    // Counted and entered under one lock, so that sockets opened at the same moment cannot
    // both take the last place.
    std::lock_guard<std::mutex> lock(wsMutex);
    std::size_t mine = 0;
    for (auto& [id, s] : sockets) mine += s.userId == userId;
    if (mine >= kMaxNoticeSocketsPerAuthor) return refuseSocket(req, 429, "通知连接过多，请关闭其他窗口后重试");

    // The accept value is the SHA-1 of the client key joined with the fixed value the WebSocket
    // protocol defines, then base64-encoded.
    auto digest = restinio::utils::sha1::make_digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    auto accept = restinio::utils::base64::encode(restinio::utils::sha1::to_string(digest));
    restinio::http_header_fields_t fields;
    fields.set_field(restinio::http_field::sec_websocket_accept, accept);
    // A browser that offered subprotocols closes the socket unless one of them is chosen.
    if (!protocol.empty()) fields.set_field(restinio::http_field::sec_websocket_protocol, protocol);
    auto wsh = rws::upgrade<SvcTraits>(
        *req, rws::activation_t::immediate, std::move(fields),
        [this](rws::ws_handle_t ws, rws::message_handle_t m) {
          switch (m->opcode()) {
            // The socket leaves the registry before the close frame is echoed and the connection
            // shut down.
            case rws::opcode_t::connection_close_frame: {
              {
                std::lock_guard<std::mutex> lock(wsMutex);
                sockets.erase(ws->connection_id());
              }
              ws->send_message(rws::final_frame, rws::opcode_t::connection_close_frame,
                               std::string("\x03\xe8", 2));
              ws->shutdown();
              break;
            }
            case rws::opcode_t::ping_frame:
              ws->send_message(rws::final_frame, rws::opcode_t::pong_frame, m->payload());
              break;
            default:
              break;  // the socket only receives notices; anything sent is ignored
          }
        });
    // Entered while wsMutex is still held from the count above.
    sockets[wsh->connection_id()] = NoticeSocket{wsh, userId};
    return restinio::request_accepted();
  }

  void broadcast() {
    // Handles are copied under the lock and sent outside it, so a slow socket never blocks
    // registration or closing. Every socket gets the same message, whatever its author.
    std::vector<rws::ws_handle_t> list;
    {
      std::lock_guard<std::mutex> lock(wsMutex);
      for (auto& [id, s] : sockets) list.push_back(s.ws);
    }
    for (auto& ws : list) {
      try {
        ws->send_message(rws::final_frame, rws::opcode_t::text_frame,
                         std::string(R"({"type":"notice:publish"})"));
      } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(wsMutex);
        sockets.erase(ws->connection_id());
      }
    }
  }

  restinio::request_handling_status_t uploadFile(const Req& req, const std::string& method,
                                                 const std::string& name) {
    if (method != "GET" && method != "HEAD") return sendEnvelope(req, 405, 405, "请求方式错误，请稍后重试", nullptr);
    auto decoded = percentDecode(name, false);
    std::optional<std::filesystem::path> file;
    // Files are resolved only through the upload store. Without a store, or with a broken escape,
    // the answer is 404.
    if (decoded && app.uploads) file = app.uploads->resolve(*decoded);
    if (!file) return sendEnvelope(req, 404, 404, "文件不存在", nullptr);
    auto bytes = readFile(*file);
    if (!bytes) return sendEnvelope(req, 404, 404, "文件不存在", nullptr);
    // HEAD gets the same headers with an empty body. Upload files are cached for a year.
    return send(req, 200, uploads::UploadStore::mimeTypeForName(file->filename().string()),
                method == "HEAD" ? std::string() : std::move(*bytes),
                {{"Cache-Control", "public, max-age=31536000, immutable"},
                 {"X-Content-Type-Options", "nosniff"}});
  }

  restinio::request_handling_status_t staticFile(const Req& req, const std::string& method,
                                                 const std::filesystem::path& root, const std::string& rel,
                                                 bool spa) {
    if (method != "GET" && method != "HEAD") return sendEnvelope(req, 405, 405, "请求方式错误，请稍后重试", nullptr);
    if (root.empty()) return sendEnvelope(req, 404, 404, "你所访问的资源不存在", nullptr);
    auto file = safeJoin(root, rel);
    if (!file) return sendEnvelope(req, 404, 404, "你所访问的资源不存在", nullptr);
    std::error_code ec;
    // A directory is served as its index.html.
    if (std::filesystem::is_directory(*file, ec)) *file /= "index.html";
    auto bytes = readFile(*file);
    bool isIndex = file->filename() == "index.html";
    // For example, "books/12" has no file and no extension, so it gets index.html, while a missing
    // "assets/app.js" stays 404.
    if (!bytes && spa) {
      // Deep links of the interface's router are answered with the page itself; missing assets
      // (anything with an extension) stay 404 so that a broken build is visible.
      if (std::filesystem::path(rel).has_extension()) return sendEnvelope(req, 404, 404, "你所访问的资源不存在", nullptr);
      bytes = readFile(root / "index.html");
      isIndex = true;
    }
    if (!bytes) return sendEnvelope(req, 404, 404, "你所访问的资源不存在", nullptr);
    // The page and update files are always revalidated, while the interface's other assets are
    // cached for an hour.
    std::string cache = isIndex || !spa ? "no-cache" : "public, max-age=3600";
    // The index is typed as HTML even when it stands in for a deep link.
    return send(req, 200, contentTypeFor(isIndex ? std::filesystem::path("index.html") : *file),
                method == "HEAD" ? std::string() : std::move(*bytes), {{"Cache-Control", cache}});
  }
};

Server::Server(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
  // Lets the app push a publish notice to every open notice socket.
  impl_->app.broadcastNotice = [this] { impl_->broadcast(); };
}

Server::~Server() { stop(); }

void Server::start() {
  auto& s = impl_->app.settings;
  // Bodies are capped per path by GuardedSocket. RESTinio's own cap is set to the largest of these
  // so that it never refuses first.
  GuardedSocket::limits.maxBody = s.maxBodyBytes;
  // The book upload of the breakdown takes novels up to 50 MB (and the form around the file).
  GuardedSocket::limits.largerBodies = {{"/api/breakdown/project/upload", breakdown::kUploadBodyBytes}};
  Impl* impl = impl_.get();
  GuardedSocket::corsHeaders = [impl](std::string_view origin) { return impl->corsLines(origin); };

  auto settings = restinio::server_settings_t<SvcTraits>{}
                      .address(s.host)
                      .port(static_cast<std::uint16_t>(s.port))
                      .request_handler([impl](Req req) { return impl->onRequest(std::move(req)); })
                      // Two requests of a connection may be in hand at once. With one, RESTinio
                      // starts reading the next request both when a handler returns and when the
                      // previous reply has been written; the second start discards a request head
                      // that arrived in between, and its body is then read as a broken request.
                      .max_pipelined_requests(2)
                      .max_parallel_connections(s.maxConnections)
                      .read_next_http_message_timelimit(std::chrono::seconds(60))
                      .handle_request_timeout(std::chrono::seconds(120))
                      .write_http_response_timelimit(std::chrono::seconds(60))
                      .incoming_http_msg_limits(
                          restinio::incoming_http_msg_limits_t{}.max_body_size(GuardedSocket::limits.largestBody()))
                      // Streamed replies are many small writes: without this each waits for the
                      // client's delayed acknowledgement of the one before (some 40 ms).
                      .socket_options_setter([](restinio::socket_options_t& options) {
                        options.set_option(asio::ip::tcp::no_delay{true});
                      })
                      .acceptor_post_bind_hook([impl](asio::ip::tcp::acceptor& a) {
                        impl->boundPort = a.local_endpoint().port();
                      })
                      .cleanup_func([impl] {
                        std::lock_guard<std::mutex> lock(impl->wsMutex);
                        impl->sockets.clear();
                      });
  impl_->server = restinio::run_async(restinio::own_io_context(), std::move(settings), s.threads);

  // Wakes every second, or at once when stop notifies. The lock is released around pollNotices so
  // stop can set stopping meanwhile. A failed poll is logged and the loop carries on.
  impl_->poller = std::thread([impl] {
    std::unique_lock<std::mutex> lock(impl->pollMutex);
    while (!impl->stopping) {
      impl->pollCv.wait_for(lock, std::chrono::seconds(1));
      if (impl->stopping) break;
      lock.unlock();
      try {
        impl->app.pollNotices();
      } catch (const std::exception& e) {
        std::cerr << "mz-service: notice poll failed: " << e.what() << "\n";
      }
      lock.lock();
    }
  });
}

void Server::stop() {
  // Does nothing once impl_ is gone. After the first full stop the server handle is reset, so the
  // socket part is skipped later.
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->pollMutex);
    impl_->stopping = true;
  }
  impl_->pollCv.notify_all();
  // The poller is joined first, so no notice poll runs while the rest shuts down.
  if (impl_->poller.joinable()) impl_->poller.join();
  // Requests in hand finish and are answered while the sockets still run; AI answers being
  // written end here (their clients see the stream end).
  impl_->general.stop();
  impl_->app.breakdownWorker->stop();
  impl_->saves.stop();
  impl_->app.ai->stop();
  impl_->passwords.stop();
  impl_->transfers.stop();
  if (impl_->server) {
    {
      std::vector<rws::ws_handle_t> list;
      {
        std::lock_guard<std::mutex> lock(impl_->wsMutex);
        for (auto& [id, s] : impl_->sockets) list.push_back(s.ws);
        impl_->sockets.clear();
      }
      // Notice sockets are killed outside the lock, after the registry has been emptied.
      for (auto& ws : list) ws->kill();
    }
    // The server stops last and is waited for, so replies from the pools stopped above can still
    // be written.
    impl_->server->stop();
    impl_->server->wait();
    impl_->server.reset();
  }
}

int Server::port() const { return impl_->boundPort.load(); }
std::string Server::address() const {
  // Built from the configured host and the bound port.
  return "http://" + impl_->app.settings.host + ":" + std::to_string(port());
}
App& Server::app() { return impl_->app; }

}  // namespace mz::svc
