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
#include "uploads/uploads.hpp"

namespace mz::svc {

namespace rws = restinio::websocket::basic;

// Found by argument-dependent lookup from RESTinio's connection code: plain TCP, no handshake.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(GuardedSocket&, Connection&, StartRead start, Failed) {
  start();
}
inline restinio::impl::tls_socket_t* make_tls_socket_pointer_for_state_listener(GuardedSocket&) noexcept {
  return nullptr;
}

namespace {

struct SvcTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                      restinio::default_request_handler_t, restinio::default_strand_t,
                                      GuardedSocket> {};

using Req = restinio::request_handle_t;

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
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return code >= 500 ? "Internal Server Error" : "Error";
  }
}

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
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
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
  auto decoded = percentDecode(rel, false);
  if (!decoded) return std::nullopt;
  std::filesystem::path out = root;
  std::string_view s(*decoded);
  std::size_t pos = 0;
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
  auto canonRoot = std::filesystem::weakly_canonical(root, ec);
  auto canon = std::filesystem::weakly_canonical(out, ec);
  if (ec) return std::nullopt;
  auto r = canonRoot.string(), c = canon.string();
  if (c != r && c.rfind(r + "/", 0) != 0) return std::nullopt;
  return canon;
}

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
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      enc += buf;
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + enc;
}

}  // namespace

struct Server::Impl {
  explicit Impl(Settings s) : app(std::move(s)) {}

  App app;
  restinio::running_server_handle_t<SvcTraits> server;
  std::atomic<int> boundPort{0};

  // Open notice sockets.
  std::mutex wsMutex;
  std::map<std::uint64_t, rws::ws_handle_t> sockets;

  std::thread poller;
  std::mutex pollMutex;
  std::condition_variable pollCv;
  bool stopping = false;

  bool originAllowed(const std::string& origin) const {
    if (origin.empty()) return false;
    for (auto& o : app.settings.corsOrigins)
      if (o == origin) return true;
    return false;
  }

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
    for (auto& [k, v] : extra) resp.append_header(k, v);
    resp.set_body(std::move(body));
    return resp.done();
  }

  restinio::request_handling_status_t sendEnvelope(const Req& req, int status, int code,
                                                   const std::string& msg, const json& data) {
    json env = {{"code", code}, {"msg", msg}, {"data", data}};
    return send(req, status, "application/json; charset=utf-8",
                env.dump(-1, ' ', false, json::error_handler_t::replace),
                {{"Cache-Control", "no-store"}});
  }

  restinio::request_handling_status_t handle(Req req) {
    try {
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
      if (originAllowed(h.get_field_or("Origin", ""))) {
        extra = {{"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
                 {"Access-Control-Allow-Headers",
                  h.get_field_or("Access-Control-Request-Headers", "Authorization, Content-Type")},
                 {"Access-Control-Max-Age", "600"}};
      }
      return send(req, 204, "", "", extra);
    }

    if (path == "/api" || path.rfind("/api/", 0) == 0) return api(req, method, path.substr(4), query);
    if (path == "/ws/notice") return websocket(req);
    if (path.rfind("/upload/", 0) == 0) return uploadFile(req, method, path.substr(8));
    if (path.rfind("/downloads/updates/", 0) == 0)
      return staticFile(req, method, app.settings.updatesDir, path.substr(19), false);
    return staticFile(req, method, app.settings.uiDir, path.size() > 1 ? path.substr(1) : "", true);
  }

  restinio::request_handling_status_t api(const Req& req, const std::string& method,
                                          const std::string& path, const std::string& query) {
    Ctx c;
    c.method = method;
    c.path = path;
    req->header().for_each_field([&](const auto& f) {
      std::string name = f.name();
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      c.headers[name] = f.value();
    });
    try {
      std::size_t pos = 0;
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
      json data = (*found.handler)(c);
      if (c.raw) {
        std::vector<std::pair<std::string, std::string>> extra = {{"Cache-Control", "no-store"}};
        if (!c.raw->fileName.empty()) extra.emplace_back("Content-Disposition", disposition(c.raw->fileName));
        return send(req, 200, c.raw->contentType, std::move(c.raw->body), extra);
      }
      return sendEnvelope(req, 200, 200, "success", data);
    } catch (const ApiError& e) {
      return sendEnvelope(req, e.http, e.code, e.msg, e.data);
    } catch (const DbError& e) {
      std::cerr << "mz-service: database error on " << path << ": " << e.what() << "\n";
      std::string what = e.what();
      if (what.find("locked") != std::string::npos || what.find("busy") != std::string::npos)
        return sendEnvelope(req, 503, 503, "服务繁忙，请稍后重试", nullptr);
      return sendEnvelope(req, 500, 500, "服务异常，请稍后重试", nullptr);
    } catch (const std::exception& e) {
      std::cerr << "mz-service: internal error on " << path << ": " << e.what() << "\n";
      return sendEnvelope(req, 500, 500, "服务异常，请稍后重试", nullptr);
    }
  }

  restinio::request_handling_status_t websocket(const Req& req) {
    const auto& h = req->header();
    auto upgrade = h.get_field_or(restinio::http_field::upgrade, "");
    std::string up(upgrade);
    for (auto& ch : up) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto key = h.get_field_or("Sec-WebSocket-Key", "");
    if (h.method() != restinio::http_method_get() || up != "websocket" || key.empty()) {
      return sendEnvelope(req, 400, 400, "通知通道需要 WebSocket 连接", nullptr);
    }
    auto digest = restinio::utils::sha1::make_digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    auto accept = restinio::utils::base64::encode(restinio::utils::sha1::to_string(digest));
    auto wsh = rws::upgrade<SvcTraits>(
        *req, rws::activation_t::immediate, accept,
        [this](rws::ws_handle_t ws, rws::message_handle_t m) {
          switch (m->opcode()) {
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
    std::lock_guard<std::mutex> lock(wsMutex);
    sockets[wsh->connection_id()] = wsh;
    return restinio::request_accepted();
  }

  void broadcast() {
    std::vector<rws::ws_handle_t> list;
    {
      std::lock_guard<std::mutex> lock(wsMutex);
      for (auto& [id, ws] : sockets) list.push_back(ws);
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
    if (decoded && app.uploads) file = app.uploads->resolve(*decoded);
    if (!file) return sendEnvelope(req, 404, 404, "文件不存在", nullptr);
    auto bytes = readFile(*file);
    if (!bytes) return sendEnvelope(req, 404, 404, "文件不存在", nullptr);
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
    if (std::filesystem::is_directory(*file, ec)) *file /= "index.html";
    auto bytes = readFile(*file);
    bool isIndex = file->filename() == "index.html";
    if (!bytes && spa) {
      // Deep links of the interface's router are answered with the page itself; missing assets
      // (anything with an extension) stay 404 so that a broken build is visible.
      if (std::filesystem::path(rel).has_extension()) return sendEnvelope(req, 404, 404, "你所访问的资源不存在", nullptr);
      bytes = readFile(root / "index.html");
      isIndex = true;
    }
    if (!bytes) return sendEnvelope(req, 404, 404, "你所访问的资源不存在", nullptr);
    std::string cache = isIndex || !spa ? "no-cache" : "public, max-age=3600";
    return send(req, 200, contentTypeFor(isIndex ? std::filesystem::path("index.html") : *file),
                method == "HEAD" ? std::string() : std::move(*bytes), {{"Cache-Control", cache}});
  }
};

Server::Server(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
  impl_->app.broadcastNotice = [this] { impl_->broadcast(); };
}

Server::~Server() { stop(); }

void Server::start() {
  auto& s = impl_->app.settings;
  GuardedSocket::maxBodyBytes = s.maxBodyBytes;
  Impl* impl = impl_.get();
  GuardedSocket::corsHeaders = [impl](std::string_view origin) { return impl->corsLines(origin); };

  auto settings = restinio::server_settings_t<SvcTraits>{}
                      .address(s.host)
                      .port(static_cast<std::uint16_t>(s.port))
                      .request_handler([impl](Req req) { return impl->handle(std::move(req)); })
                      .read_next_http_message_timelimit(std::chrono::seconds(60))
                      .handle_request_timeout(std::chrono::seconds(120))
                      .write_http_response_timelimit(std::chrono::seconds(60))
                      .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}.max_body_size(s.maxBodyBytes))
                      .acceptor_post_bind_hook([impl](asio::ip::tcp::acceptor& a) {
                        impl->boundPort = a.local_endpoint().port();
                      })
                      .cleanup_func([impl] {
                        std::lock_guard<std::mutex> lock(impl->wsMutex);
                        impl->sockets.clear();
                      });
  impl_->server = restinio::run_async(restinio::own_io_context(), std::move(settings), s.threads);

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
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->pollMutex);
    impl_->stopping = true;
  }
  impl_->pollCv.notify_all();
  if (impl_->poller.joinable()) impl_->poller.join();
  if (impl_->server) {
    {
      std::vector<rws::ws_handle_t> list;
      {
        std::lock_guard<std::mutex> lock(impl_->wsMutex);
        for (auto& [id, ws] : impl_->sockets) list.push_back(ws);
        impl_->sockets.clear();
      }
      for (auto& ws : list) ws->kill();
    }
    impl_->server->stop();
    impl_->server->wait();
    impl_->server.reset();
  }
}

int Server::port() const { return impl_->boundPort.load(); }
std::string Server::address() const {
  return "http://" + impl_->app.settings.host + ":" + std::to_string(port());
}
App& Server::app() { return impl_->app; }

}  // namespace mz::svc
