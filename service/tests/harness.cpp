/*
 * Test harness for the service. Service forks and execs the service binary on port 0 with its own
 * data folder, learns its address from the first stdout line, and sends HTTP through libcurl.
 * request() sits under get, post, postRaw and upload, and every reply is parsed into env as JSON
 * or null. RawConn speaks plain TCP so tests can send any bytes and parses the replies itself,
 * including 100, 101, chunked and close-delimited bodies. Further helpers make temporary folders,
 * a fresh PostgreSQL schema per service, WebSocket upgrade requests and masked frames, a zipped
 * document built from a repeated unit, and memory figures from /proc.
 */
#include "harness.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <random>

#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace mzt {

namespace {
// libcurl write callback. It appends each piece to the string behind ud and returns the full
// count, since any other count makes libcurl abort the transfer.
std::size_t onBody(char* p, std::size_t sz, std::size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, sz * n);
  return sz * n;
}
// Called once per header line, including the status line and the blank end line, which are skipped
// because they have no colon. Names are lowercased for lookup, and a repeated header keeps its
// last value.
std::size_t onHeader(char* p, std::size_t sz, std::size_t n, void* ud) {
  std::string line(p, sz * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    (*static_cast<std::map<std::string, std::string>*>(ud))[name] =
        b == std::string::npos ? "" : value.substr(b, e - b + 1);
  }
  return sz * n;
}
}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  // The random value plus the pid keep parallel test binaries from sharing a folder.
  path = std::filesystem::temp_directory_path() / ("mz-service-test-" + std::to_string(rd()) + "-" +
                                                   std::to_string(::getpid()));
  std::filesystem::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path, ec);
}

bool onPostgres() {
  const char* e = std::getenv("MZ_TEST_ENGINE");
  return e && std::string(e) == "postgresql";
}

// Creates an empty schema on the test server and returns a connection string whose search_path
// selects it, so each service starts with no tables. The name is "t<pid>_<random below 10^9>". The
// libpq connection is closed before returning or throwing.
std::string freshPostgresDatabase() {
  const char* server = std::getenv("MZ_TEST_POSTGRES");
  if (!server || !*server)
    throw std::runtime_error("MZ_TEST_POSTGRES is not set: run the PostgreSQL tests through scripts/run-tests.sh");
  static std::mt19937_64 rng{std::random_device{}()};
  std::string schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(rng() % 1000000000);
  PGconn* c = PQconnectdb(server);
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot reach the test PostgreSQL: " + msg);
  }
  PGresult* r = PQexec(c, ("CREATE SCHEMA " + schema).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string msg = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("cannot create a test schema: " + msg);
  std::string address = server;
  address += (address.find('?') == std::string::npos ? "?" : "&");
  return address + "options=-csearch_path%3D" + schema;
}

Service::Service(std::map<std::string, std::string> env) {
  if (onPostgres() && !env.count("MZ_SERVICE_DATABASE")) env["MZ_SERVICE_DATABASE"] = freshPostgresDatabase();
  // Destroyed, and so removed, at program exit. The counter names the folders svc1, svc2 and so
  // on, in order of creation.
  static TempDir root;  // one root per test binary; each service gets its own folder below
  static int counter = 0;
  dataDir_ = root.path / ("svc" + std::to_string(++counter));
  // A service started again on an earlier one's folder (after that one was killed).
  if (auto reuse = env.find("MZ_TEST_DATA_DIR"); reuse != env.end()) {
    dataDir_ = reuse->second;
    // Erased so that it is not handed on to the child as an environment variable.
    env.erase(reuse);
  }
  std::filesystem::create_directories(dataDir_);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // The child's stdout becomes the pipe's write end. Both original ends are closed so that the
    // pipe reaches end of file when the child exits.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> argv = {MZ_SERVICE_BINARY, "--port", "0", "--host", "127.0.0.1", "--data",
                                     dataDir_.string(), "--ui-dir", (dataDir_ / "ui").string()};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(MZ_SERVICE_BINARY, cargv.data());
    // Reached only if execv fails. _exit skips static destructors and atexit handlers, which would
    // otherwise delete the parent's shared test folder from inside the child.
    _exit(127);
  }
  // Without this close, read() would never see end of file. If exec fails, the empty first line
  // makes the constructor throw "did not start".
  close(fds[1]);
  outFd_ = fds[0];
  std::string line;
  char ch;
  while (read(outFd_, &ch, 1) == 1 && ch != '\n') line += ch;
  firstLine_ = line;
  const std::string prefix = "mz-service listening on ";
  // rfind at 0 is a starts-with test.
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("mz-service did not start: \"" + line + "\"");
  base_ = line.substr(prefix.size());
  port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
  // Keep reading the rest of its output so that it never blocks on a full pipe.
  int fd = outFd_;
  // The thread ends when read() returns 0 after the child exits and closes the pipe.
  std::thread([fd] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }).detach();
}

Service::~Service() { stop(); }

// Reaps without blocking: waitpid returns 0 while the child runs. Once it has exited, the status
// is kept and pid_ is set to -1, so later calls return false and stop() does nothing.
bool Service::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    exitStatus_ = st;
    pid_ = -1;
    return false;
  }
  return true;
}

// Sends SIGTERM and polls 100 times at 50 ms, about 5 s in all. If the child is still alive it
// sends SIGKILL, waits until it is gone and records -2 to mark a forced kill.
void Service::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exitStatus_ = st;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &st, 0);
  exitStatus_ = -2;
  pid_ = -1;
}

Reply Service::request(const std::string& method, const std::string& path, const std::string& body,
                       const std::vector<std::string>& headers) {
  Reply r;
  CURL* c = curl_easy_init();
  std::string url = base_ + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without NOBODY, libcurl would wait for a HEAD reply's body.
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // An empty POST still sets its body, so Content-Length: 0 is sent. The explicit size lets bodies
  // with NUL bytes through. libcurl does not copy POSTFIELDS, so body must outlive perform, which
  // it does as a parameter.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_slist* hl = nullptr;
  for (auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(hl);
  curl_easy_cleanup(c);
  // On a transport failure status keeps its default and env is not set. The failure is recorded
  // unless the test has said the service may be unreachable.
  if (rc != CURLE_OK) {
    if (!unreachableIsExpected) ADD_FAILURE() << method << " " << path << ": " << curl_easy_strerror(rc);
    return r;
  }
  // allow_exceptions=false returns a discarded value instead of throwing, and that value becomes
  // null.
  r.env = json::parse(r.body, nullptr, false);
  if (r.env.is_discarded()) r.env = nullptr;
  return r;
}

Reply Service::get(const std::string& apiPath, const std::string& token) {
  std::vector<std::string> h;
  // The token is sent bare as the Authorization value, with no scheme word in front.
  if (!token.empty()) h.push_back("Authorization: " + token);
  return request("GET", "/api" + apiPath, "", h);
}

Reply Service::post(const std::string& apiPath, const json& body, const std::string& token) {
  return postRaw(apiPath, body.dump(), token);
}

Reply Service::postRaw(const std::string& apiPath, const std::string& body, const std::string& token,
                       const std::string& contentType) {
  std::vector<std::string> h = {"Content-Type: " + contentType};
  if (!token.empty()) h.push_back("Authorization: " + token);
  return request("POST", "/api" + apiPath, body, h);
}

// Builds a multipart body from each field plus a part named "file" carrying the file name, and
// libcurl sets the multipart content type. Unlike request(), a transport failure is always
// reported.
Reply Service::upload(const std::string& apiPath, const std::map<std::string, std::string>& fields,
                      const std::string& fileName, const std::string& fileBytes, const std::string& token) {
  Reply r;
  CURL* c = curl_easy_init();
  std::string url = base_ + "/api" + apiPath;
  curl_mime* mime = curl_mime_init(c);
  for (auto& [k, v] : fields) {
    auto* part = curl_mime_addpart(mime);
    curl_mime_name(part, k.c_str());
    curl_mime_data(part, v.data(), v.size());
  }
  auto* filePart = curl_mime_addpart(mime);
  curl_mime_name(filePart, "file");
  curl_mime_filename(filePart, fileName.c_str());
  curl_mime_data(filePart, fileBytes.data(), fileBytes.size());
  curl_slist* hl = nullptr;
  if (!token.empty()) hl = curl_slist_append(hl, ("Authorization: " + token).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(hl);
  curl_mime_free(mime);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) ADD_FAILURE() << "upload " << apiPath << ": " << curl_easy_strerror(rc);
  r.env = json::parse(r.body, nullptr, false);
  if (r.env.is_discarded()) r.env = nullptr;
  return r;
}

json Service::registerAuthor(const std::string& phone, const std::string& password) {
  auto r = post("/user/login/register", {{"phone", phone}, {"password", password}, {"loginPlatform", "web"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
  // Gives null JSON when the reply has no data, after the EXPECTs above have recorded the failure.
  return r.env.is_object() && r.env.contains("data") ? r.env["data"] : json();
}

// Connects to the loopback address on the given port and throws if that fails.
RawConn::RawConn(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
  int one = 1;
  // Every send() leaves as its own segment, so split writes reach the service split.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConn::~RawConn() { close(fd_); }

// Loops until every byte is accepted. MSG_NOSIGNAL turns a peer that has closed into a false
// return instead of a SIGPIPE.
bool RawConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits up to timeoutMs and reads at most 64 KiB into buf_. A read of 0 or an error sets eof_ for
// good, while a timeout returns false with eof_ left unset, and closedWithin depends on that
// difference.
bool RawConn::fill(int timeoutMs) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char tmp[65536];
  auto n = recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<std::size_t>(n));
  return true;
}

// Every wait shares one deadline. Bytes past the reply stay in buf_ for the next call. After a 101
// reply, buf_ keeps whatever frame bytes already arrived.
std::optional<RawConn::HttpReply> RawConn::reply(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The time left in milliseconds, clamped at 0, so that after the deadline fill() polls without
  // waiting.
  auto left = [&] {
    return static_cast<int>(std::max<long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  while (true) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(left())) return std::nullopt;
    HttpReply r;
    std::istringstream head(buf_.substr(0, end));
    std::string line;
    std::getline(head, line);
    // "HTTP/1.1 200" is 12 characters, and the code is read from offset 9.
    if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return std::nullopt;
    r.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      r.headers[name] = value;
    }
    buf_.erase(0, end + 4);
    if (r.status == 100) continue;  // the real reply follows
    if (r.status == 101) return r;  // WebSocket frames follow
    // Any Transfer-Encoding is read as chunked. Each chunk needs its size line, data and CRLF
    // buffered: "5\r\nhello\r\n" has eol 1 and needs 1+2+5+2 = 10 bytes. A zero-size chunk ends
    // the body.
    if (r.headers.count("transfer-encoding")) {
      while (true) {
        std::size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos)
          if (!fill(left())) return std::nullopt;
        // stoul stops at the first character that is not hex, so a ";ext" after the size is
        // ignored.
        std::size_t size = std::stoul(buf_.substr(0, eol), nullptr, 16);
        while (buf_.size() < eol + 2 + size + 2)
          if (!fill(left())) return std::nullopt;
        r.body += buf_.substr(eol + 2, size);
        buf_.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (r.headers.count("content-length")) {
      std::size_t size = std::stoul(r.headers["content-length"]);
      while (buf_.size() < size)
        if (!fill(left())) return std::nullopt;
      r.body = buf_.substr(0, size);
      buf_.erase(0, size);
    } else {
      // With no length given, the body is everything read until the peer closes or the deadline
      // passes.
      while (fill(left())) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    r.env = json::parse(r.body, nullptr, false);
    if (r.env.is_discarded()) r.env = nullptr;
    return r;
  }
}

// Fills at most once, and only when the buffer is empty. Returns up to max bytes, or an empty
// string on timeout.
std::string RawConn::readSome(std::size_t max, int timeoutMs) {
  if (buf_.empty()) fill(timeoutMs);
  std::string out = buf_.substr(0, max);
  buf_.erase(0, out.size());
  return out;
}

// Discards incoming data until end of file. Returns false if the deadline passes or a poll times
// out first.
bool RawConn::closedWithin(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!fill(static_cast<int>(left.count())) && !eof_) return false;
    buf_.clear();
  }
  return true;
}

// The token travels as the subprotocol "mz-token.<token>" next to "mz-notice". extraFields must be
// whole header lines ending in CRLF, since the last CRLF ends the header block.
std::string noticeUpgrade(const std::string& token, const std::string& origin, const std::string& extraFields) {
  std::string req =
      "GET /ws/notice HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  if (!token.empty()) req += "Sec-WebSocket-Protocol: mz-notice, mz-token." + token + "\r\n";
  return req + extraFields + "\r\n";
}

// A client frame with FIN and the mask bit set. Lengths up to 125 fit in 7 bits, up to 65535 use
// 16 bits and larger ones 64 bits, all big-endian. A 300-byte payload gets 0xFE, then 0x01 0x2C.
// The payload is XORed with the 4-byte mask in turn.
std::string wsFrame(int opcode, std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

namespace {
// Stands for head, then unit repeated count times, then tail, without building that text. With
// head "ab", unit "xy" and count 3, at(5) gives unit[(5-2)%2], which is 'y'.
struct Generated {
  std::string head, unit, tail;
  std::size_t count = 0;
  std::uint64_t pos = 0, size = 0;
  zip_error_t error{};
  char at(std::uint64_t i) const {
    if (i < head.size()) return head[i];
    i -= head.size();
    if (i < unit.size() * count) return unit[i % unit.size()];
    return tail[i - unit.size() * count];
  }
};

// libzip source callback. OPEN rewinds, READ copies up to len bytes through at(), and STAT reports
// the total size. FREE deletes the Generated, which libzip owns once zip_source_function succeeds.
// Any command not listed records an unsupported error.
zip_int64_t generate(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* g = static_cast<Generated*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: g->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      auto n = std::min<std::uint64_t>(len, g->size - g->pos);
      auto* out = static_cast<char*>(data);
      for (std::uint64_t i = 0; i < n; ++i) out[i] = g->at(g->pos + i);
      g->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = g->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&g->error, data, len);
    case ZIP_SOURCE_FREE: delete g; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&g->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}
}  // namespace

// Zips word/document.xml from the generator into an in-memory buffer with deflate level 1, then
// reads the finished archive back into a string. The document text is produced in pieces as libzip
// reads it and is never held whole.
std::string streamedDocx(const std::string& head, const std::string& unit, std::size_t count, const std::string& tail) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close frees its source, so an extra reference keeps out alive for reading it back.
  // zip_source_free below releases that reference.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  auto* g = new Generated{head, unit, tail, count};
  g->size = head.size() + unit.size() * count + tail.size();
  zip_source_t* doc = zip_source_function(za, generate, g);
  auto index = zip_file_add(za, "word/document.xml", doc, 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  if (zip_close(za) != 0) throw std::runtime_error("could not pack the test document");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Reads VmRSS, the current resident size, and VmHWM, its peak, in kB from /proc/<pid>/status.
// Fields that are not found keep Memory's defaults. stol skips the spaces and stops at " kB".
Memory memoryOf(int pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) m.peakKb = std::stol(line.substr(6));
  }
  return m;
}

}  // namespace mzt
