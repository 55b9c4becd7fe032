// Kept-alive connections: every request is answered and carried out exactly once, however the
// client splits its writes and however long it pauses between them.
#include "harness.hpp"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using mzt::json;

namespace {

// Drives a running service over raw kept-alive sockets, writing each request's head and body
// separately, and checks that every request is answered and carried out once. The request builder
// sets Content-Length to the body's byte size and puts any extra header lines before the blank
// line, so callers can split off the body by its size. The first test runs four client threads,
// each saving only its own chapter with an expected version, and compares final versions against
// counted saves. The second sends Expect: 100-continue requests back to back on one connection and
// checks that all twenty books exist.
std::string post(const std::string& path, const std::string& token, const std::string& body,
                 const std::string& extra = "") {
  return "POST /api" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

}  // namespace

TEST(Connection, KeptAliveRequestsWithHeadAndBodyInSeparateWritesAreAllAnswered) {
  mzt::Service s;
  auto token = s.registerAuthor("13800000001")["token"].get<std::string>();
  auto book = s.post("/writing/book/bookAdd", {{"title", "长连接"}}, token).data()["id"].get<std::int64_t>();

  constexpr int kConnections = 4;
  constexpr int kRequests = 600;  // per connection
  std::vector<std::int64_t> chapters;
  for (int i = 0; i < kConnections; ++i)
    chapters.push_back(s.post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", "第" + std::to_string(i + 1) + "章"}}, token)
                           .data()["id"]
                           .get<std::int64_t>());

  std::atomic<int> unanswered{0}, wrong{0};
  // Each thread touches only its own slot c, so no atomic is needed; the slot also feeds
  // expectedVersion, so a save applied twice would leave the stored version ahead of it.
  std::vector<int> saves(kConnections, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      // A fixed seed per connection makes each thread's pauses repeat from run to run.
      std::mt19937 rng(static_cast<unsigned>(c + 1));
      mzt::RawConn conn(s.port());
      for (int i = 0; i < kRequests; ++i) {
        // Every fourth request is a save (its version proves it was carried out once); the rest
        // are reads, some with a larger body.
        std::string path, body;
        bool save = i % 4 == 0;
        if (save) {
          path = "/writing/chapter/chapterSaveContent";
          body = json{{"id", chapters[c]}, {"expectedVersion", saves[c]}, {"textContent", "第" + std::to_string(i) + "稿"}}
                     .dump();
        } else {
          path = "/writing/book/bookList";
          // A read with i % 7 == 0 carries 60000 bytes of padding, the others 5; request 7 is the
          // first large one, since 0 is a save.
          body = json{{"sortBy", "title"}, {"pad", std::string(i % 7 == 0 ? 60000 : 5, ' ')}}.dump();
        }
        std::string whole = post(path, token, body);
        // The body is appended last by post, so dropping its size leaves exactly the head and
        // blank line.
        std::string head = whole.substr(0, whole.size() - body.size());
        if (!conn.send(head)) {
          ++unanswered;
          return;
        }
        // The body follows in its own write, at once or after a short pause.
        int pause = static_cast<int>(rng() % 10);
        // pause is 0 to 9, so values 7, 8 and 9 sleep 1 to 3 ms before the body is sent.
        if (pause >= 7) std::this_thread::sleep_for(std::chrono::milliseconds(pause - 6));
        if (!conn.send(body)) {
          ++unanswered;
          return;
        }
        auto r = conn.reply(20000);
        if (!r) {
          ++unanswered;
          ADD_FAILURE() << "connection " << c << ", request " << i << " got no answer";
          return;
        }
        if (r->status != 200 || r->env.value("code", 0) != 200) {
          ++wrong;
          ADD_FAILURE() << "request " << i << ": " << r->status << " " << r->body.substr(0, 200);
        }
        // Only answered saves advance the count, keeping the next expectedVersion in step with the
        // server.
        if (save && r->status == 200) ++saves[c];
        // Now and then the client idles on the open connection before the next request.
        if (rng() % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  for (int c = 0; c < kConnections; ++c) {
    auto detail = s.get("/writing/chapter/chapterDetail?id=" + std::to_string(chapters[c]), token);
    EXPECT_EQ(detail.data()["contentVersion"], saves[c]);
    // Saves fall on i = 0, 4, …, 596, which is 600 / 4 = 150 per chapter.
    EXPECT_EQ(saves[c], kRequests / 4);
  }
}

TEST(Connection, ExpectContinueBodiesOnAKeptAliveConnection) {
  mzt::Service s;
  auto token = s.registerAuthor("13800000002")["token"].get<std::string>();
  mzt::RawConn conn(s.port());
  for (int i = 0; i < 20; ++i) {
    std::string body = json{{"title", "书" + std::to_string(i)}, {"intro", std::string(400, 'a')}}.dump();
    std::string whole = post("/writing/book/bookAdd", token, body, "Expect: 100-continue\r\n");
    // The body follows at once, without the client waiting for any interim reply.
    ASSERT_TRUE(conn.send(whole.substr(0, whole.size() - body.size())));
    ASSERT_TRUE(conn.send(body));
    auto r = conn.reply();
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->env["code"], 200) << r->body;
  }
  auto list = s.post("/writing/book/bookList", json::object(), token);
  EXPECT_EQ(list.data().size(), 20u);
}
