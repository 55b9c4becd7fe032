// A hostile client against one running service: nested JSON, import bombs, oversize and flooding
// notice-socket frames, header abuse, export abuse, a sign-in flood and heavy bodies. After each
// attack the service must still answer "/writing/sync/ping" within a second, and its peak resident
// memory (VmHWM in /proc/<pid>/status) must stay under the bound below.
#include "harness.hpp"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

using mzt::json;

namespace {

// The service's stated bound: heavy legitimate use (six 19 MB saves at once) and every attack
// here together stay below it.
constexpr long kMemoryBoundKb = 640L * 1024;

using Clock = std::chrono::steady_clock;

// Every test in this file shares this one service, started on the first call and kept until the
// program exits. VmHWM only ever rises, so the peak checked after a test also covers every test
// that ran before it.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

struct Author {
  std::string token;
  std::int64_t book = 0;
  std::int64_t chapter = 0;
};

// Registers an author and gives them one book and one chapter to aim at. Each test passes its own
// phone number, since all of them register on the same shared service.
Author author(const std::string& phone) {
  Author a;
  a.token = svc().registerAuthor(phone)["token"].get<std::string>();
  a.book = svc().post("/writing/book/bookAdd", {{"title", "靶子"}}, a.token).data()["id"].get<std::int64_t>();
  a.chapter = svc().post("/writing/chapter/chapterAdd", {{"bookId", a.book}, {"title", "第一章"}}, a.token)
                  .data()["id"]
                  .get<std::int64_t>();
  return a;
}

// Milliseconds until a fresh connection gets the ping answered (-1: no answer within 5 s).
long pingMs() {
  // The clock starts before the connection is opened, so the measured time includes connecting as
  // well as the reply.
  auto start = Clock::now();
  // A fresh raw connection on each call shows whether a new client is still accepted and served,
  // not only an existing connection.
  mzt::RawConn conn(svc().port());
  conn.send("GET /api/writing/sync/ping HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = conn.reply(5000);
  // No reply within 5 s and a reply whose envelope code is not 200 both count as no answer.
  if (!r || r->env["code"] != 200) return -1;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class Hostile : public ::testing::Test {
 protected:
  // Runs after every test in this order: ping latency, then that the process still runs, then the
  // peak memory.
  void TearDown() override {
    auto ms = pingMs();
    EXPECT_GE(ms, 0) << "the service did not answer the ping";
    EXPECT_LT(ms, 1000) << "ping took " << ms << " ms";
    // ASSERT ends TearDown here when the process has died, so the memory of an ended pid is never
    // read.
    ASSERT_TRUE(svc().running());
    auto m = mzt::memoryOf(svc().pid());
    EXPECT_LT(m.peakKb, kMemoryBoundKb) << "peak " << m.peakKb / 1024 << " MiB";
    std::cout << "[ memory ] after " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
              << ": resident " << m.rssKb / 1024 << " MiB, peak so far " << m.peakKb / 1024 << " MiB\n";
  }
};

}  // namespace

TEST_F(Hostile, NestedAndCrowdedJson) {
  auto a = author("13400000001");
  // 66,000 levels of array nesting as the chapter's contentJson. The save must be refused with
  // 400.
  std::string deep = std::string(66000, '[') + std::string(66000, ']');
  auto save = svc().postRaw("/writing/chapter/chapterSaveContent",
                            "{\"id\":" + std::to_string(a.chapter) +
                                ",\"expectedVersion\":0,\"textContent\":\"x\",\"contentJson\":" + deep + "}",
                            a.token);
  EXPECT_EQ(save.env["code"], 400);
  // The same kind of depth, 100,000 objects deep, sent to another endpoint inside a nested field.
  auto feedback = svc().postRaw("/notice/feedback/submit",
                                R"({"title":"t","description":"d","contextInfo":[{"label":"l","value":)" +
                                    std::string(100000, '{') + std::string(100000, '}') + "}]}",
                                a.token);
  EXPECT_EQ(feedback.env["code"], 400);
  // Five million "0," entries with the last comma turned into ']': a flat list of about 10 MB as
  // the ids.
  std::string crowded = "[";
  for (int i = 0; i < 5000000; ++i) crowded += "0,";
  crowded.back() = ']';
  EXPECT_EQ(svc().postRaw("/writing/chapter/chapterDelete", "{\"ids\":" + crowded + "}", a.token).env["code"], 400);
  // The refused save changed nothing: the chapter's content version is still 0.
  EXPECT_EQ(svc().get("/writing/chapter/chapterDetail?id=" + std::to_string(a.chapter), a.token).data()["contentVersion"], 0);
}

TEST_F(Hostile, ImportBombsFourAtOnce) {
  auto a = author("13400000002");
  const std::string p = "<w:p><w:r><w:t>第一章</w:t></w:r></w:p>";
  // Deep: the body opens 200,000 <w:sdt> elements and the empty tail never closes them or the
  // document.
  std::string deep = mzt::streamedDocx("<w:document><w:body>" + p, "<w:sdt>", 200000, std::string());
  // Wide: each "<w:p/>" is 6 bytes, so (250 << 20) / 6 = 262,144,000 / 6 = 43,690,666 copies
  // unpack to about 250 MB.
  std::string wide = mzt::streamedDocx("<w:document><w:body>" + p, "<w:p/>", (250u << 20) / 6, "</w:body></w:document>");
  EXPECT_LT(wide.size(), 2u << 20);  // a megabyte or so once packed
  std::string chaptersTxt;
  while (chaptersTxt.size() < (19u << 20)) chaptersTxt += "第1章\n";
  std::string linesTxt;
  while (linesTxt.size() < (19u << 20)) linesTxt += "a\n";
  struct Bomb {
    std::string name, bytes;
  };
  std::vector<Bomb> bombs = {{"deep.docx", deep}, {"wide.docx", wide}, {"chapters.txt", chaptersTxt}, {"lines.txt", linesTxt}};
  // Round 0 sends all four files at once to the chapter import preview of the existing book. Round
  // 1 sends them to whole-book import.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    std::vector<mzt::Reply> replies(bombs.size());
    for (std::size_t i = 0; i < bombs.size(); ++i)
      threads.emplace_back([&, i] {
        replies[i] = round ? svc().upload("/writing/book/bookImport", {}, bombs[i].name, bombs[i].bytes, a.token)
                           : svc().upload("/writing/chapter/chapterImportPreview?bookId=" + std::to_string(a.book), {},
                                          bombs[i].name, bombs[i].bytes, a.token);
      });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < bombs.size(); ++i) {
      SCOPED_TRACE(bombs[i].name);
      // 503 is accepted besides 400, since under four imports at once the service may turn some
      // away as busy.
      EXPECT_TRUE(replies[i].env["code"] == 400 || replies[i].env["code"] == 503) << replies[i].body;
    }
  }
  // Only the book made by author() is listed, so neither round created a book.
  EXPECT_EQ(svc().post("/writing/book/bookList", json::object(), a.token).data().size(), 1u);  // nothing imported
}

TEST_F(Hostile, OversizeAndFloodingSocketFrames) {
  auto a = author("13400000003");
  auto before = mzt::memoryOf(svc().pid());
  std::vector<std::unique_ptr<mzt::RawConn>> sockets;
  for (int i = 0; i < 3; ++i) {
    auto s = std::make_unique<mzt::RawConn>(svc().port());
    s->send(mzt::noticeUpgrade(a.token));
    auto r = s->reply(5000);
    ASSERT_TRUE(r && r->status == 101);
    // A 14-byte frame head that claims 2^30 bytes of payload.
    std::string head = {static_cast<char>(0x82), static_cast<char>(0xFF), 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4};
    s->send(head);
    // Only 16 payload bytes follow, far short of the claim, so the socket must be closed without
    // waiting for or reserving the rest.
    s->send(std::string(16, 'x'));
    sockets.push_back(std::move(s));
  }
  for (auto& s : sockets) EXPECT_TRUE(s->closedWithin(5000));
  auto after = mzt::memoryOf(svc().pid());
  // All three sockets together may add at most 32 MiB of resident memory, against the 3 GiB their
  // heads claimed.
  EXPECT_LT(after.rssKb - before.rssKb, 32 * 1024);

  // A well-behaved socket gets its pong; one that floods pings is closed.
  mzt::RawConn calm(svc().port());
  calm.send(mzt::noticeUpgrade(a.token));
  ASSERT_EQ(calm.reply(5000)->status, 101);
  // Opcode 0x9 is a ping. The pong must start with 0x8A (FIN plus opcode 0xA) and echo "hi"
  // unmasked from byte 2.
  calm.send(mzt::wsFrame(0x9, "hi"));
  auto pong = calm.readSome(16, 5000);
  ASSERT_GE(pong.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(pong[0]), 0x8A);
  EXPECT_EQ(pong.substr(2, 2), "hi");
  mzt::RawConn flood(svc().port());
  flood.send(mzt::noticeUpgrade(a.token));
  ASSERT_EQ(flood.reply(5000)->status, 101);
  // Sending stops early once a send fails because the service has closed this socket.
  for (int i = 0; i < 200 && flood.send(mzt::wsFrame(0x9, "x")); ++i) {
  }
  EXPECT_TRUE(flood.closedWithin(5000));
}

TEST_F(Hostile, HeaderAbuseAndSlowHeads) {
  // Two hundred connections that send half a head and stop.
  std::vector<std::unique_ptr<mzt::RawConn>> slow;
  // 200 connections each stop in the middle of a header value. They stay open in `slow` until the
  // test ends, so the service must still answer others meanwhile.
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<mzt::RawConn>(svc().port()));
    slow.back()->send("POST /api/writing/book/bookList HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  // Each broken head goes on its own connection and must still get an HTTP reply of 400 or above.
  // The heads are: a bad request line, a 100 KB header, control bytes in a header, a
  // Content-Length past 64 bits and a negative one.
  for (std::string request :
       {std::string("GARBAGE\r\n\r\n"),
        "GET / HTTP/1.1\r\nX-Pad: " + std::string(100000, 'a') + "\r\n\r\n",
        std::string("GET / HTTP/1.1\r\nAuthorization: a\x7f\x01\r\n\r\n"),
        std::string("POST /api/x HTTP/1.1\r\nContent-Length: 12345678901234567890123\r\n\r\n"),
        std::string("POST /api/x HTTP/1.1\r\nContent-Length: -5\r\n\r\n")}) {
    mzt::RawConn conn(svc().port());
    conn.send(request);
    auto r = conn.reply(5000);
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
  }
  mzt::RawConn chunked(svc().port());
  chunked.send("POST /api/writing/book/bookAdd HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The chunk size line is hex: 0x100000 = 1 MiB per chunk. Up to 22 chunks go out, stopping once
  // the service closes, and the answer must be 413.
  std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
  for (int i = 0; i < 22 && chunked.send(chunk); ++i) {
  }
  auto r = chunked.reply(5000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_GE(pingMs(), 0);  // answered while the slow heads are still open
}

TEST_F(Hostile, ExportAbuse) {
  auto a = author("13400000004");
  svc().post("/writing/chapter/chapterSaveContent",
             {{"id", a.chapter}, {"textContent", std::string(300000, 'z')}, {"expectedVersion", 0}}, a.token);
  // The chapter holds 300,000 characters and its id is repeated 20,000 times. A reply under
  // 400,000 bytes shows the export cannot hold one copy per id.
  std::vector<std::int64_t> ids(20000, a.chapter);
  auto r = svc().post("/writing/chapter/chapterExport", {{"bookId", a.book}, {"chapterIds", ids}, {"format", "word"}}, a.token);
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(r.body.size(), 400000u);
}

TEST_F(Hostile, SignInFloodLeavesOthersServed) {
  auto a = author("13400000005");
  svc().registerAuthor("13400000006");
  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 8; ++i)
    flood.emplace_back([&, i] {
      while (!stop) {
        svc().post("/user/login/password", {{"phone", i % 2 ? "13400000006" : "1340000" + std::to_string(1000 + i)},
                                            {"password", "wrong-password"}});
        ++attempts;
      }
    });
  long worst = 0;
  int version = 0;
  auto until = Clock::now() + std::chrono::seconds(3);
  // For three seconds the real author alternates a ping and a save. expectedVersion advances only
  // after a save answered 200.
  while (Clock::now() < until) {
    long ms = pingMs();
    // A ping with no answer counts as 99999 ms, so it fails the 1000 ms bound below.
    worst = std::max(worst, ms < 0 ? 99999L : ms);
    auto save = svc().post("/writing/chapter/chapterSaveContent",
                           {{"id", a.chapter}, {"textContent", "第" + std::to_string(version) + "稿"}, {"expectedVersion", version}},
                           a.token);
    EXPECT_EQ(save.env["code"], 200);
    if (save.env["code"] == 200) ++version;
  }
  stop = true;
  for (auto& t : flood) t.join();
  EXPECT_LT(worst, 1000);
  // More than eight attempts in total shows the flood threads were not all stuck on their first
  // request.
  EXPECT_GT(attempts.load(), 8);
  std::cout << "[ sign-in flood ] " << attempts.load() << " attempts, worst ping " << worst << " ms, " << version
            << " saves meanwhile\n";
}

// Six authors each save 19 MiB at once, with a different letter per author ('a' + i). Each save
// must succeed or be turned away with 503, and TearDown then holds the peak under the bound.
TEST_F(Hostile, SixLargeSavesAtOnce) {
  std::vector<Author> authors;
  for (int i = 0; i < 6; ++i) authors.push_back(author("1340000010" + std::to_string(i)));
  std::vector<std::thread> threads;
  std::vector<int> codes(authors.size());
  for (std::size_t i = 0; i < authors.size(); ++i)
    threads.emplace_back([&, i] {
      auto r = svc().post("/writing/chapter/chapterSaveContent",
                          {{"id", authors[i].chapter}, {"textContent", std::string(19u << 20, 'a' + i)}, {"expectedVersion", 0}},
                          authors[i].token);
      // value("code", 0) gives 0 when the body has no envelope, and the check below counts 0 as a
      // failure.
      codes[i] = r.env.value("code", 0);
    });
  for (auto& t : threads) t.join();
  for (auto c : codes) EXPECT_TRUE(c == 200 || c == 503) << c;
}
