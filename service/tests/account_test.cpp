// The account: profile changes, the points ledger, check-ins, wallet orders through the local
// payment channel, badges, and the notices a signed-out home page reads.
#include "harness.hpp"

#include <ctime>
#include <random>
#include <thread>

#include "core/db.hpp"
#include "store/account.hpp"

using mzt::json;

namespace {

// One shared service with the local payment channel enabled. Each test registers its own phone
// number, so the accounts made by different tests never collide.
mzt::Service& shop() {
  static mzt::Service s(mzt::Env{{"MZ_SERVICE_WALLET_LOCAL_CHANNEL", "1"}});
  return s;
}

struct Author {
  mzt::Service* svc;
  std::string token;

  // Each request sends this author's token.
  mzt::Reply post(const std::string& p, const json& b) { return svc->post(p, b, token); }
  mzt::Reply get(const std::string& p) { return svc->get(p, token); }
  // Checks both the HTTP status and the envelope code. Because these are EXPECTs rather than
  // ASSERTs, the test goes on, and ok returns null when the envelope is not an object.
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  std::int64_t points() { return ok(get("/user/wallet/info"))["points"].get<std::int64_t>(); }
  json bills() {
    json all = json::array();
    for (int page = 1;; ++page) {
      // Reads pages of 100 until the reported total is reached. The empty-page check also ends the
      // loop if the total is never reached.
      auto d = ok(get("/user/wallet/bill/page?page=" + std::to_string(page) + "&size=100"));
      for (auto& e : d["list"]) all.push_back(e);
      if (all.size() >= d["pagination"]["total"].get<std::size_t>() || d["list"].empty()) break;
    }
    return all;
  }
  // The points and the ledger agree: balance = sum of entries, each entry's balance is the sum up
  // to it, and no balance is below 0.
  void expectLedgerHolds() {
    auto entries = bills();
    std::int64_t sum = 0;
    // The list comes newest first, so walking it backwards adds the amounts from the oldest entry
    // and checks each stored balance against the running sum.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      sum += (*it)["amount"].get<std::int64_t>();
      EXPECT_EQ((*it)["balance"].get<std::int64_t>(), sum) << it->dump();
      EXPECT_GE(sum, 0);
    }
    EXPECT_EQ(points(), sum);
  }
  std::string order(const std::string& packageId) {
    auto d = ok(post("/user/wallet/order/create", {{"packageId", packageId}, {"payChannel", "local"}}));
    return d["orderSn"].get<std::string>();
  }
  std::string payUrl(const std::string& packageId) {
    // Returns the address of the channel's page for a new order. decide and snOf take it apart.
    return ok(post("/user/wallet/order/create", {{"packageId", packageId}, {"payChannel", "local"}}))["payUrl"];
  }
  mzt::Reply paid(const std::string& sn) { return post("/user/wallet/order/paid", {{"orderSn", sn}, {"payChannel", "local"}}); }
};

// Registers a new author and keeps the token the registration returns.
Author author(mzt::Service& s, const std::string& phone) { return Author{&s, s.registerAuthor(phone)["token"]}; }

// Plays the tester on the channel's page: loads it (as the interface would open it) and presses a button.
mzt::Reply decide(mzt::Service& s, const std::string& payUrl, const std::string& decision) {
  // payUrl is absolute, so only the part from "/api/" is requested from the test service.
  auto path = payUrl.substr(payUrl.find("/api/"));
  auto page = s.request("GET", path);
  EXPECT_EQ(page.status, 200) << page.body;
  // The query carries orderSn and the page key, and the decision is added after them.
  auto query = path.substr(path.find('?'));
  return s.request("POST", "/api/user/wallet/localPay/decide" + query + "&decision=" + decision);
}

std::string snOf(const std::string& payUrl) {
  // Example: "…?orderSn=A1&key=k" gives "A1". With no '&' after it, the npos length takes the
  // value to the end of the string.
  auto b = payUrl.find("orderSn=") + 8;
  return payUrl.substr(b, payUrl.find('&', b) - b);
}

}  // namespace

TEST(Account, RechargeIsClosedUnlessTheLocalChannelIsOn) {
  // A service built without the local-channel setting reports recharge as closed: an empty product
  // list and a 403 on order creation.
  mzt::Service closed;
  auto a = author(closed, "13500000001");
  EXPECT_EQ(closed.get("/base/comm/publicConfig").data()["wallet"]["rechargeEnabled"], false);
  EXPECT_TRUE(a.ok(a.get("/user/wallet/product/list")).empty());
  auto r = a.post("/user/wallet/order/create", {{"packageId", "points-100"}, {"payChannel", "local"}});
  EXPECT_EQ(r.env["code"], 403);
  EXPECT_EQ(r.env["msg"], "充值暂未开放");

  EXPECT_EQ(shop().get("/base/comm/publicConfig").data()["wallet"]["rechargeEnabled"], true);
  auto b = author(shop(), "13500000002");
  auto list = b.ok(b.get("/user/wallet/product/list"));
  ASSERT_GE(list.size(), 2u);
  bool member = false, pts = false;
  for (auto& p : list) {
    for (auto k : {"id", "type", "title", "tag", "points", "price", "originalPrice", "memberDays", "description"})
      EXPECT_TRUE(p.contains(k)) << k;
    (p["type"] == 2 ? member : pts) = true;
  }
  EXPECT_TRUE(member && pts);
  // Unknown packages and channels are refused before anything is written.
  EXPECT_EQ(b.post("/user/wallet/order/create", {{"packageId", "nope"}, {"payChannel", "local"}}).env["code"], 400);
  EXPECT_EQ(b.post("/user/wallet/order/create", {{"packageId", "points-100"}, {"payChannel", "alipay"}}).env["code"], 400);
  // A request without packageId is answered with a message and no order.
  EXPECT_EQ(b.post("/user/wallet/order/create", {{"payChannel", "local"}}).env["msg"], "请选择套餐");
}

TEST(Account, AnOrderIsCreditedOnlyAfterTheChannelApprovesAndOnlyOnce) {
  auto a = author(shop(), "13500000011");
  auto start = a.points();

  // A forged "paid" before the tester approved: refused, nothing credited.
  auto url = a.payUrl("points-100");
  auto sn = snOf(url);
  // Confirming before the tester decides is refused, and the order stays pending.
  auto early = a.paid(sn);
  EXPECT_EQ(early.env["code"], 400);
  EXPECT_EQ(early.env["msg"], "支付尚未完成");
  // A wrong key on the channel's page changes nothing.
  auto forged = shop().request("POST", "/api/user/wallet/localPay/decide?orderSn=" + sn + "&key=guess&decision=approve");
  EXPECT_EQ(forged.env["code"], 404);
  EXPECT_EQ(a.ok(a.get("/user/wallet/order/status?orderSn=" + sn))["status"], "pending");
  EXPECT_EQ(a.points(), start);

  // The channel's page offers the decision while the order waits, and only the outcome after it.
  auto path = url.substr(url.find("/api/"));
  // The page shows the confirm text while the order waits. After approval the approve button is
  // gone and only the outcome is shown.
  EXPECT_NE(shop().request("GET", path).body.find("确认支付"), std::string::npos);
  EXPECT_EQ(decide(shop(), url, "approve").status, 200);
  auto after = shop().request("GET", path).body;
  EXPECT_EQ(after.find("id=\"approve\""), std::string::npos);
  EXPECT_NE(after.find("已确认支付"), std::string::npos);

  // Another author can neither see nor claim the order.
  auto other = author(shop(), "13500000012");
  EXPECT_EQ(other.get("/user/wallet/order/status?orderSn=" + sn).env["code"], 404);
  EXPECT_EQ(other.paid(sn).env["code"], 404);
  EXPECT_EQ(other.points(), 10);  // the first sign-in's reward only

  // Confirmed twice at once: credited once.
  std::vector<mzt::Reply> replies(2);
  // Two confirmations race. Both must answer 200, yet the points go up only once.
  std::thread t1([&] { replies[0] = a.paid(sn); });
  std::thread t2([&] { replies[1] = a.paid(sn); });
  t1.join();
  t2.join();
  for (auto& r : replies) EXPECT_EQ(r.env["code"], 200) << r.body;
  // A third confirmation after the credit still succeeds and credits nothing more.
  a.ok(a.paid(sn));
  EXPECT_EQ(a.points(), start + 100);
  auto bills = a.bills();
  // bills is newest first, so entry 0 is this recharge.
  EXPECT_EQ(bills[0]["amount"], 100);
  EXPECT_EQ(bills[0]["description"], "充值：100 积分");
  a.expectLedgerHolds();

  // A declined order is never credited; a decision is final.
  auto url2 = a.payUrl("points-600");
  decide(shop(), url2, "decline");
  EXPECT_EQ(a.paid(snOf(url2)).env["msg"], "支付已被拒绝");
  auto q = url2.substr(url2.find('?'));
  // An approve sent after the decline changes nothing, and the order stays declined.
  shop().request("POST", "/api/user/wallet/localPay/decide" + q + "&decision=approve");
  EXPECT_EQ(a.ok(a.get("/user/wallet/order/status?orderSn=" + snOf(url2)))["status"], "declined");
  EXPECT_EQ(a.points(), start + 100);
}

TEST(Account, MembershipIsExtendedFromItsExpiry) {
  auto a = author(shop(), "13500000021");
  auto w = a.ok(a.get("/user/wallet/info"));
  EXPECT_EQ(w["member"]["active"], false);
  EXPECT_EQ(w["member"]["expireTime"], "");
  // Two 30-day memberships bought one after the other: the second extends from the first one's
  // expiry, not from now.
  for (int i = 0; i < 2; ++i) {
    auto url = a.payUrl("member-30");
    decide(shop(), url, "approve");
    a.ok(a.paid(snOf(url)));
  }
  w = a.ok(a.get("/user/wallet/info"));
  EXPECT_EQ(w["member"]["active"], true);
  EXPECT_GE(w["member"]["level"].get<int>(), 1);
  // Two months of 30 days from now (the membership package also gives 200 points each).
  std::tm tm{};
  auto expire = w["member"]["expireTime"].get<std::string>();
  ASSERT_TRUE(strptime(expire.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << expire;
  // tm_isdst = -1 lets mktime choose daylight saving for the local time that strptime parsed.
  tm.tm_isdst = -1;
  auto days = (std::mktime(&tm) - std::time(nullptr)) / 86400.0;
  // 60 days from now, with 0.1 day (2.4 hours) of tolerance for the time the test takes.
  EXPECT_NEAR(days, 60, 0.1);
  // 10 points from the first sign-in plus 200 from each of the two membership packages.
  EXPECT_EQ(w["points"], 10 + 400);
  EXPECT_EQ(a.ok(a.get("/user/info/person"))["memberExpireTime"], expire);
  a.expectLedgerHolds();
}

TEST(Account, CheckInTwiceAtOnceCreditsOnce) {
  auto a = author(shop(), "13500000031");
  auto s = a.ok(a.get("/user/signIn/summary"));
  EXPECT_EQ(s["signedIn"], false);
  EXPECT_EQ(s["streak"], 0);
  // The summary shows seven days, and exactly one of them is marked as today.
  ASSERT_EQ(s["records"].size(), 7u);
  int todays = 0;
  for (auto& r : s["records"]) todays += r["today"].get<bool>();
  EXPECT_EQ(todays, 1);
  auto reward = s["rewardPoints"].get<std::int64_t>();
  EXPECT_GT(reward, 0);

  std::vector<mzt::Reply> replies(4);
  std::vector<std::thread> ts;
  // Four check-ins sent at once. Each reply must show the same signed-in state with a streak of 1.
  for (auto& r : replies) ts.emplace_back([&r, &a] { r = a.post("/user/signIn/checkIn", json::object()); });
  for (auto& t : ts) t.join();
  for (auto& r : replies) {
    auto d = a.ok(r);
    EXPECT_EQ(d["signedIn"], true);
    EXPECT_EQ(d["streak"], 1);
    EXPECT_EQ(d["rewardPoints"], reward);
  }
  EXPECT_EQ(a.points(), 10 + reward);
  int checkIns = 0;
  // Exactly one check-in entry must appear in the ledger, and the balance must rise by one reward
  // only.
  for (auto& e : a.bills()) checkIns += e["description"] == "每日签到";
  EXPECT_EQ(checkIns, 1);
  for (auto& r : a.ok(a.get("/user/signIn/summary"))["records"]) {
    if (r["today"] == true) {
      EXPECT_EQ(r["signed"], true);
    }
  }
  a.expectLedgerHolds();
}

// A random mix of check-ins, sign-ins, orders (approved, declined, confirmed again) keeps the ledger
// whole after every step.
TEST(Account, LedgerHoldsAfterARandomSequenceOfChanges) {
  auto a = author(shop(), "13500000041");
  // The fixed seed makes the same 40 steps happen on every run.
  std::mt19937 rng(20261216);
  std::vector<std::string> packages = {"points-100", "points-600", "member-30"};
  std::vector<std::string> open;
  for (int step = 0; step < 40; ++step) {
    switch (rng() % 5) {
      case 0: a.ok(a.post("/user/signIn/checkIn", json::object())); break;
      // A password sign-in of the same author, mixed in as another kind of change.
      case 1: shop().post("/user/login/password", {{"phone", "13500000041"}, {"password", "secret-pass-1"}}); break;
      case 2: open.push_back(a.payUrl(packages[rng() % packages.size()])); break;
      default:
        if (open.empty()) break;
        auto url = open[rng() % open.size()];
        // Two out of three times a decision is made, approving three times out of four. Orders may
        // be decided more than once, and unapproved or declined ones are still confirmed, so
        // refusals are part of the mix.
        if (rng() % 3) decide(shop(), url, rng() % 4 ? "approve" : "decline");
        a.paid(snOf(url));
    }
    a.expectLedgerHolds();
  }
}

// The store's rule for every change, spending included: an overdraft is refused and changes nothing.
TEST(Account, StoreRefusesOverdraftsAndKeepsTheSum) {
  mzt::TempDir dir;
  std::string where = mzt::onPostgres() ? mzt::freshPostgresDatabase() : (dir.path / "a.db").string();
  mz::svc::Database db(where, 1);
  namespace acct = mz::svc::store::account;
  auto user = db.write([](mz::svc::Conn& c) {
    c.run("INSERT INTO users(phone, passwordHash, createTime) VALUES('1', '!', '2026-01-01 00:00:00')");
    return c.scalar("SELECT id FROM users WHERE phone='1'").value();
  });
  std::mt19937 rng(7);
  std::int64_t expected = 0;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    // Amounts range from -100 to 99, so overdrafts happen when the balance is low.
    std::int64_t amount = static_cast<std::int64_t>(rng() % 200) - 100;
    try {
      db.write([&](mz::svc::Conn& c) { acct::changePoints(c, user, amount, "变动", "test", "2026-01-01 00:00:00"); });
      expected += amount;
    } catch (const acct::NotEnoughPoints&) {
      ++refused;
      // A refusal is valid only when the change would have made the balance negative.
      EXPECT_LT(expected + amount, 0);
    }
    // After every change, both the stored balance and the sum of the ledger must equal the running
    // total.
    auto [bal, sum] = db.read([&](mz::svc::Conn& c) { return std::make_pair(acct::balance(c, user), acct::ledgerSum(c, user)); });
    ASSERT_EQ(bal, expected);
    ASSERT_EQ(sum, expected);
    ASSERT_GE(bal, 0);
  }
  // Makes sure the refusal path actually ran at least once under this seed.
  EXPECT_GT(refused, 0);
}

TEST(Account, BadgesKeepTheTimeTheyWereReached) {
  auto a = author(shop(), "13500000051");
  auto find = [&](const json& list, const std::string& id) {
    for (auto& b : list)
      if (b["id"] == id) return b;
    return json();
  };
  auto list = a.ok(a.get("/user/badge/list"));
  auto first = find(list, "first-login");
  EXPECT_EQ(first["achieved"], true);  // the registration was the first sign-in
  EXPECT_EQ(first["unlockTypeLabel"], "首次登录");
  auto words = find(list, "words-10k");
  EXPECT_EQ(words["achieved"], false);
  EXPECT_EQ(words["achievedTime"], nullptr);
  EXPECT_EQ(words["unlockType"], "word_count_total");
  EXPECT_EQ(words["progress"], 0);

  auto book = a.ok(a.post("/writing/book/bookAdd", {{"title", "徽章之书"}}))["id"];
  auto report = [&](const std::string& day, int n) {
    a.ok(a.post("/writing/plan/report",
                {{"bookId", book}, {"date", day}, {"words", n}, {"staySeconds", 1}, {"writingSeconds", 1}}));
  };
  // The two reports add up to 10500 words, which crosses the 10k badge.
  report("2026-01-02", 6000);
  report("2026-01-03", 4500);
  words = find(a.ok(a.get("/user/badge/list")), "words-10k");
  EXPECT_EQ(words["achieved"], true);
  EXPECT_EQ(words["progress"], 10500);
  auto when = words["achievedTime"].get<std::string>();
  // 19 characters is the "YYYY-MM-DD HH:MM:SS" form.
  EXPECT_EQ(when.size(), 19u);
  // Deleting text later lowers the progress but keeps the badge and its time.
  report("2026-01-03", -4500);
  words = find(a.ok(a.get("/user/badge/list")), "words-10k");
  EXPECT_EQ(words["achieved"], true);
  EXPECT_EQ(words["achievedTime"], when);
  EXPECT_EQ(words["progress"], 6000);
  // Another author's badges are their own.
  auto other = author(shop(), "13500000052");
  EXPECT_EQ(find(other.ok(other.get("/user/badge/list")), "words-10k")["achieved"], false);
}

TEST(Account, ProfileChangesAndTheAvatarAddress) {
  auto a = author(shop(), "13500000061");
  auto d = a.ok(a.post("/user/info/updatePerson", {{"avatar", "/upload/abc.png"},
                                                    {"nickname", "  青山  "},
                                                    {"gender", 3},
                                                    {"description", " 擅长仙侠 "}}));
  EXPECT_EQ(d["nickname"], "青山");
  // The nickname and description are trimmed, and gender 3 is stored as 0.
  EXPECT_EQ(d["gender"], 0);  // anything but 1 and 2 is undisclosed
  EXPECT_EQ(d["description"], "擅长仙侠");
  EXPECT_EQ(d["avatar"], "/upload/abc.png");
  a.ok(a.post("/user/info/updatePerson", {{"avatar", "https://img.example/a.png"}, {"nickname", "青山"}, {"gender", 2}}));
  EXPECT_EQ(a.ok(a.get("/user/info/person"))["gender"], 2);

  struct Case {
    std::string avatar;
    std::string why;
  };
  // Each avatar here must be refused with 400. Only "/upload/" paths and plain https addresses are
  // accepted above.
  for (auto& c : std::vector<Case>{{"blob:http://127.0.0.1/1234", "a local preview"},
                                   {"data:image/png;base64,AAAA", "inline data"},
                                   {"javascript:alert(1)", "a script"},
                                   {"/upload/../settings.json", "a path out of the uploads"},
                                   {"file:///etc/passwd", "a local file"},
                                   {"https://x/a.png\" onerror=\"x", "a quote"}}) {
    auto r = a.post("/user/info/updatePerson", {{"avatar", c.avatar}, {"nickname", "别名"}});
    EXPECT_EQ(r.env["code"], 400) << c.why;
  }
  // 93 ASCII characters is over the nickname limit, so the request is refused.
  EXPECT_EQ(a.post("/user/info/updatePerson", {{"nickname", std::string(31 * 3, 'x')}}).env["code"], 400);
  // After all the refused requests, the profile still holds the last accepted values.
  auto kept = a.ok(a.get("/user/info/person"));
  EXPECT_EQ(kept["avatar"], "https://img.example/a.png");
  EXPECT_EQ(kept["nickname"], "青山");
}

TEST(Account, NoticesAnswerSignedOut) {
  auto& s = shop();
  auto a = author(s, "13500000071");
  // Read without any token, the notices still answer 200.
  auto open = s.get("/notice/info/page?page=1&size=5");
  EXPECT_EQ(open.status, 200) << open.body;
  EXPECT_TRUE(open.data()["list"].is_array());
  // A token that no longer works is still told so, to be renewed.
  EXPECT_EQ(s.get("/notice/info/page?page=1&size=5", "not-a-token").env["code"], 401);
  EXPECT_EQ(a.get("/notice/info/page?page=1&size=5").env["code"], 200);
}

// Balances from before the ledger open with one entry each when the database is upgraded.
TEST(Account, UpgradeOpensTheLedgerWithTheBalancesThatExist) {
  if (mzt::onPostgres()) GTEST_SKIP() << "rebuilds an older SQLite schema by hand";
  mzt::TempDir dir;
  auto file = (dir.path / "old.db").string();
  {
    // The schema as it stood before the account's migration (the sixth), with two authors holding
    // points: the account's tables and columns go, and the tables of the migrations after it.
    mz::svc::Database db(file, 1);
    db.write([](mz::svc::Conn& c) {
      c.exec(
          "DROP TABLE pointsLedger; DROP TABLE checkIns; DROP TABLE walletOrders; DROP TABLE userBadges;"
          "ALTER TABLE users DROP COLUMN gender; ALTER TABLE users DROP COLUMN description;"
          "ALTER TABLE chapters DROP COLUMN deletedWithVolume;"
          "ALTER TABLE chapters DROP COLUMN planMeta; ALTER TABLE volumes DROP COLUMN planMeta;");
      for (const char* table : {"characterGroups", "characters", "worldSettingGroups", "worldSettings", "outlines",
                                "rankPlatforms", "rankSources", "rankCategories", "rankBooks", "rankSnapshots",
                                "rankRows", "rankMeta", "rankPreferences", "storylines", "storylineNodes",
                                "storylineRelations", "timelineEvents", "plotBindings", "aiImages",
                                "inspirations", "inspirationDaily", "workflowDrafts", "rankMergedDays", "rankMergedRows",
                                "rankTagCounts", "rankMergePending", "breakdownChapters", "breakdownProjects"})
        c.exec(std::string("DROP TABLE ") + table);
      c.run("INSERT INTO users(phone, passwordHash, points, createTime) VALUES('1', '!', 30, '2025-01-01 08:00:00')");
      c.run("INSERT INTO users(phone, passwordHash, points, createTime) VALUES('2', '!', 0, '2025-01-02 08:00:00')");
    });
    // Setting user_version to 5 makes the next open run the sixth migration and every later one.
    db.write([](mz::svc::Conn& c) { c.exec("PRAGMA user_version = 5"); });
  }
  mz::svc::Database db(file, 1);
  namespace acct = mz::svc::store::account;
  db.read([](mz::svc::Conn& c) {
    auto rich = c.scalar("SELECT id FROM users WHERE phone='1'").value();
    auto poor = c.scalar("SELECT id FROM users WHERE phone='2'").value();
    // The author with 30 points gets one opening entry whose amount and balance are both 30. The
    // author with 0 points gets no entry, and the re-added gender column starts at 0.
    auto entries = acct::ledgerPage(c, rich, 10, 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].amount, 30);
    EXPECT_EQ(entries[0].balance, 30);
    EXPECT_EQ(entries[0].description, "期初余额");
    EXPECT_EQ(acct::ledgerCount(c, poor), 0);
    EXPECT_EQ(c.scalar("SELECT gender FROM users WHERE id=?1", rich), 0);
  });
}
