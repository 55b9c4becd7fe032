// Notices, the notice WebSocket, and feedback.
#include "harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using mzt::json;

namespace {

// A minimal WebSocket client: handshake (with the author's token as the interface sends it),
// then reads text frames.
class WsClient {
 public:
  WsClient(int port, const std::string& token) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    std::string req =
        "GET /ws/notice HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: mz://app\r\n"
        "Sec-WebSocket-Protocol: mz-notice, mz-token." +
        token + "\r\n\r\n";
    ::send(fd_, req.data(), req.size(), 0);
    // The loop reads until the blank line that ends the reply head. Any bytes after that line
    // already belong to frames, so they stay in buf_ for next().
    while (buf_.find("\r\n\r\n") == std::string::npos)
      if (!fill(5000)) throw std::runtime_error("no handshake reply");
    auto end = buf_.find("\r\n\r\n");
    head_ = buf_.substr(0, end);
    buf_.erase(0, end + 4);
  }
  // Closes the socket, which also ends the server's side of the connection.
  ~WsClient() { close(fd_); }
  const std::string& head() const { return head_; }

  // Next text frame, or nullopt after the timeout.
  std::optional<std::string> next(int timeoutMs) {
    // A single deadline covers both parsing and every fill(), so frames that are dropped do not
    // extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      // Server frames are not masked, so the payload starts right after the length bytes. At least
      // 2 bytes are needed to read the length.
      if (buf_.size() >= 2) {
        auto b1 = static_cast<unsigned char>(buf_[1]);
        std::size_t len = b1 & 0x7F, off = 2;
        // A length of 126 means the real length is in bytes 2 and 3. For example, 0x7E 0x01 0x00
        // gives len 256 and off 4.
        if (len == 126 && buf_.size() >= 4) {
          len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]);
          off = 4;
        }
        // Nothing is consumed until the whole frame is in buf_; otherwise the loop falls through
        // to fill() for more bytes.
        if (buf_.size() >= off + len && len < 126 + 65536) {
          // The opcode is the low 4 bits of the first byte.
          int opcode = buf_[0] & 0x0F;
          std::string payload = buf_.substr(off, len);
          buf_.erase(0, off + len);
          // Only a text frame (opcode 1) is returned. Any other frame, such as a ping or a close,
          // is removed and parsing goes on.
          if (opcode == 1) return payload;
          continue;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Returns nullopt once the deadline has passed, or when fill() times out or sees the peer
      // close.
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

 private:
  // Waits up to timeoutMs for data and appends at most 4096 bytes per call. It returns false on a
  // timeout, a poll error, or a recv that returns 0 or less.
  bool fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char tmp[4096];
    auto n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_, head_;
};

}  // namespace

TEST(Notices, AdminPublishReachesEverySocketAndTheList) {
  // Setting MZ_SERVICE_ADMIN_TOKEN enables the admin publish route, and its value is what
  // X-Admin-Token must match.
  mzt::Service s(mzt::Env{{"MZ_SERVICE_ADMIN_TOKEN", "admin-secret"}});
  auto token = s.registerAuthor("13200000001")["token"].get<std::string>();
  WsClient ws1(s.port(), token), ws2(s.port(), token);
  // 101 means the upgrade was accepted.
  EXPECT_NE(ws1.head().find("101"), std::string::npos) << ws1.head();
  // The accept header must hold the value the WebSocket handshake derives from the fixed key that
  // WsClient sends.
  EXPECT_NE(ws1.head().find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << ws1.head();
  // The server echoes only mz-notice, never the mz-token.<token> entry.
  EXPECT_NE(ws1.head().find("Sec-WebSocket-Protocol: mz-notice"), std::string::npos) << ws1.head();

  // A publish with the wrong admin token is refused with 403.
  auto refused = s.request("POST", "/api/admin/notice/publish", R"({"title":"x"})",
                           {"Content-Type: application/json", "X-Admin-Token: wrong"});
  EXPECT_EQ(refused.env["code"], 403);
  // Waits 300 ms to confirm the refused publish pushed nothing to the socket.
  EXPECT_FALSE(ws1.next(300).has_value());

  auto pub = s.request("POST", "/api/admin/notice/publish",
                       json{{"title", "新功能上线"}, {"content", "详情"}, {"type", 2}, {"link", "https://example.com/n"}}.dump(),
                       {"Content-Type: application/json", "X-Admin-Token: admin-secret"});
  ASSERT_EQ(pub.env["code"], 200) << pub.body;
  // Both sockets of the same author get the frame, so a publish fans out to every open socket.
  for (auto* ws : {&ws1, &ws2}) {
    auto msg = ws->next(3000);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(json::parse(*msg)["type"], "notice:publish");
  }

  // The published notice is also stored: it shows in the list, unread, with its type and link.
  auto page = s.get("/notice/info/page?page=1&size=12", token);
  ASSERT_EQ(page.data()["list"].size(), 1u);
  auto n = page.data()["list"][0];
  EXPECT_EQ(n["title"], "新功能上线");
  EXPECT_EQ(n["type"], 2);
  EXPECT_EQ(n["read"], false);
  EXPECT_EQ(n["link"], "https://example.com/n");
  EXPECT_TRUE(n["publishTime"].is_string());
  // unreadCount returns a bare number as data.
  EXPECT_EQ(s.get("/notice/info/unreadCount", token).data(), 1);

  EXPECT_EQ(s.post("/notice/info/read", {{"noticeId", n["id"]}}, token).env["code"], 200);
  EXPECT_EQ(s.get("/notice/info/unreadCount", token).data(), 0);
  // Marking an id that does not exist as read gives 404.
  EXPECT_EQ(s.post("/notice/info/read", {{"noticeId", 424242}}, token).env["code"], 404);
  // clear empties this author's list only.
  EXPECT_EQ(s.post("/notice/info/clear", json::object(), token).env["code"], 200);
  EXPECT_TRUE(s.get("/notice/info/page?page=1&size=12", token).data()["list"].empty());

  // Another author's state is their own.
  auto other = s.registerAuthor("13200000002")["token"].get<std::string>();
  // An author registered after the publish still sees the notice as unread, and the first author's
  // clear did not remove it for them.
  EXPECT_EQ(s.get("/notice/info/unreadCount", other).data(), 1);
  EXPECT_EQ(s.post("/notice/info/readAll", json::object(), other).env["code"], 200);
  EXPECT_EQ(s.get("/notice/info/unreadCount", other).data(), 0);
}

TEST(Notices, AdminEndpointIsOffWithoutAToken) {
  mzt::Service s;
  // Without MZ_SERVICE_ADMIN_TOKEN the route answers 404 whatever the request carries.
  auto r = s.request("POST", "/api/admin/notice/publish", R"({"title":"x"})", {"Content-Type: application/json"});
  EXPECT_EQ(r.env["code"], 404);
}

TEST(Notices, CommandLinePublishIsAnnouncedByTheRunningService) {
  // The command line publishes into the service's database: its SQLite file, or the same PostgreSQL.
  std::string database = mzt::onPostgres() ? mzt::freshPostgresDatabase() : "";
  mzt::Service s(database.empty() ? std::map<std::string, std::string>{}
                                  : std::map<std::string, std::string>{{"MZ_SERVICE_DATABASE", database}});
  auto token = s.registerAuthor("13200000003")["token"].get<std::string>();
  WsClient ws(s.port(), token);
  // The child sends its stdout to /dev/null and runs the service binary's notice publish command
  // on the same data directory. A successful execl never returns, so the second execl runs only
  // when there is no database or the first call failed. _exit(127) ends the child if neither runs.
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (!database.empty())
      execl(MZ_SERVICE_BINARY, MZ_SERVICE_BINARY, "notice", "publish", "--title", "维护通知", "--content", "今晚维护",
            "--data", s.dataDir().c_str(), "--database", database.c_str(), static_cast<char*>(nullptr));
    execl(MZ_SERVICE_BINARY, MZ_SERVICE_BINARY, "notice", "publish", "--title", "维护通知", "--content", "今晚维护",
          "--data", s.dataDir().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The command must exit normally with status 0.
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // The running service, not the command, pushes the frame, within 5 s.
  auto msg = ws.next(5000);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(json::parse(*msg)["type"], "notice:publish");
  EXPECT_EQ(s.get("/notice/info/page?page=1&size=5", token).data()["list"][0]["title"], "维护通知");
}

TEST(Notices, FeedbackSubmitAndMyPage) {
  mzt::Service s;
  auto a = s.registerAuthor("13200000004")["token"].get<std::string>();
  auto b = s.registerAuthor("13200000005")["token"].get<std::string>();
  struct Case {
    const char* name;
    json body;
    int code;
  };
  // The refused cases are a title of only a space, an empty description, a contextInfo that is a
  // string instead of a list, and a title of 363 bytes.
  std::vector<Case> cases = {
      {"no title", {{"title", " "}, {"description", "d"}}, 400},
      {"no description", {{"title", "t"}, {"description", ""}}, 400},
      {"context not a list", {{"title", "t"}, {"description", "d"}, {"contextInfo", "x"}}, 400},
      {"title too long", {{"title", std::string(121 * 3, 'a')}, {"description", "d"}}, 400},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.post("/notice/feedback/submit", c.body, a).env["code"], c.code);
  }
  // Seven valid submissions; each carries contextInfo as a list of label/value objects.
  for (int i = 0; i < 7; ++i) {
    auto r = s.post("/notice/feedback/submit",
                    {{"title", "榜单页问题" + std::to_string(i)}, {"description", "步骤"}, {"contact", "微信 x"},
                     {"contextInfo", {{{"label", "平台"}, {"value", "番茄"}}}}, {"source", "desktop"}},
                    a);
    ASSERT_EQ(r.env["code"], 200) << r.body;
  }
  // With 6 per page, page 1 holds 6 of the 7 and page 2 the remaining one. The list is newest
  // first, so item 0 is the submission with i = 6.
  auto page = s.get("/notice/feedback/myPage?page=1&size=6", a);
  EXPECT_EQ(page.data()["pagination"]["total"], 7);
  ASSERT_EQ(page.data()["list"].size(), 6u);
  auto f = page.data()["list"][0];
  EXPECT_EQ(f["title"], "榜单页问题6");
  // A new submission has status 0 and an empty reply.
  EXPECT_EQ(f["status"], 0);
  EXPECT_EQ(f["reply"], "");
  EXPECT_EQ(f["contact"], "微信 x");
  EXPECT_EQ(s.get("/notice/feedback/myPage?page=2&size=6", a).data()["list"].size(), 1u);
  // Feedback is listed per author: b has none.
  EXPECT_EQ(s.get("/notice/feedback/myPage?page=1&size=6", b).data()["pagination"]["total"], 0);
}

TEST(Notices, SocketNeedsTheAuthorsTokenAndAnAllowedOrigin) {
  mzt::Service s;
  auto token = s.registerAuthor("13200000006")["token"].get<std::string>();
  // Browser mode: the page and the socket share the service's origin (Host names it).
  std::string own = "127.0.0.1:" + std::to_string(s.port());
  std::string sameOrigin = mzt::noticeUpgrade(token, "http://" + own);
  sameOrigin.replace(sameOrigin.find("Host: 127.0.0.1"), 15, "Host: " + own);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // A missing or unknown token gives 401, and a foreign or missing Origin gives 403. The desktop
  // default, the service's own page, and a token sent in Authorization with an empty protocol
  // token all upgrade.
  std::vector<Case> cases = {
      {"no token", mzt::noticeUpgrade(""), 401},
      {"unknown token", mzt::noticeUpgrade("not-a-token"), 401},
      {"foreign origin", mzt::noticeUpgrade(token, "http://evil.example"), 403},
      {"no origin", mzt::noticeUpgrade(token, ""), 403},
      {"desktop origin", mzt::noticeUpgrade(token), 101},
      {"the service's own page", sameOrigin, 101},
      {"token in Authorization", mzt::noticeUpgrade("", "mz://app", "Authorization: " + token + "\r\n"), 101},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh connection, since a refused one is closed by the server.
    mzt::RawConn conn(s.port());
    ASSERT_TRUE(conn.send(c.request));
    auto r = conn.reply(5000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.status == 101) {
      // On success the server echoes mz-notice only when the request offered it; otherwise the
      // header is empty.
      EXPECT_EQ(r->headers["sec-websocket-protocol"], c.request.find("mz-notice") != std::string::npos ? "mz-notice" : "");
    } else {
      // A refusal carries a JSON envelope with the same code, and the server closes the connection
      // within 5 s.
      EXPECT_EQ(r->env["code"], c.status) << r->body;
      EXPECT_TRUE(conn.closedWithin(5000));
    }
  }
}

TEST(Notices, AnAuthorHoldsAFewSocketsAtMost) {
  mzt::Service s;
  auto a = s.registerAuthor("13200000007")["token"].get<std::string>();
  auto b = s.registerAuthor("13200000008")["token"].get<std::string>();
  // Accepted connections are kept in open so their sockets stay alive. A refused connection is
  // destroyed when the lambda returns.
  std::vector<std::unique_ptr<mzt::RawConn>> open;
  auto connect = [&](const std::string& token) {
    auto conn = std::make_unique<mzt::RawConn>(s.port());
    conn->send(mzt::noticeUpgrade(token));
    auto r = conn->reply(5000);
    // A missing reply is recorded as status 0.
    int status = r ? r->status : 0;
    if (status == 101) open.push_back(std::move(conn));
    return status;
  };
  // Eight sockets are accepted for one author; the ninth is refused with 429.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(connect(a), 101) << i;
  EXPECT_EQ(connect(a), 429);
  EXPECT_EQ(connect(b), 101);  // other authors are not affected

  // A socket that goes away frees its place.
  open.front().reset();
  open.erase(open.begin());
  int status = 0;
  // The server frees the place only after it notices the close, so connect is retried up to 50
  // times, 100 ms apart, for about 5 s.
  for (int i = 0; i < 50 && status != 101; ++i) {
    status = connect(a);
    if (status != 101) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 101);
}

// Several instances on one PostgreSQL database: a notice published through one reaches the
// sockets held by the other at once (LISTEN/NOTIFY), not only at its next poll.
TEST(Notices, PublishedThroughOneInstanceReachesSocketsOfAnother) {
  if (!mzt::onPostgres()) {
    GTEST_SKIP() << "instances share a PostgreSQL database: runs as pg:";
  }
  auto database = mzt::freshPostgresDatabase();
  // Only a needs the admin token, since the publish goes through a.
  mzt::Service a(mzt::Env{{"MZ_SERVICE_DATABASE", database}, {"MZ_SERVICE_ADMIN_TOKEN", "admin-secret"}});
  mzt::Service b(mzt::Env{{"MZ_SERVICE_DATABASE", database}});
  auto token = a.registerAuthor("13200000091")["token"].get<std::string>();
  // The socket is opened on b with a token that was issued through a.
  WsClient onB(b.port(), token);
  ASSERT_NE(onB.head().find("101"), std::string::npos) << onB.head();
  // The elapsed time is only printed; the check that matters is the 3 s bound on next().
  auto started = std::chrono::steady_clock::now();
  auto pub = a.request("POST", "/api/admin/notice/publish", json{{"title", "两台同时"}, {"content", "x"}}.dump(),
                       {"Content-Type: application/json", "X-Admin-Token: admin-secret"});
  ASSERT_EQ(pub.env["code"], 200) << pub.body;
  auto msg = onB.next(3000);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(json::parse(*msg)["type"], "notice:publish");
  std::cout << "[ notice across instances ] arrived after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";
  // b reads the same unread count from the shared database.
  EXPECT_EQ(b.get("/notice/info/unreadCount", token).data(), 1);
}
