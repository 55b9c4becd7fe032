// The AI calls: the event stream's framing and endings, the offline writer, a client that goes
// away, the per-author limit, the chat's sessions, and the relay to an OpenAI-compatible service
// (a fake one on loopback that answers by the model it is asked for).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <mz/text.hpp>

#include "harness.hpp"

using mzt::json;

namespace {

// The key the relay is started with; the tests check that it reaches the fake service only as a
// Bearer Authorization header, and that it shows up neither in the model options nor in any reply
// body.
constexpr const char* kKey = "sk-test-secret-4711";

// ---- a client that reads the reply as it arrives ----------------------------------------------

struct Streamed {
  // Zero until a head has been parsed. A later read() sees a non-zero status and goes straight to
  // the body.
  int status = 0;
  // Names are stored lower-cased, so lookups such as "transfer-encoding" match whatever case the
  // server used. A repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  // Kept apart from body so a test can see where the server split its writes, which joining the
  // chunks would hide.
  std::vector<std::string> chunks;  // the HTTP chunks as sent
  // For a chunked reply, the chunk payloads joined in order. For a Content-Length reply, at most
  // that many bytes.
  std::string body;
  // Parsed without exceptions, so a body that is not JSON leaves a discarded value instead of
  // failing the read.
  json env;  // an envelope reply
  // Splits the body at each blank line. Text after the last separator is an event that has not
  // ended, so it is left out: "data: a\n\ndata: b" gives only "data: a".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
      auto e = body.find("\n\n", pos);
      if (e == std::string::npos) break;
      out.push_back(body.substr(pos, e - pos));
      pos = e + 2;
    }
    return out;
  }
  // The text pieces in order.
  std::string text() const {
    std::string out;
    for (auto& e : events()) {
      // Only data events that carry a JSON object hold text. "data: [DONE]" and the "event: meta"
      // and "event: error" events start differently and are skipped.
      if (e.rfind("data: {", 0) != 0) continue;
      // substr(6) drops the "data: " prefix. An object without a "text" field adds nothing.
      auto j = json::parse(e.substr(6));
      out += j.value("text", "");
    }
    return out;
  }
};

// One raw loopback connection per request. The test can read part of a streamed reply, come back
// for more later, or close the socket mid-stream to act as a client that goes away.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is recorded as a test failure, but the object is still built. Later sends
    // and reads on it simply fail, and read() then returns with status 0.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~Client() { close(); }
  // Can be called before destruction to drop the connection on purpose. The descriptor is set to
  // -1 so the destructor does not close it a second time.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // s_ and buf_ outlive each read() call. s_ holds what has been parsed so far, and buf_ holds
  // received bytes not yet consumed, so a later call resumes mid-reply.
  Streamed s_;
  std::string buf_;
  void post(const std::string& path, const json& body, const std::string& token) {
    auto b = body.dump();
    // Every path gets the "/api" prefix. The Authorization header is left out entirely when the
    // token is empty, which is how the "no token" case is sent.
    std::string req = "POST /api" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                      (token.empty() ? "" : "Authorization: " + token + "\r\n") +
                      "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  // Reads until the reply ends, or until `stopAfter` bytes of body have arrived.
  // Reads until the reply ends, or until `stopAfter` bytes of body have arrived; a later call goes
  // on where the last one stopped and answers everything read so far.
  Streamed read(std::size_t stopAfter = std::string::npos, int timeoutMs = 20000) {
    // References to the members, so the state parsed in this call carries over to the next one.
    Streamed& s = s_;
    std::string& buf = buf_;
    // One deadline for the whole call, not one per recv. Slow dribbles of data still end at
    // timeoutMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Waits at most the time left, then appends one recv's worth of bytes. It returns false on
    // timeout, a poll error, end of stream or a recv error, and callers then return what has been
    // parsed so far.
    auto more = [&] {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char tmp[8192];
      auto n = recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    };
    // A head parsed by an earlier call is skipped. The head-parsing locals sit in their own block,
    // so this goto does not jump past their initialisation, which C++ forbids.
    if (s.status) goto body;
    // Waits for the whole head. If the connection ends first, the result comes back with status 0.
    while (buf.find("\r\n\r\n") == std::string::npos)
      if (!more()) return s;
    {
    auto headEnd = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, headEnd);
    buf.erase(0, headEnd + 4);
    // In a status line such as "HTTP/1.1 200 OK", bytes 9 to 11 are the code. This holds only for
    // the 8-byte version string followed by one space.
    s.status = std::stoi(head.substr(9, 3));
    // pos starts at the CRLF that ends the status line. Each pass takes the line after pos up to
    // the next CRLF.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      auto next = head.find("\r\n", pos + 2);
      // The last header line has no CRLF inside head, because it was cut at the blank line, so it
      // runs to the end.
      auto line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        auto name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The value starts at the first non-space after the colon.
        s.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      pos = next;
    }
    }
  body:
    // A chunk is "<hex size>\r\n<data>\r\n" and is taken only once all of it is buffered. For
    // "5\r\nhello\r\n", crlf is 1 and size is 5, so 1+2+5+2 = 10 bytes are needed.
    if (s.headers["transfer-encoding"] == "chunked") {
      while (true) {
        auto crlf = buf.find("\r\n");
        if (crlf == std::string::npos) {
          if (!more()) return s;
          continue;
        }
        // Base 16. The line is expected to hold only the size.
        auto size = std::stoul(buf.substr(0, crlf), nullptr, 16);
        if (buf.size() < crlf + 2 + size + 2) {
          if (!more()) return s;
          continue;
        }
        // The zero-size chunk ends the body. The check above has already made sure its closing
        // CRLF arrived, so the reply is complete.
        if (size == 0) break;
        s.chunks.push_back(buf.substr(crlf + 2, size));
        s.body += s.chunks.back();
        buf.erase(0, crlf + 2 + size + 2);
        // Whole chunks are taken, so the body may pass stopAfter by part of a chunk. The rest
        // stays in buf_ for the next call.
        if (stopAfter != std::string::npos && s.body.size() >= stopAfter) return s;
      }
    } else {
      // Replies without chunking here are the JSON envelopes, such as refusals sent before any
      // streamed head.
      auto len = std::stoul(s.headers["content-length"]);
      // If the peer closes early, whatever arrived is used as the body.
      while (buf.size() < len)
        if (!more()) break;
      s.body = buf.substr(0, len);
      s.env = json::parse(s.body, nullptr, false);
    }
    return s;
  }

 private:
  int fd_ = -1;
};

// Sends one request on a fresh connection and reads until the terminating chunk, the end of the
// stream, or the default 20-second timeout. The socket closes when c leaves scope.
Streamed stream(mzt::Service& svc, const json& body, const std::string& token) {
  Client c(svc.port());
  c.post("/ai/ai/stream", body, token);
  return c.read();
}

// Looks at no more than the last three bytes and skips continuation bytes (10xxxxxx). At the first
// other byte, it compares the length that lead byte announces with the bytes actually present.
// Ending in E6 98: back 1 is a continuation, and at back 2 E6 needs 3 > 2, so true. Ending in E6
// 98 A5: 3 is not > 3, so false. An ASCII last byte needs 1, so false.
bool endsInsideCharacter(const std::string& s) {
  // A lead byte of a multi-byte character whose continuation bytes are missing.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back;
  }
  return false;
}

// ---- a fake OpenAI-compatible service -----------------------------------------------------------

class FakeUpstream {
 public:
  // Binds to port 0 on loopback, so the kernel picks a free port, and getsockname reads it back.
  // The accept thread starts last, once port_ is known.
  FakeUpstream() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // shutdown and close make the blocked accept fail, so loop() returns. thread_ is joined before
  // workers_ is read, so no worker is added while they are joined.
  ~FakeUpstream() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  // The relay tests pass this with a trailing slash added in one case and unchanged in the others.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Written by worker threads and polled by the test thread, hence atomic.
  std::atomic<int> clientGone{0};
  std::atomic<int> slowPiecesSent{0};
  // Guards authorizations and bodies. Workers append under it, and tests lock it before reading.
  std::mutex mutex;
  // One entry per request in arrival order, so back() is the latest. A request without the header
  // records an empty string.
  std::vector<std::string> authorizations;
  std::vector<json> bodies;
  // Whole answers by model name, streamed in three pieces (set before the service is asked).
  std::map<std::string, std::string> replies;

 private:
  // One thread per connection, so a slow stream does not hold up other requests. Only this thread
  // adds to workers_.
  void loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  // A single send. It is true only if the whole string went out at once. A failure here is how the
  // m-slow branch notices the relay went away.
  static bool sendAll(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // HTTP chunk framing with the length in hex: "abc" becomes "3\r\nabc\r\n".
  static std::string chunk(const std::string& s) {
    char h[16];
    // %zx prints a size_t in hex. 16 bytes hold any 64-bit length plus CRLF and the terminator.
    std::snprintf(h, sizeof h, "%zx\r\n", s.size());
    return h + s + "\r\n";
  }
  // One chat-completion chunk as an event-stream data event. finish_reason is JSON null unless a
  // reason is given.
  static std::string delta(const std::string& text, const char* finish = nullptr) {
    json j = {{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", finish ? json(finish) : json(nullptr)}}})}};
    return "data: " + j.dump() + "\n\n";
  }
  // Reads the head up to the blank line, then the body up to Content-Length, records the request,
  // and answers according to the model it names.
  void serve(int c) {
    std::string buf;
    char tmp[8192];
    while (buf.find("\r\n\r\n") == std::string::npos) {
      auto n = recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return (void)::close(c);
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    auto headEnd = buf.find("\r\n\r\n");
    auto head = buf.substr(0, headEnd);
    std::size_t len = 0;
    std::string auth;
    std::istringstream hs(head);
    // getline splits on LF, and the trailing CR is removed. Names are matched lower-cased, but
    // values are taken from the original line.
    for (std::string line; std::getline(hs, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto lower = line;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // 15 is the length of "content-length:". stoul skips the space before the number.
      if (lower.rfind("content-length:", 0) == 0) len = std::stoul(line.substr(15));
      // 14 is the length of "authorization:". The value starts at its first non-space character.
      if (lower.rfind("authorization:", 0) == 0) auth = line.substr(line.find_first_not_of(' ', 14));
    }
    std::string body = buf.substr(headEnd + 4);
    while (body.size() < len) {
      auto n = recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      body.append(tmp, static_cast<std::size_t>(n));
    }
    // A body that is not JSON is recorded as a discarded value. The model then comes out empty,
    // which leads to the default answer below.
    auto j = json::parse(body, nullptr, false);
    {
      // Recorded before any byte of the answer is sent, so once a test has the relay's reply, the
      // entry is there to check.
      std::lock_guard<std::mutex> lock(mutex);
      authorizations.push_back(auth);
      bodies.push_back(j);
    }
    std::string model = j.is_object() ? j.value("model", "") : "";
    // Sends a JSON error with the given status, a Content-Length and Connection: close. The reason
    // phrase "X" carries nothing.
    auto refuse = [&](int status, const std::string& text) {
      json e = {{"error", {{"message", text}, {"type", "test"}}}};
      auto b = e.dump();
      sendAll(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(b.size()) + "\r\nConnection: close\r\n\r\n" + b);
    };
    // Event-stream head with chunked encoding and no length, as streamed answers are sent.
    std::string sseHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Configured replies are checked first, so they override every built-in model name. The map is
    // read without the mutex, which is why it must be filled before the service is asked.
    if (replies.count(model)) {
      const std::string& t = replies.at(model);
      std::string out = sseHead;
      // Pieces are about a third of the bytes each: step = size/3+1. With 10 ASCII bytes, step is
      // 4, giving pieces 0-4, 4-8 and 8-10. An end pushed past continuation bytes lengthens the
      // piece, and step becomes that length, so the next piece starts right at end.
      for (std::size_t i = 0, step = t.size() / 3 + 1; i < t.size(); i += step) {
        // Pieces end on character boundaries, as a service sends them.
        std::size_t end = std::min(t.size(), i + step);
        while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
        out += chunk(delta(t.substr(i, end - i)));
        step = end - i;
      }
      // After the pieces come an empty delta with finish "stop", the [DONE] event, and the
      // terminating zero chunk.
      sendAll(c, out + chunk(delta("", "stop")) + chunk("data: [DONE]\n\n") + "0\r\n\r\n");
    } else if (model == "m-unauth") refuse(401, "Incorrect API key provided");
    else if (model == "m-busy") refuse(429, "Rate limit reached");
    else if (model == "m-broken") refuse(500, "The server had an error");
    else if (model == "m-drop") {
      // Two pieces, then a 100 ms pause so they reach the relay, then close without [DONE] or the
      // zero chunk.
      sendAll(c, sseHead + chunk(delta("春江")) + chunk(delta("潮水")));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Cut off without the end of the chunked body.
    } else if (model == "m-slow") {
      // Up to 400 one-character pieces about 50 ms apart, about 20 seconds in all, so an abandoned
      // stream shows up as fewer pieces sent.
      sendAll(c, sseHead);
      for (int i = 0; i < 400; ++i) {
        if (!sendAll(c, chunk(delta("字")))) {
          ++clientGone;
          break;
        }
        ++slowPiecesSent;
        // poll doubles as the 50 ms pace and as a check on the relay. When the socket is readable,
        // a peeked recv of 0 or less means the peer closed. Either that or a failed send counts
        // clientGone once and ends the loop.
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          char x;
          if (recv(c, &x, 1, MSG_PEEK) <= 0) {
            ++clientGone;
            break;
          }
        }
      }
    } else if (model == "m-json") {
      // A structured answer the way models write one: prose around a fenced block, loose types.
      std::string answer =
          "好的，判断如下：\n```json\n{\"shouldContinue\": \"false\", \"advanceChapter\": 1, \"reason\": \"  主线已收束 \", "
          "\"remainingGoals\": \"补一句收尾\", \"missingHook\": [\"悬念\", 3, null], \"sceneBeats\": [{\"beatNo\": \"4\", "
          "\"title\": \"夜渡\"}, {\"note\": \"无名\"}, \"杂项\"], \"text\": \"  改写后的一段。 \", \"scope\": \"everywhere\"}\n```\n以上。";
      // The answer is split at the start of a multi-byte word, so both pieces hold whole
      // characters. The relay must join them before it can cut the JSON out of the fenced block.
      // The object's fields are given in loose types: booleans as strings, a number where a flag
      // is expected, nulls and mixed arrays.
      auto half = answer.find("夜渡");
      sendAll(c, sseHead + chunk(delta(answer.substr(0, half))) + chunk(delta(answer.substr(half), "stop")) +
                     chunk("data: [DONE]\n\n") + "0\r\n\r\n");
    } else {
      // Pieces, a finish reason, [DONE]; one character of the second piece arrives cut in two.
      std::string second = delta("潮水连海平");
      // cut is one past the first byte of a three-byte character, so the first write ends inside
      // that character. The relay must hold the stray byte until the rest arrives.
      auto cut = second.find("潮") + 1;
      // A line starting with ":" is an event-stream comment that the relay has to skip.
      sendAll(c, sseHead + chunk(": keep-alive\n\n") + chunk(delta("春江")));
      sendAll(c, chunk(second.substr(0, cut)));
      // The pause makes the two halves of the cut character arrive in separate reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The final piece carries finish_reason "length", which the test expects to see again in the
      // relay's meta event.
      sendAll(c, chunk(second.substr(cut)) + chunk(delta("。", "length")) + chunk("data: [DONE]\n\n") + "0\r\n\r\n");
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  // Set by the test thread and read by the accept thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// ---- fixtures ----------------------------------------------------------------------------------

mzt::Service& offline() {
  // One service shared by every test that needs no settings of its own. As a static, it starts on
  // first use and lives until the program ends. The seed is fixed because tests compare repeated
  // answers for equality, and the 2 ms piece delay keeps streams short.
  static mzt::Service s(mzt::Env{{"MZ_AI_SEED", "7"}, {"MZ_AI_PIECE_DELAY_MS", "2"}});
  return s;
}

// Registers an author and returns the token from the reply. Each call in this file passes a
// different number, since the shared service keeps authors across tests.
std::string author(mzt::Service& s, const std::string& phone) { return s.registerAuthor(phone)["token"]; }

// Checks both the HTTP status and the envelope code, then returns data. It returns a null json
// when there was no envelope object.
json ok(const mzt::Reply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
  return r.env.is_object() ? r.env["data"] : json();
}

// A valid continuation request whose preText names a character. It is used to check that the
// continuation reuses the name, and as the plain request in the limit and relay tests.
const json kContinue = {{"scene", "text_autocomplete"},
                        {"bookId", 0},
                        {"variables",
                         {{"preText", "林远推开门，屋里一片漆黑。林远摸到桌边，点亮了油灯。"},
                          {"autocompleteMode", "next_beat"}}}};

}  // namespace

TEST(AiStream, OfflineWriterFramesPiecesThenMetaThenDone) {
  // Each test registers its own author on the shared service, so session lists and rate counts do
  // not mix between tests.
  auto token = author(offline(), "13300000001");
  auto s = stream(offline(), kContinue, token);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.headers["content-type"], "text/event-stream; charset=utf-8");
  // The last event must be [DONE] and the one before it the meta event; anything before those is
  // text pieces.
  auto events = s.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.back(), "data: [DONE]");
  auto meta = events[events.size() - 2];
  ASSERT_EQ(meta.rfind("event: meta\ndata: ", 0), 0u) << meta;
  // substr(18) drops the 18-byte "event: meta\ndata: " prefix.
  EXPECT_EQ(json::parse(meta.substr(18))["finishReason"], "stop");
  // Pieces are small, and some writes end inside a character.
  std::size_t pieces = 0;
  // Counts only events that carry a text piece.
  for (auto& e : events) pieces += e.rfind("data: {", 0) == 0;
  EXPECT_GT(pieces, 5u);
  bool cut = false;
  // Checks the HTTP chunks, not the events: a split inside a character is visible only at that
  // level.
  for (auto& c : s.chunks) cut = cut || endsInsideCharacter(c);
  EXPECT_TRUE(cut);
  // The continuation reuses the author's name, and the writer is deterministic: the one-shot call
  // with the same request answers the same text.
  auto text = s.text();
  EXPECT_NE(text.find("林远"), std::string::npos) << text;
  // The same request through the one-shot call and through a second stream must give the same
  // text, which relies on the fixed seed.
  EXPECT_EQ(ok(offline().post("/ai/ai/completion", kContinue, token)).get<std::string>(), text);
  EXPECT_EQ(stream(offline(), kContinue, token).text(), text);
}

TEST(AiStream, RefusalsAreEnvelopesBeforeTheHead) {
  auto token = author(offline(), "13300000002");
  auto other = author(offline(), "13300000003");
  // A book and session owned by the other author. The last case tries to chat in that session with
  // the first author's token.
  auto book = ok(offline().post("/writing/book/bookAdd", {{"title", "别人的书"}}, other))["id"];
  auto session = ok(offline().post("/ai/ai_chat/createSession", {{"bookId", book}, {"firstQuestion", "你好"}}, other))["id"];
  struct Case {
    const char* what;
    json body;
    std::string token;
    int status;
  };
  // Each case must be refused with an envelope whose HTTP status and code match, and whose message
  // is not empty.
  std::vector<Case> cases = {
      {"no token", kContinue, "", 401},
      {"unknown scene", {{"scene", "nope"}, {"variables", json::object()}}, token, 400},
      {"assist scene", {{"scene", "workflow_chapter_summary"}}, token, 400},
      {"variables not an object", {{"scene", "text_polish"}, {"variables", "x"}}, token, 400},
      {"unknown model", {{"scene", "text_polish"}, {"model", "gpt-x"}}, token, 400},
      {"another author's chat",
       {{"scene", "chat_with_context"}, {"sessionId", std::to_string(session.get<std::int64_t>())}, {"variables", {{"query", "hi"}}}},
       token,
       404},
  };
  for (auto& c : cases) {
    auto s = stream(offline(), c.body, c.token);
    EXPECT_EQ(s.status, c.status) << c.what << ": " << s.body;
    EXPECT_EQ(s.env.value("code", 0), c.status) << c.what;
    EXPECT_FALSE(s.env.value("msg", "").empty()) << c.what;
  }
  // The other author's session got nothing from the refused stream.
  EXPECT_TRUE(ok(offline().get("/ai/ai_chat/history?sessionId=" + session.dump(), other)).empty());
}

TEST(AiStream, OneShotScenesAnswerTheWayTheInterfaceReadsThem) {
  auto token = author(offline(), "13300000004");
  // An empty model string is accepted here, and the polished text must differ from the selection
  // while keeping its opening clause.
  auto polish = ok(offline().post("/ai/ai/richCompletion",
                                  {{"scene", "text_polish"}, {"model", ""}, {"variables", {{"selection", "沈舟走进院子。他看见一棵老树。"}}}},
                                  token));
  EXPECT_NE(polish.get<std::string>(), "沈舟走进院子。他看见一棵老树。");
  EXPECT_NE(polish.get<std::string>().find("沈舟走进院子"), std::string::npos);
  auto fixed = ok(offline().post("/ai/ai/richCompletion",
                                 {{"scene", "text_fix"}, {"variables", {{"selection", "他迫不急待地跑了出去，，一股作气。"}}}}, token));
  // The exact expected string: misused words are corrected and the doubled comma is reduced to
  // one.
  EXPECT_EQ(fixed, "他迫不及待地跑了出去，一鼓作气。");
  auto names = ok(offline().post("/ai/ai/richCompletion",
                                 {{"scene", "quick_naming"}, {"variables", {{"fixedSurname", "诸葛"}, {"wordCount", "2字"}}}}, token))
                   .get<std::string>();
  // The names come back separated by whitespace. Twelve are expected, at least one repeated, and
  // each beginning with the fixed surname.
  std::istringstream in(names);
  std::vector<std::string> list;
  for (std::string n; in >> n;) list.push_back(n);
  EXPECT_EQ(list.size(), 12u);
  std::set<std::string> distinct(list.begin(), list.end());
  EXPECT_LT(distinct.size(), list.size());  // repeats for the interface to drop
  for (auto& n : list) EXPECT_EQ(n.rfind("诸葛", 0), 0u) << n;
  auto events = ok(offline().post("/ai/ai/richCompletion", {{"scene", "timeline_extract_event"}, {"variables", {{"content", "韩立出城。"}}}}, token))
                    .get<std::string>();
  // The JSON array sits in a fenced block. open + 8 skips the 8 bytes of "```json\n", and close is
  // the last fence.
  auto open = events.find("```json\n"), close = events.rfind("```");
  ASSERT_NE(open, std::string::npos);
  auto parsed = json::parse(events.substr(open + 8, close - open - 8));
  ASSERT_TRUE(parsed.is_array());
  EXPECT_TRUE(parsed[0].contains("title"));
  auto summary = ok(offline().post("/writing/workflow/assist",
                                   {{"scene", "workflow_chapter_summary"},
                                    {"bookId", 1},
                                    {"chapterId", 2},
                                    {"variables", {{"textContent", "苏砚回到山门。苏砚发现师父不见了。她连夜下山追查。"}}}},
                                   token));
  EXPECT_NE(summary["summary"].get<std::string>().find("苏砚"), std::string::npos) << summary;
  // The assist endpoint refuses a scene that is not a workflow scene, mirroring the stream's
  // refusal of workflow scenes.
  EXPECT_EQ(offline().post("/writing/workflow/assist", {{"scene", "text_polish"}}, token).status, 400);
}

TEST(AiStream, ModelOptionsNameTheOfflineWriter) {
  auto token = author(offline(), "13300000005");
  // With no upstream configured, the text group lists the offline writer alone.
  auto group = ok(offline().get("/ai/model/options?groupCode=text_assist", token));
  ASSERT_EQ(group["models"].size(), 1u);
  EXPECT_EQ(group["models"][0]["code"], "mz-offline-writer");
  EXPECT_NE(group["models"][0]["name"].get<std::string>().find("离线"), std::string::npos);
  auto pictures = ok(offline().get("/ai/model/options?groupCode=image_generation", token))["models"];
  ASSERT_EQ(pictures.size(), 1u);  // the offline painter alone: the interface shows no model choice
  EXPECT_EQ(pictures[0]["code"], "mz-offline-painter");
  // An unknown group code is a 400, not an empty list.
  EXPECT_EQ(offline().get("/ai/model/options?groupCode=other", token).status, 400);
  // The offline writer may be named explicitly.
  auto named = kContinue;
  // Naming the offline writer explicitly must be accepted and must answer text.
  named["model"] = "mz-offline-writer";
  EXPECT_FALSE(ok(offline().post("/ai/ai/completion", named, token)).get<std::string>().empty());
}

TEST(AiChat, SessionsBelongToTheirAuthor) {
  auto& s = offline();
  auto a = author(s, "13300000006");
  auto b = author(s, "13300000007");
  auto book = ok(s.post("/writing/book/bookAdd", {{"title", "长夜"}}, a))["id"].get<std::int64_t>();
  // The spaces around firstQuestion must be trimmed from the title. bookId is sent as text here,
  // and as a number elsewhere.
  auto created = ok(s.post("/ai/ai_chat/createSession", {{"bookId", std::to_string(book)}, {"firstQuestion", "  这一章的冲突够不够，下一拍该怎么接？  "}}, a));
  auto id = created["id"].get<std::int64_t>();
  EXPECT_EQ(created["title"], "这一章的冲突够不够，下一拍该怎么接？");
  auto list = ok(s.get("/ai/ai_chat/sessionList?bookId=" + std::to_string(book), a));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);

  // The other author sees nothing and changes nothing.
  EXPECT_TRUE(ok(s.get("/ai/ai_chat/sessionList?bookId=" + std::to_string(book), b)).empty());
  EXPECT_EQ(s.get("/ai/ai_chat/history?sessionId=" + std::to_string(id), b).status, 404);
  EXPECT_EQ(s.post("/ai/ai_chat/renameSession", {{"id", id}, {"title", "改名"}}, b).status, 404);
  EXPECT_EQ(s.post("/ai/ai_chat/delete", {{"ids", {id}}}, b).status, 404);
  EXPECT_EQ(s.post("/ai/ai_chat/createSession", {{"bookId", book}, {"firstQuestion", "x"}}, b).status, 404);

  // Rename: blank and over-long titles are refused.
  EXPECT_EQ(s.post("/ai/ai_chat/renameSession", {{"id", id}, {"title", "   "}}, a).env["msg"], "标题不能为空");
  // 93 ASCII characters is refused as too long; the expected message for a blank title is checked
  // one line above.
  EXPECT_EQ(s.post("/ai/ai_chat/renameSession", {{"id", id}, {"title", std::string(31 * 3, 'x')}}, a).status, 400);
  ok(s.post("/ai/ai_chat/renameSession", {{"id", id}, {"title", "第三章怎么接"}}, a));

  // A whole answer is stored with its question.
  json ask = {{"scene", "chat_with_context"},
              {"sessionId", id},  // a number is taken as well as the interface's text
              {"bookId", book},
              {"variables", {{"query", "卫青该怎么出场？"}, {"context", "【引用章节：第一章】\n卫青拔剑。卫青转身。"}, {"template", "plot_advisor"}}}};
  // sessionId and bookId are both sent as numbers in this request.
  auto answer = stream(s, ask, a);
  ASSERT_EQ(answer.status, 200);
  auto text = answer.text();
  EXPECT_NE(text.find("卫青"), std::string::npos) << text;
  EXPECT_NE(text.find("- **"), std::string::npos);  // Markdown
  // Gives the service time to store the answer after the stream ends, before the history is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto history = ok(s.get("/ai/ai_chat/history?sessionId=" + std::to_string(id), a));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["role"], "user");
  EXPECT_EQ(history[0]["content"], "卫青该怎么出场？");
  EXPECT_EQ(history[1]["role"], "ai");
  EXPECT_EQ(history[1]["content"], text);
  // Author b cannot delete a's message. After a deletes the answer, only the question remains, and
  // deleting the session makes its history a 404.
  EXPECT_EQ(s.post("/ai/ai_chat/deleteMessage", {{"id", history[1]["id"]}}, b).status, 404);
  ok(s.post("/ai/ai_chat/deleteMessage", {{"id", history[1]["id"]}}, a));
  EXPECT_EQ(ok(s.get("/ai/ai_chat/history?sessionId=" + std::to_string(id), a)).size(), 1u);
  ok(s.post("/ai/ai_chat/delete", {{"ids", {id}}}, a));
  EXPECT_EQ(s.get("/ai/ai_chat/history?sessionId=" + std::to_string(id), a).status, 404);
}

TEST(AiStream, AClientThatGoesAwayStopsTheAnswerAndKeepsWhatWasWritten) {
  // A 40 ms delay per piece makes the answer slow enough to abandon part way.
  mzt::Service s(mzt::Env{{"MZ_AI_PIECE_DELAY_MS", "40"}});
  auto a = author(s, "13300000008");
  auto book = ok(s.post("/writing/book/bookAdd", {{"title", "书"}}, a))["id"];
  auto id = ok(s.post("/ai/ai_chat/createSession", {{"bookId", book}, {"firstQuestion", "怎么写"}}, a))["id"].get<std::int64_t>();
  json ask = {{"scene", "chat_with_context"}, {"sessionId", std::to_string(id)}, {"variables", {{"query", "怎么写"}}}};
  // The whole answer, as the offline writer gives it.
  auto full = ok(s.post("/ai/ai/richCompletion", {{"scene", "chat_with_context"}, {"variables", {{"query", "怎么写"}}}}, a)).get<std::string>();
  {
    Client c(s.port());
    c.post("/ai/ai/stream", ask, a);
    // Returns once at least 120 body bytes have arrived, after which the connection is closed.
    auto part = c.read(120);
    ASSERT_EQ(part.status, 200);
    c.close();
  }
  // Gives the service time to notice the closed connection and store the partial answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto history = ok(s.get("/ai/ai_chat/history?sessionId=" + std::to_string(id), a));
  ASSERT_EQ(history.size(), 2u);
  auto kept = history[1]["content"].get<std::string>();
  EXPECT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), full.size());
  // What was kept must be a non-empty prefix of the whole answer.
  EXPECT_EQ(full.rfind(kept, 0), 0u) << kept;
  // After a further 800 ms the stored text is unchanged, so writing stopped when the client went
  // away.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(ok(s.get("/ai/ai_chat/history?sessionId=" + std::to_string(id), a))[1]["content"], kept);
}

TEST(AiStream, StreamsHoldNoRequestWorker) {
  // With 60 ms per piece, each of the twelve streams runs long enough to overlap all the others.
  mzt::Service s(mzt::Env{{"MZ_AI_PIECE_DELAY_MS", "60"}});
  auto a = author(s, "13300000009");
  // More slow streams than the service has request workers.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<Client>(s.port()));
    clients.back()->post("/ai/ai/stream", {{"scene", "workflow_write"}, {"variables", {{"outline", "夜探"}}}}, a);
  }
  // read(1) returns after the first chunk, so this checks that every stream has sent its head.
  for (auto& c : clients) ASSERT_EQ(c->read(1).status, 200);
  // All twelve have begun while the first is still writing (held workers would have run them four
  // at a time), and a save-like call is answered all the same.
  EXPECT_EQ(clients[0]->read(std::string::npos, 100).body.find("[DONE]"), std::string::npos);
  // A plain write request must be answered while all twelve streams are running.
  auto book = s.post("/writing/book/bookAdd", {{"title", "并行"}}, a);
  EXPECT_EQ(book.status, 200);
  for (auto& c : clients) {
    // Each read resumes where the earlier one stopped and must end in [DONE].
    auto rest = c->read();
    EXPECT_EQ(rest.events().empty() ? "" : rest.events().back(), "data: [DONE]");
  }
}

TEST(AiStream, AuthorsAreLimitedPerMinute) {
  // A limit of three calls per author. The fourth is refused both as a one-shot call and as a
  // stream, each with an envelope message.
  mzt::Service s(mzt::Env{{"MZ_AI_RATE_LIMIT", "3"}});
  auto a = author(s, "13300000010");
  auto b = author(s, "13300000011");
  for (int i = 0; i < 3; ++i) ok(s.post("/ai/ai/completion", kContinue, a));
  auto refused = s.post("/ai/ai/completion", kContinue, a);
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.env.value("msg", "").find("频繁"), std::string::npos);
  auto streamed = stream(s, kContinue, a);
  EXPECT_EQ(streamed.status, 429);
  EXPECT_NE(streamed.env.value("msg", "").find("频繁"), std::string::npos);
  // The limit is counted per author, so b's first call still succeeds.
  ok(s.post("/ai/ai/completion", kContinue, b));  // another author is not held up
}

TEST(AiRelay, PiecesFinishReasonsAndFailuresOfTheService) {
  FakeUpstream up;
  // Six models are configured, and the trailing slash added to the URL must still work.
  mzt::Service s(mzt::Env{{"MZ_AI_UPSTREAM_URL", up.url() + "/"},
                  {"MZ_AI_UPSTREAM_KEY", kKey},
                  {"MZ_AI_UPSTREAM_MODELS", "m-ok,m-unauth,m-busy,m-broken,m-drop,m-slow"}});
  auto a = author(s, "13300000012");

  auto options = ok(s.get("/ai/model/options?groupCode=text_assist", a));
  // The six configured models come first in the order given, and the offline writer is seventh.
  ASSERT_EQ(options["models"].size(), 7u);
  EXPECT_EQ(options["models"][0]["code"], "m-ok");
  EXPECT_EQ(options["models"][6]["code"], "mz-offline-writer");
  EXPECT_EQ(options.dump().find(kKey), std::string::npos);

  // Pieces are re-framed for the client, with the service's finish reason.
  auto good = stream(s, {{"scene", "text_expand"}, {"variables", {{"selection", "江水"}}}}, a);
  ASSERT_EQ(good.status, 200) << good.body;
  // The text is rebuilt across the keep-alive comment and the character cut in two.
  EXPECT_EQ(good.text(), "春江潮水连海平。");
  auto events = good.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), "data: [DONE]");
  // The meta event carries the fake service's "length" reason.
  EXPECT_EQ(json::parse(events[events.size() - 2].substr(18))["finishReason"], "length");
  {
    std::lock_guard<std::mutex> lock(up.mutex);
    ASSERT_FALSE(up.bodies.empty());
    EXPECT_EQ(up.authorizations.back(), std::string("Bearer ") + kKey);
    // No model was named, so the first configured model is used. messages[1] carries the
    // selection.
    EXPECT_EQ(up.bodies.back()["model"], "m-ok");  // automatic choice: the first model
    EXPECT_EQ(up.bodies.back()["stream"], true);
    EXPECT_NE(up.bodies.back()["messages"][1]["content"].get<std::string>().find("江水"), std::string::npos);
  }
  // The one-shot calls gather the pieces.
  EXPECT_EQ(ok(s.post("/ai/ai/richCompletion", {{"scene", "text_polish"}, {"variables", {{"selection", "x"}}}}, a)), "春江潮水连海平。");

  // Refusals become envelopes before the head, never offline text and never the key.
  struct Case {
    const char* model;
    int status;
    const char* says;
  };
  // An unauthorised key becomes 502, a rate limit 429 and a server error 502. Each message holds
  // the given fragment, never the key, and the one-shot call gives the same status.
  for (auto c : {Case{"m-unauth", 502, "密钥"}, Case{"m-busy", 429, "频繁"}, Case{"m-broken", 502, "500"}}) {
    auto r = stream(s, {{"scene", "text_polish"}, {"model", c.model}, {"variables", {{"selection", "x"}}}}, a);
    EXPECT_EQ(r.status, c.status) << c.model << r.body;
    EXPECT_NE(r.env.value("msg", "").find(c.says), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(kKey), std::string::npos);
    auto once = s.post("/ai/ai/completion", {{"scene", "text_polish"}, {"model", c.model}, {"variables", {{"selection", "x"}}}}, a);
    EXPECT_EQ(once.status, c.status) << c.model;
  }

  // A connection that drops after the head ends in an error event.
  auto dropped = stream(s, {{"scene", "text_polish"}, {"model", "m-drop"}, {"variables", {{"selection", "x"}}}}, a);
  ASSERT_EQ(dropped.status, 200);
  EXPECT_EQ(dropped.text(), "春江潮水");
  auto last = dropped.events().back();
  EXPECT_EQ(last.rfind("event: error\ndata: ", 0), 0u) << last;

  // A client that goes away ends the request to the service.
  {
    // Reads about one piece, then drops the connection when the block ends.
    Client c(s.port());
    c.post("/ai/ai/stream", {{"scene", "text_polish"}, {"model", "m-slow"}, {"variables", {{"selection", "x"}}}}, a);
    ASSERT_EQ(c.read(60).status, 200);
  }
  // Waits up to 6 seconds for the fake service to notice the relay closed its side.
  for (int i = 0; i < 60 && !up.clientGone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(up.clientGone, 1);
  // Fewer than 400 pieces sent means the relay stopped reading from upstream rather than draining
  // it.
  EXPECT_LT(up.slowPiecesSent, 400);
}

TEST(AiRelay, AServiceThatCannotBeReachedIsAnError) {
  // A port nobody listens on (taken and released at once).
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  mzt::Service s(mzt::Env{{"MZ_AI_UPSTREAM_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1"}, {"MZ_AI_UPSTREAM_KEY", kKey}});
  auto t = author(s, "13300000013");
  auto r = stream(s, kContinue, t);
  EXPECT_EQ(r.status, 502) << r.body;
  // The failure must be a 502, with no offline continuation sent in place of the answer.
  EXPECT_EQ(r.body.find("林远"), std::string::npos);  // no offline text in its place
}

// The builder's scenes through the relay: the model's JSON is cut out of fences and prose, a
// cut-off answer is closed, and an answer that holds nothing usable is an error that locks nothing.
TEST(AiRelay, BuilderAnswersAreReadIntoTheirShapes) {
  FakeUpstream up;
  // Prose wraps a fenced JSON block. Its second option has no tags, and the test expects only the
  // first option to survive.
  up.replies["m-fenced"] =
      "好的，以下是三个方向：\n```json\n{\"options\": [{\"title\": \"仙侠逆袭\", \"intro\": \"废柴翻身\", "
      "\"tags\": [\"逆袭\", {\"name\": \"宗门\"}]}, {\"title\": \"没有标签\", \"intro\": \"x\", \"tags\": []}]}\n```\n希望有帮助！";
  // Cut inside a string in the second level entry; the test expects the fields before the cut to
  // be read.
  up.replies["m-cut"] =
      "{\"powerSources\": [\"天地灵气\", \"血脉\"], \"socialOrders\": [\"宗门林立\"], \"levelSystem\": "
      "[{\"title\": \"炼气\", \"desc\": \"引气入体\"}, {\"title\": \"筑基\", \"desc\": \"道基初";
  up.replies["m-prose"] = "抱歉，我无法给出题材建议。";
  up.replies["m-empty"] = "{\"options\": [{\"title\": \"只有标题\"}]}";
  mzt::Service s(mzt::Env{{"MZ_AI_UPSTREAM_URL", up.url()},
                          {"MZ_AI_UPSTREAM_KEY", kKey},
                          {"MZ_AI_UPSTREAM_MODELS", "m-fenced,m-cut,m-prose,m-empty"}});
  auto a = author(s, "13300000031");
  // Each call makes a fresh draft, so the model lock of one case does not carry into the next.
  auto newDraft = [&] { return ok(s.post("/writing/workflow/draftCreate", json::object(), a))["id"].get<std::int64_t>(); };
  auto assist = [&](std::int64_t draftId, const char* scene, const char* model) {
    return s.post("/writing/workflow/assist",
                  {{"scene", scene}, {"model", model}, {"draftId", draftId}, {"variables", {{"query", "废柴修仙"}}}}, a);
  };
  auto info = [&](std::int64_t id) { return ok(s.get("/writing/workflow/draftInfo?id=" + std::to_string(id), a)); };

  auto d1 = newDraft();
  auto genre = ok(assist(d1, "workflow_genre", "m-fenced"));
  ASSERT_EQ(genre["options"].size(), 1u) << genre.dump();
  EXPECT_EQ(genre["options"][0]["title"], "仙侠逆袭");
  // A plain string tag and an object with a name both become a label, each with its own hot flag.
  EXPECT_EQ(genre["options"][0]["tags"], json::parse(R"([{"label":"逆袭","hot":true},{"label":"宗门","hot":false}])"));
  EXPECT_EQ(genre["options"][0]["id"], 1);
  // The draft is locked to the model that answered.
  EXPECT_EQ(info(d1)["modelCode"], "m-fenced");
  // A successful answer records the model and sets a lock time.
  EXPECT_TRUE(info(d1)["modelLockedAt"].is_string());

  auto world = ok(assist(newDraft(), "workflow_world", "m-cut"));
  EXPECT_EQ(world["powerSources"], json({"天地灵气", "血脉"}));
  ASSERT_GE(world["levelSystem"].size(), 1u);
  EXPECT_EQ(world["levelSystem"][0]["title"], "炼气");

  // Prose and an option without an intro both fail as unparseable answers, with no data and no
  // lock on the draft.
  for (auto model : {"m-prose", "m-empty"}) {
    SCOPED_TRACE(model);
    auto d = newDraft();
    auto r = assist(d, "workflow_genre", model);
    EXPECT_EQ(r.env["code"], 502) << r.body;
    EXPECT_TRUE(r.env["data"].is_null());
    EXPECT_NE(r.env.value("msg", "").find("无法解析"), std::string::npos);
    EXPECT_TRUE(info(d)["modelLockedAt"].is_null());
  }

  // A locked draft keeps its model whatever a request names.
  ok(assist(d1, "workflow_genre", "m-prose"));
  {
    std::lock_guard<std::mutex> lock(up.mutex);
    EXPECT_EQ(up.bodies.back()["model"], "m-fenced");
  }
}

// ---- the workbench's structured scenes -----------------------------------------------------------

namespace {

// Sends to the assist endpoint with fixed book 1 and chapter 2. The model is added only when
// given, and the data is returned through ok().
json assist(mzt::Service& s, const std::string& token, const std::string& scene, const json& variables, const std::string& model = "") {
  json body = {{"scene", scene}, {"bookId", 1}, {"chapterId", 2}, {"variables", variables}};
  if (!model.empty()) body["model"] = model;
  return ok(s.post("/writing/workflow/assist", body, token));
}

std::string repeat(const std::string& sentence, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += sentence;
  return out;
}

// The key must be present and a real JSON boolean. A string such as "true" does not count.
bool isBool(const json& j, const char* k) { return j.contains(k) && j[k].is_boolean(); }

}  // namespace

TEST(AiAssist, OfflineStructuredScenesAnswerTheShapesTheWorkbenchReads) {
  auto token = author(offline(), "13300000031");
  // 16 characters each, so 10 sentences are 160 characters, 20 are 320, 45 are 720 and 51 are 816,
  // against an ideal of 800 and a hard maximum of 1040.
  const std::string sentence = "沈青推开门，看见院中站着一个人。";  // 16 characters
  json beats = json::array();
  for (int i = 1; i <= 3; ++i) beats.push_back({{"beatNo", i}, {"title", "第" + std::to_string(i) + "拍"}});
  json targets = {{"minTargetWords", 656}, {"idealTargetWords", 800}, {"hardMaxWords", 1040}};
  auto vars = [&](int sentences, json plan) {
    json v = targets;
    v["textContent"] = repeat(sentence, sentences);
    v["planMeta"] = plan;
    return v;
  };
  struct GateCase {
    const char* what;
    json variables;
    bool shouldContinue, advanceBeat;
    const char* status;
  };
  // 160 is short of the target. 816 is past the ideal. 320 on the first of three beats passes
  // about a third of 800. 720 on the last beat is still short and has no beat to move to.
  std::vector<GateCase> cases = {
      {"short of the target", vars(10, json::object()), true, false, "drafting"},
      {"past the target", vars(51, json::object()), false, false, "completed"},
      {"first beat's share written", vars(20, {{"sceneBeats", beats}, {"currentBeatIndex", 0}}), true, true, "drafting"},
      {"last beat never advances", vars(45, {{"sceneBeats", beats}, {"currentBeatIndex", 2}}), true, false, "drafting"},
  };
  for (auto& c : cases) {
    auto v = assist(offline(), token, "workflow_chapter_gate", c.variables);
    // Whatever the case, every flag must be a boolean and every list an array.
    for (auto k : {"shouldContinue", "advanceBeat", "advanceChapter", "advanceSegment", "needReplan", "sceneComplete"})
      EXPECT_TRUE(isBool(v, k)) << c.what << " " << k << v;
    for (auto k : {"remainingGoals", "missingPayoff", "missingHook", "repetitionRisk", "segmentDriftRisk"})
      EXPECT_TRUE(v[k].is_array()) << c.what << " " << k;
    EXPECT_EQ(v["shouldContinue"], c.shouldContinue) << c.what << v;
    // In these cases advanceChapter is always the opposite of shouldContinue.
    EXPECT_EQ(v["advanceChapter"], !c.shouldContinue) << c.what;
    EXPECT_EQ(v["advanceBeat"], c.advanceBeat) << c.what << v;
    EXPECT_EQ(v["chapterStatus"], c.status) << c.what;
    EXPECT_FALSE(v["reason"].get<std::string>().empty()) << c.what;
  }

  auto replan = assist(offline(), token, "workflow_chapter_replan", {{"chapterTitle", "夜渡"}, {"textContent", sentence}});
  ASSERT_TRUE(replan["sceneBeats"].is_array());
  ASSERT_FALSE(replan["sceneBeats"].empty());
  for (auto& b : replan["sceneBeats"]) {
    // beatNo must be an integer and every descriptive field non-empty.
    EXPECT_TRUE(b["beatNo"].is_number_integer()) << b;
    for (auto k : {"title", "objective", "conflict", "payoff", "exitHook"}) EXPECT_FALSE(b[k].get<std::string>().empty()) << k;
  }
  EXPECT_EQ(replan["chapterStatus"], "replanned");

  auto expand = assist(offline(), token, "workflow_segment_expand_next", json::object());
  EXPECT_EQ(expand["expanded"], false);  // the offline writer plans nothing past the book's plan

  // With paragraph scope, the paragraph is kept at the start and new text is added after it. An
  // unknown scope falls back to insert_after_caret.
  auto command = assist(offline(), token, "workflow_chapter_command",
                        {{"instruction", "加强心理描写"}, {"scope", "paragraph"}, {"paragraphText", sentence}, {"selectionText", ""}});
  EXPECT_EQ(command["scope"], "paragraph");
  EXPECT_EQ(command["text"].get<std::string>().rfind(sentence, 0), 0u) << command;
  EXPECT_GT(command["text"].get<std::string>().size(), sentence.size());
  auto insert = assist(offline(), token, "workflow_chapter_command", {{"instruction", "补环境氛围"}, {"scope", "nonsense"}});
  EXPECT_EQ(insert["scope"], "insert_after_caret");
  EXPECT_FALSE(insert["text"].get<std::string>().empty());

  auto summary = assist(offline(), token, "workflow_chapter_summary", {{"textContent", repeat(sentence, 3)}});
  EXPECT_NE(summary["summary"].get<std::string>().find("沈青"), std::string::npos) << summary;

  // The structured scenes belong to the assistant, not to the stream.
  EXPECT_EQ(offline().post("/ai/ai/stream", {{"scene", "workflow_chapter_gate"}}, token).status, 400);
}

TEST(AiAssist, ChapterStreamKeepsToItsTokenLimitAndSaysWhenItCutASentence) {
  auto token = author(offline(), "13300000032");
  // Compares the byte suffix of the text with each sentence-ending mark.
  auto endsSentence = [](const std::string& t) {
    for (std::string mark : {"。", "！", "？", "”", "」"})
      if (t.size() >= mark.size() && t.compare(t.size() - mark.size(), mark.size(), mark) == 0) return true;
    return false;
  };
  // 0 sends no maxOutputTokens. The other limits are both sent as the token limit and placed in
  // currentWordCount.
  for (int limit : {0, 30, 57, 420, 1200}) {
    json body = {{"scene", "workflow_write"}, {"bookId", 1}, {"variables", {{"selection", "沈青走进茶楼。"}, {"currentWordCount", limit}}}};
    if (limit) body["maxOutputTokens"] = limit;
    auto r = stream(offline(), body, token);
    ASSERT_EQ(r.status, 200) << r.body;
    auto text = r.text();
    auto events = r.events();
    ASSERT_GE(events.size(), 2u);
    auto meta = json::parse(events[events.size() - 2].substr(std::string("event: meta\ndata: ").size()));
    // Length is counted in characters decoded from UTF-8, not in bytes.
    auto chars = mz::text::decode(text).size();
    ASSERT_GT(chars, 0u) << limit;
    if (limit) {
      EXPECT_LE(chars, static_cast<std::size_t>(limit)) << limit;
    }
    if (limit >= 420) {
      EXPECT_GE(chars, static_cast<std::size_t>(limit) / 2) << "a limit is mostly used";
    }
    // The reason is "stop" exactly when the text ends a sentence, and "length" when the limit cut
    // one.
    EXPECT_EQ(meta["finishReason"], endsSentence(text) ? "stop" : "length") << limit << " " << text;
  }
  // Asked only to finish a cut sentence, the writer finishes it and stops.
  auto closing = stream(offline(),
                        {{"scene", "workflow_write"},
                         {"maxOutputTokens", 480},
                         {"variables",
                          {{"context", "上一句未完成，下面这段只用于定位，禁止重复输出：沈青推开"},
                           {"query", "只补完整当前最后一句，让这一段自然收住，不要开启新情节。"}}}},
                        token);
  EXPECT_TRUE(endsSentence(closing.text())) << closing.text();
  EXPECT_LT(mz::text::decode(closing.text()).size(), 30u) << closing.text();
  EXPECT_EQ(closing.text().find('\n'), std::string::npos);
  // A limit shorter than any paragraph cuts a sentence.
  auto shortOne = stream(offline(), {{"scene", "workflow_write"}, {"maxOutputTokens", 9}, {"variables", {{"selection", "x"}}}}, token);
  // Searched in the raw body, since 9 is shorter than any paragraph.
  EXPECT_NE(shortOne.body.find("\"finishReason\":\"length\""), std::string::npos) << shortOne.body;
}

TEST(AiRelay, StructuredAnswersAreReadAndNormalisedOrRefused) {
  FakeUpstream up;
  mzt::Service s(mzt::Env{{"MZ_AI_UPSTREAM_URL", up.url()}, {"MZ_AI_UPSTREAM_KEY", kKey}, {"MZ_AI_UPSTREAM_MODELS", "m-json,m-ok"}});
  auto a = author(s, "13300000033");

  // The loose types are normalised: a string "false" becomes false, the number 1 becomes true, an
  // absent flag is false, reason is trimmed, a lone string becomes a one-element array, a null is
  // dropped, 3 becomes "3", and an absent list is empty.
  auto gate = assist(s, a, "workflow_chapter_gate", {{"textContent", "夜色。"}}, "m-json");
  EXPECT_EQ(gate["shouldContinue"], false);
  EXPECT_EQ(gate["advanceChapter"], true);
  EXPECT_EQ(gate["needReplan"], false);  // absent: false
  EXPECT_EQ(gate["reason"], "主线已收束");
  EXPECT_EQ(gate["remainingGoals"], json::array({"补一句收尾"}));
  EXPECT_EQ(gate["missingHook"], json::array({"悬念", "3"}));
  EXPECT_EQ(gate["repetitionRisk"], json::array());

  auto replan = assist(s, a, "workflow_chapter_replan", {{"textContent", "夜色。"}}, "m-json");
  // Of the three beat entries, only the object with a title is kept. Its string beatNo becomes 4,
  // and the missing exitHook becomes an empty string.
  ASSERT_EQ(replan["sceneBeats"].size(), 1u) << replan;
  EXPECT_EQ(replan["sceneBeats"][0]["beatNo"], 4);
  EXPECT_EQ(replan["sceneBeats"][0]["title"], "夜渡");
  EXPECT_EQ(replan["sceneBeats"][0]["exitHook"], "");

  auto command = assist(s, a, "workflow_chapter_command", {{"instruction", "改"}}, "m-json");
  // The text is trimmed, and the unknown scope "everywhere" is returned empty.
  EXPECT_EQ(command["text"], "改写后的一段。");
  EXPECT_EQ(command["scope"], "");  // unknown scopes are dropped; the interface keeps its own

  auto expand = assist(s, a, "workflow_segment_expand_next", json::object(), "m-json");
  EXPECT_EQ(expand["expanded"], false);  // nothing to open without a plan of chapters

  // Prose where a JSON object was asked for is an error, never an empty success.
  for (auto scene : {"workflow_chapter_gate", "workflow_chapter_replan", "workflow_chapter_command"}) {
    auto r = s.post("/writing/workflow/assist", {{"scene", scene}, {"model", "m-ok"}, {"variables", json::object()}}, a);
    EXPECT_EQ(r.status, 502) << scene << r.body;
    EXPECT_NE(r.env.value("msg", "").find("无法解析"), std::string::npos) << r.body;
  }
}
