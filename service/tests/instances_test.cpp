// Two mz-service instances on one PostgreSQL database: what one grants or writes holds on the
// other. These run in the "pg:" copy of the suite only.
#include "harness.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using mzt::json;

namespace {

// Starts two service instances on one fresh PostgreSQL database, passed to each through
// MZ_SERVICE_DATABASE. The database member is declared before a and b, so it is set before either
// instance is built from it; moving the declaration below them would start them with an empty
// string.
struct Pair {
  Pair() : database(mzt::freshPostgresDatabase()), a({{"MZ_SERVICE_DATABASE", database}}), b({{"MZ_SERVICE_DATABASE", database}}) {}
  std::string database;
  mzt::Service a, b;
};

// Checks only the envelope code, not the HTTP status. It returns an empty json when the reply has
// no object or no data, so a caller's later .get on a field throws instead of reading garbage.
json ok(const mzt::Reply& r) {
  EXPECT_EQ(r.env["code"], 200) << r.body;
  return r.env.is_object() && r.env.contains("data") ? r.env["data"] : json();
}

// Creates a book, then a chapter in it with the same title, and returns the chapter's id.
std::int64_t newChapter(mzt::Service& s, const std::string& token, const std::string& title) {
  auto book = ok(s.post("/writing/book/bookAdd", {{"title", title}}, token))["id"].get<std::int64_t>();
  return ok(s.post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", title}}, token))["id"].get<std::int64_t>();
}

// Skips the test unless the suite runs against PostgreSQL. It must be the first statement, so that
// Pair never tries to start instances on a shared database that does not exist.
#define NEEDS_POSTGRES()                                                           \
  if (!mzt::onPostgres()) {                                                        \
    GTEST_SKIP() << "instances share a PostgreSQL database: runs as pg:";          \
  }

}  // namespace

TEST(Instances, TokensAndTheirRotationHoldOnEveryInstance) {
  NEEDS_POSTGRES();
  Pair p;
  auto auth = p.a.registerAuthor("13500000001");
  auto token = auth["token"].get<std::string>();
  // A token issued by a is accepted by b, so sessions live in the shared database and not in one
  // process.
  EXPECT_EQ(p.b.get("/user/info/person", token).env["code"], 200);
  // Refreshing on b revokes the access token on a as well, and the used refresh token is spent.
  auto refreshed = p.b.post("/user/login/refreshToken", {{"refreshToken", auth["refreshToken"]}});
  // ASSERT and not EXPECT, because the next lines read the new token out of refreshed.data().
  ASSERT_EQ(refreshed.env["code"], 200) << refreshed.body;
  EXPECT_EQ(p.a.get("/user/info/person", token).env["code"], 401);
  EXPECT_EQ(p.a.get("/user/info/person", refreshed.data()["token"].get<std::string>()).env["code"], 200);
  // The spent refresh token is only required not to succeed; any refusal code is accepted.
  EXPECT_NE(p.a.post("/user/login/refreshToken", {{"refreshToken", auth["refreshToken"]}}).env["code"], 200);
}

// All 20 saves claim expectedVersion 0, so only the first to commit can match. The other 19 must
// be refused with 409 in both the HTTP status and the envelope.
TEST(Instances, TwentySavesOfOneVersionOverBothGiveOneSuccess) {
  NEEDS_POSTGRES();
  Pair p;
  auto token = p.a.registerAuthor("13500000002")["token"].get<std::string>();
  auto chapter = newChapter(p.a, token, "同时保存");
  std::atomic<int> saved{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      // Odd i goes to b and even i to a, so each instance takes 10 of the saves.
      auto& s = i % 2 ? p.b : p.a;
      auto r = s.post("/writing/chapter/chapterSaveContent",
                      {{"id", chapter}, {"textContent", "第" + std::to_string(i) + "稿"}, {"expectedVersion", 0}}, token);
      if (r.env["code"] == 200) ++saved;
      else if (r.env["code"] == 409 && r.status == 409) ++refused;
      else ++other;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(refused.load(), 19);
  EXPECT_EQ(other.load(), 0);
  auto detail = ok(p.b.get("/writing/chapter/chapterDetail?id=" + std::to_string(chapter), token));
  // The single accepted save moves the version from 0 to 1.
  EXPECT_EQ(detail["contentVersion"], 1);
}

TEST(Instances, KillingOneUnderLoadLosesNoAcknowledgedSave) {
  NEEDS_POSTGRES();
  Pair p;
  struct Writer {
    std::string token;
    std::int64_t chapter = 0;
    std::int64_t ackedVersion = 0;
    std::string ackedText;
  };
  // Each writer has its own author and chapter, so the writers never compete for one version.
  std::vector<Writer> writers(6);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    // The phones run from 13500000100 to 13500000105.
    writers[i].token = p.a.registerAuthor("1350000010" + std::to_string(i))["token"].get<std::string>();
    writers[i].chapter = newChapter(p.a, writers[i].token, "章" + std::to_string(i));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < writers.size(); ++i)
    threads.emplace_back([&, i] {
      auto& w = writers[i];
      auto& s = i % 2 ? p.b : p.a;  // half of them write through the instance that is killed
      // Each writer loops until stop is set or 10000 saves have been made.
      for (int n = 0; !stop && n < 10000; ++n) {
        // The 2000 'x' characters make every save carry a sizeable body while the kill lands.
        std::string text = "第" + std::to_string(n) + "稿" + std::string(2000, 'x');
        auto r = s.post("/writing/chapter/chapterSaveContent",
                        {{"id", w.chapter}, {"textContent", text}, {"expectedVersion", w.ackedVersion}}, w.token);
        // Any refusal, connection error or 409 retries after 5 ms with the same expectedVersion.
        // ackedVersion and ackedText change only on a 200.
        if (r.env["code"] != 200) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        w.ackedVersion = r.data()["contentVersion"].get<std::int64_t>();
        w.ackedText = text;
      }
    });
  // The writers run for 1.5 s before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.a.unreachableIsExpected = true;
  // SIGKILL gives a no chance to finish requests in flight or shut down.
  ASSERT_EQ(::kill(p.a.pid(), SIGKILL), 0);
  // The writers on b keep saving for another 700 ms after the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop = true;
  for (auto& t : threads) t.join();
  int checked = 0;
  for (auto& w : writers) {
    // A writer with nothing acknowledged is skipped, but the count check below still requires all
    // six to have had at least one acknowledged save.
    if (w.ackedVersion == 0) continue;
    auto detail = ok(p.b.get("/writing/chapter/chapterDetail?id=" + std::to_string(w.chapter), w.token));
    // Nothing acknowledged is missing; a save cut off by the kill before its answer may have
    // gone through without being acknowledged.
    EXPECT_GE(detail["contentVersion"].get<std::int64_t>(), w.ackedVersion);
    // The text can be compared only when no unacknowledged save went through after the last
    // acknowledged one.
    if (detail["contentVersion"] == w.ackedVersion) {
      EXPECT_EQ(detail["textContent"], w.ackedText);
    }
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(writers.size()));
}

// Writes that run at READ COMMITTED keep their rules in the statements: of simultaneous uses of
// one refresh token, or registrations of one phone, over both instances exactly one wins and the
// others get their ordinary refusal (never a 500).
TEST(Instances, SimultaneousUsesOfOneTokenOrPhoneOverBothLetOneWin) {
  NEEDS_POSTGRES();
  Pair p;
  // The refresh token comes from a registration made on a.
  auto refresh = p.a.registerAuthor("13500000004")["refreshToken"].get<std::string>();
  struct Case {
    const char* what;
    int calls;
    std::function<mzt::Reply(mzt::Service&)> call;
    int refusal;
  };
  // Twelve uses of one refresh token must give one 200 and eleven 401s. Four registrations of one
  // phone must give one 200 and three 409s.
  std::vector<Case> cases = {
      {"refresh", 12,
       [&](mzt::Service& s) { return s.post("/user/login/refreshToken", {{"refreshToken", refresh}}); }, 401},
      {"register", 4,
       [](mzt::Service& s) {
         return s.post("/user/login/register", {{"phone", "13500000005"}, {"password", "secret-pass-1"}});
       },
       409},
  };
  for (auto& c : cases) {
    std::mutex m;
    // Codes are counted under the mutex, since every thread writes to the same map.
    std::map<int, int> codes;
    std::vector<std::thread> threads;
    for (int i = 0; i < c.calls; ++i)
      threads.emplace_back([&, i] {
        // The calls alternate between the instances: odd i goes to b, even i to a.
        auto r = c.call(i % 2 ? p.b : p.a);
        std::lock_guard<std::mutex> lock(m);
        // A reply without an envelope counts as code 0, which makes both count checks fail.
        ++codes[r.env.value("code", 0)];
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(codes[200], 1) << c.what;
    EXPECT_EQ(codes[c.refusal], c.calls - 1) << c.what;
  }
}
