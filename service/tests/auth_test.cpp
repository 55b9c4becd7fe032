// Accounts: registration rules, sign-in, token expiry answered with 401, refresh rotation.
#include "harness.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using mzt::json;

TEST(Auth, RegisterSignInAndProfile) {
  mzt::Service s;
  // registerAuthor returns the token pair along with a first-day reward of 10 points, and the
  // profile read at the next step must show the same 10 points, so the reward is credited to the
  // account.
  auto pair = s.registerAuthor("13800000001", "correct-horse");
  ASSERT_TRUE(pair["token"].is_string());
  ASSERT_TRUE(pair["refreshToken"].is_string());
  EXPECT_EQ(pair["taskReward"]["rewardPoints"], 10);

  auto me = s.get("/user/info/person", pair["token"]);
  EXPECT_EQ(me.status, 200);
  EXPECT_TRUE(me.data()["id"].is_number_integer());
  EXPECT_EQ(me.data()["points"], 10);
  EXPECT_FALSE(me.data()["nickname"].get<std::string>().empty());

  // A password sign-in issues a new token. The earlier token stays in use elsewhere in this test
  // only for the profile read that has already happened.
  auto in = s.post("/user/login/password", {{"phone", "13800000001"}, {"password", "correct-horse"}});
  EXPECT_EQ(in.env["code"], 200) << in.body;
  EXPECT_NE(in.data()["token"], pair["token"]);
  EXPECT_EQ(in.data()["taskReward"]["rewardPoints"], 0);  // once a day

  // The cases share the service above, so "taken phone" relies on the account registered at the
  // start. A null msg checks only the code, because the exact wording for a non-string password is
  // not fixed here.
  struct Case {
    const char* name;
    json body;
    const char* path;
    int code;
    const char* msg;
  };
  std::vector<Case> cases = {
      {"wrong password", {{"phone", "13800000001"}, {"password", "wrong-horse"}}, "/user/login/password", 400,
       "手机号或密码错误"},
      {"unknown phone", {{"phone", "13800000999"}, {"password", "correct-horse"}}, "/user/login/password", 400,
       "手机号或密码错误"},
      {"short password", {{"phone", "13800000002"}, {"password", "1234567"}}, "/user/login/register", 400,
       "密码至少8位"},
      {"taken phone", {{"phone", "13800000001"}, {"password", "another-pass"}}, "/user/login/register", 409,
       "该手机号已注册"},
      {"bad phone", {{"phone", "abc"}, {"password", "another-pass"}}, "/user/login/register", 400, "手机号格式不正确"},
      {"password of wrong type", {{"phone", "13800000003"}, {"password", 12345678}}, "/user/login/register", 400,
       nullptr},
  };
  for (auto& c : cases) {
    // SCOPED_TRACE tags any failing EXPECT in this iteration with the case name, so a failure
    // shows which row broke.
    SCOPED_TRACE(c.name);
    auto r = s.post(c.path, c.body);
    EXPECT_EQ(r.env["code"], c.code) << r.body;
    if (c.msg) {
      EXPECT_EQ(r.env["msg"], c.msg);
    }
  }
}

TEST(Auth, InviteCodesWhenRequired) {
  // The code list is comma-separated with a space after the comma. The later success with " QUILL
  // " shows that surrounding whitespace is ignored when the entered code is matched against the
  // list.
  mzt::Service s(mzt::Env{{"MZ_SERVICE_INVITE_REQUIRED", "true"}, {"MZ_SERVICE_INVITE_CODES", "INK-2024, QUILL"}});
  auto cfg = s.get("/base/comm/publicConfig");
  EXPECT_EQ(cfg.data()["auth"]["inviteRegisterRequired"], true);

  // All three attempts use the same phone. If a rejected attempt had registered it, the final one
  // would get 409 instead of 200.
  auto none = s.post("/user/login/register", {{"phone", "13700000001"}, {"password", "long-enough"}});
  EXPECT_EQ(none.env["msg"], "请输入邀请码");
  auto wrong = s.post("/user/login/register",
                      {{"phone", "13700000001"}, {"password", "long-enough"}, {"inviteCode", "NOPE"}});
  EXPECT_EQ(wrong.env["msg"], "邀请码无效");
  auto ok = s.post("/user/login/register",
                   {{"phone", "13700000001"}, {"password", "long-enough"}, {"inviteCode", " QUILL "}});
  EXPECT_EQ(ok.env["code"], 200) << ok.body;
}

TEST(Auth, ExpiredTokenRefreshAndRotation) {
  // The token TTL is set to 1, and the 2100 ms sleep must outlast it so the access token has
  // expired by the time bookList is called.
  mzt::Service s(mzt::Env{{"MZ_SERVICE_TOKEN_TTL", "1"}});
  auto pair = s.registerAuthor("13600000001");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  auto expired = s.post("/writing/book/bookList", json::object(), pair["token"]);
  // Expiry is reported twice, as HTTP status 401 and as code 401 in the response body.
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.env["code"], 401);

  // Refresh is accepted even though the access token it was issued with has already expired. Both
  // tokens in the returned pair must differ from the old ones.
  auto refreshed = s.post("/user/login/refreshToken", {{"refreshToken", pair["refreshToken"]}});
  ASSERT_EQ(refreshed.env["code"], 200) << refreshed.body;
  auto fresh = refreshed.data();
  EXPECT_NE(fresh["token"], pair["token"]);
  EXPECT_NE(fresh["refreshToken"], pair["refreshToken"]);
  EXPECT_EQ(s.post("/writing/book/bookList", json::object(), fresh["token"]).env["code"], 200);

  // The used refresh token is dead; presenting it again also ends the sessions it could have started.
  auto reuse = s.post("/user/login/refreshToken", {{"refreshToken", pair["refreshToken"]}});
  EXPECT_EQ(reuse.env["code"], 401);
  // This check must come after the reuse. Before it, the fresh refresh token was still valid.
  auto after = s.post("/user/login/refreshToken", {{"refreshToken", fresh["refreshToken"]}});
  EXPECT_EQ(after.env["code"], 401);

  // A malformed refresh token is answered with 401, the same as a reused one, not with 400.
  auto junk = s.post("/user/login/refreshToken", {{"refreshToken", "not-a-token"}});
  EXPECT_EQ(junk.env["code"], 401);
}

TEST(Auth, TokensAreStoredHashedAndPasswordsWithArgon2id) {
  mzt::Service s;
  auto pair = s.registerAuthor("13500000001", "plain-secret-9");
  // The service is stopped before its files are read. Recent writes may sit in the -wal file,
  // which is appended below.
  s.stop();
  // Read the database file directly: neither the token nor the password appears in it.
  if (mzt::onPostgres()) GTEST_SKIP() << "reads the SQLite file";
  std::ifstream in(s.dataDir() / "mz-service.db", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // If no WAL file exists, the stream fails to open and appending from it adds nothing, so only
  // the main file is searched.
  std::ifstream wal(s.dataDir() / "mz-service.db-wal", std::ios::binary);
  bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(pair["token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(bytes.find(pair["refreshToken"].get<std::string>()), std::string::npos);
  EXPECT_EQ(bytes.find("plain-secret-9"), std::string::npos);
  // Finding the argon2id marker shows that a password hash is stored, beyond the plain password
  // being absent.
  EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
}

TEST(Auth, WebSignInIsOffByDefaultAndWorksWithTheTestProvider) {
  {
    // The block ends this service before the one with the test provider is started.
    mzt::Service off;
    EXPECT_EQ(off.get("/user/login/wxWebAuthUrl").env["msg"], "当前未开启该登录方式");
  }
  mzt::Service s(mzt::Env{{"MZ_SERVICE_WEB_LOGIN_TEST", "1"}});
  EXPECT_EQ(s.get("/base/comm/publicConfig").data()["auth"]["wxWebLoginEnabled"], true);
  auto addr = s.get("/user/login/qqWebAuthUrl");
  ASSERT_EQ(addr.env["code"], 200) << addr.body;
  std::string state = addr.data()["state"], url = addr.data()["url"];
  // The path is cut from "/api/" onward, so the authorization URL is requested from this same
  // service.
  auto page = s.request("GET", url.substr(url.find("/api/")));
  ASSERT_EQ(page.status, 200);
  auto at = page.body.find("code=");
  ASSERT_NE(at, std::string::npos);
  // The value runs from just after "code=" up to the next '&'. If there is no '&', find returns
  // npos, the length wraps to a huge number, and substr simply takes the rest of the body.
  std::string code = page.body.substr(at + 5, page.body.find('&', at) - at - 5);

  auto wrongState = s.get("/user/login/qqWebLogin?code=" + code + "&state=other&loginPlatform=web");
  EXPECT_EQ(wrongState.env["code"], 400);
  // A QQ code with a matching state is still refused on the WeChat endpoint.
  auto wrongProvider = s.get("/user/login/wxWebLogin?code=" + code + "&state=" + state);
  EXPECT_EQ(wrongProvider.env["code"], 400);
  auto ok = s.get("/user/login/qqWebLogin?code=" + code + "&state=" + state + "&loginPlatform=web");
  ASSERT_EQ(ok.env["code"], 200) << ok.body;
  EXPECT_TRUE(ok.data()["token"].is_string());
  EXPECT_TRUE(ok.data()["refreshToken"].is_string());
  // The code was consumed by the successful login above, so replaying it is refused.
  auto again = s.get("/user/login/qqWebLogin?code=" + code + "&state=" + state);
  EXPECT_EQ(again.env["code"], 400);  // one-time code
}

TEST(Auth, RefreshEndsTheAccessTokenItWasIssuedWith) {
  mzt::Service s;
  auto pair = s.registerAuthor("13600000002");
  // "secret-pass-1" is the password registerAuthor sets when none is given. Sign-ins later in this
  // file depend on that.
  auto other = s.post("/user/login/password", {{"phone", "13600000002"}, {"password", "secret-pass-1"}}).data();
  ASSERT_EQ(s.get("/user/info/person", pair["token"]).env["code"], 200);

  auto fresh = s.post("/user/login/refreshToken", {{"refreshToken", pair["refreshToken"]}}).data();
  auto old = s.get("/user/info/person", pair["token"]);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.env["code"], 401);
  EXPECT_EQ(s.get("/user/info/person", fresh["token"]).env["code"], 200);
  // Another session of the same author (another device) is not touched.
  EXPECT_EQ(s.get("/user/info/person", other["token"]).env["code"], 200);
}

TEST(Auth, WrongPasswordsAreThrottledPerPhoneAndPerAddress) {
  // The per-address limit is set to 12 so the sequence below reaches it exactly.
  mzt::Service s(mzt::Env{{"MZ_SERVICE_SIGNIN_MAX_FAILURES_PER_ADDRESS", "12"}});
  for (auto phone : {"13600000011", "13600000012", "13600000013", "13600000014"}) s.registerAuthor(phone);
  auto signIn = [&](const std::string& phone, const std::string& password) {
    return s.post("/user/login/password", {{"phone", phone}, {"password", password}});
  };

  // Five wrong passwords for one phone close it, also to the right password, for the window.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn("13600000011", "wrong-pass-" + std::to_string(i)).env["code"], 400);
  // The lock also refuses the correct password, with HTTP 429 and the same code in the body.
  auto locked = signIn("13600000011", "secret-pass-1");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.env["code"], 429);
  EXPECT_EQ(locked.env["msg"], "登录尝试次数过多，请 15 分钟后再试");

  // Other phones still sign in; a right password forgets that phone's earlier failures.
  for (int i = 0; i < 4; ++i) signIn("13600000012", "wrong");
  EXPECT_EQ(signIn("13600000012", "secret-pass-1").env["code"], 200);
  // Only two failures follow the success, below the per-phone limit of five, so this sign-in
  // succeeds too.
  for (int i = 0; i < 2; ++i) signIn("13600000012", "wrong");
  EXPECT_EQ(signIn("13600000012", "secret-pass-1").env["code"], 200);

  // The address has now failed 11 times; spread over phones (known or not), the twelfth closes it.
  EXPECT_EQ(signIn("13699999999", "wrong").env["code"], 400);
  auto closed = signIn("13600000013", "secret-pass-1");
  EXPECT_EQ(closed.env["code"], 429);
  // Phone 14 has never failed, yet the address lock turns it away as well.
  EXPECT_EQ(signIn("13600000014", "secret-pass-1").env["code"], 429);
}
