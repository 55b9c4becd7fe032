// Accounts: registration with invite codes, password sign-in, token pairs with refresh rotation,
// the profile, and the web sign-in calls backed by a local test provider when enabled.
#include <sodium.h>

#include <algorithm>
#include <regex>

#include "app.hpp"
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/accounts.hpp"
#include "store/account.hpp"

namespace mz::svc {

namespace {

constexpr std::int64_t kDailyRewardPoints = 10;

bool validPhone(const std::string& phone) {
  static const std::regex re(R"(^\+?[0-9]{5,20}$)");
  return std::regex_match(phone, re);
}

std::string maskPhone(const std::string& p) {
  if (p.size() < 7) return p;
  return p.substr(0, 3) + std::string(p.size() - 7, '*') + p.substr(p.size() - 4);
}

json issueTokens(App& app, Conn& c, std::int64_t userId) {
  auto now = nowSeconds();
  std::string access = randomToken(32), refresh = randomToken(32);
  store::addTokenPair(c, userId, tokenDigest(access), now + app.settings.tokenTtlSeconds, tokenDigest(refresh),
                      now + app.settings.refreshTokenTtlSeconds, now);
  return {{"token", access}, {"refreshToken", refresh}, {"expiresIn", app.settings.tokenTtlSeconds}};
}

// Grants the first sign-in of the day its points; returns the reward record.
json dailyReward(Conn& c, std::int64_t userId) {
  if (!store::markDailyReward(c, userId, todayText())) return {{"rewardPoints", 0}};
  store::account::changePoints(c, userId, kDailyRewardPoints, "每日首次登录", "login", nowText());
  return {{"rewardPoints", kDailyRewardPoints}, {"taskName", "每日首次登录"}};
}

json signIn(App& app, std::int64_t userId) {
  return app.db.writeCommitted([&](Conn& c) {
    json out = issueTokens(app, c, userId);
    out["taskReward"] = dailyReward(c, userId);
    return out;
  });
}

json profile(Conn& c, std::int64_t userId) {
  auto p = store::profile(c, userId);
  if (!p) fail(401, "登录失效，请重新登录");
  const std::string& phone = p->phone;
  std::string nickname = p->nickname;
  if (nickname.empty()) nickname = "墨栈用户" + (phone.size() >= 4 ? phone.substr(phone.size() - 4) : phone);
  return {{"id", p->id},
          {"userId", p->id},
          {"phone", maskPhone(phone)},
          {"nickname", nickname},
          {"avatar", p->avatar},
          {"points", p->points},
          {"level", p->level},
          {"memberExpireTime", p->memberExpireTime},
          {"createTime", p->createTime},
          {"gender", p->gender},
          {"description", p->description}};
}

std::string hashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

// A fixed hash to verify against when the phone is unknown, so that both cases take the same time.
const std::string& dummyHash() {
  static const std::string h = hashPassword("mz-service-no-such-account");
  return h;
}

// Failed password sign-ins per phone and per address, kept in the database so that every
// instance sharing it counts the same. While either is over its limit within the window, sign-in
// is refused before the password is checked (which is what costs).
class SignInThrottle {
 public:
  explicit SignInThrottle(App& app) : app_(app) {}

  void check(const std::string& address, const std::string& phone) {
    auto& s = app_.settings;
    auto now = nowSeconds();
    auto since = now - s.signInWindowSeconds;
    auto retry = app_.db.read([&](Conn& c) {
      std::int64_t wait = 0;
      auto lockedFor = [&](const std::string& key, int limit) {
        // The limit-th most recent failure: when it leaves the window, sign-in opens again.
        if (auto at = store::nthRecentFailure(c, key, since, limit))
          wait = std::max(wait, *at + s.signInWindowSeconds - now);
      };
      lockedFor("phone:" + phone, s.signInMaxFailures);
      if (!address.empty()) lockedFor("address:" + address, s.signInMaxFailuresPerAddress);
      return wait;
    });
    if (retry > 0)
      fail(429, "登录尝试次数过多，请 " + std::to_string((retry + 59) / 60) + " 分钟后再试");
  }

  void recordFailure(const std::string& address, const std::string& phone) {
    auto now = nowSeconds();
    app_.db.writeCommitted([&](Conn& c) {
      store::dropSignInFailuresBefore(c, now - app_.settings.signInWindowSeconds);
      store::addSignInFailure(c, "phone:" + phone, now);
      if (!address.empty()) store::addSignInFailure(c, "address:" + address, now);
    });
  }

  // A right password forgets the phone's failures (the address keeps its count).
  void succeeded(const std::string& phone) {
    app_.db.writeCommitted([&](Conn& c) { store::clearSignInFailures(c, "phone:" + phone); });
  }

 private:
  App& app_;
};

struct Registration {
  std::string phone, password, invite;
};

Registration readRegistration(App& app, Ctx& c) {
  const auto& b = c.body();
  Registration r;
  r.phone = field::str(b, "phone", 64);
  r.password = field::str(b, "password", 1024);
  r.invite = field::optStr(b, "inviteCode", 128).value_or("");
  auto& invite = r.invite;
  while (!invite.empty() && std::isspace(static_cast<unsigned char>(invite.back()))) invite.pop_back();
  while (!invite.empty() && std::isspace(static_cast<unsigned char>(invite.front()))) invite.erase(0, 1);
  if (r.phone.empty()) badRequest("请输入手机号");
  if (!validPhone(r.phone)) badRequest("手机号格式不正确");
  if (r.password.empty()) badRequest("请输入密码");
  if (codePointCount(r.password) < static_cast<std::size_t>(app.settings.passwordMinLength))
    badRequest("密码至少" + std::to_string(app.settings.passwordMinLength) + "位");
  if (r.password.size() > 128) badRequest("密码过长");
  if (app.settings.inviteRequired && invite.empty()) badRequest("请输入邀请码");
  if (!invite.empty() || app.settings.inviteRequired) {
    bool ok = false;
    for (auto& code : app.settings.inviteCodes) ok = ok || sameSecret(code, invite);
    // Without configured codes an optional invite code is accepted as a plain note.
    if (!ok && (app.settings.inviteRequired || !app.settings.inviteCodes.empty())) badRequest("邀请码无效");
  }
  return r;
}

struct SignInInput {
  std::string phone, password;
};

SignInInput readSignIn(Ctx& c) {
  const auto& b = c.body();
  SignInInput in{field::str(b, "phone", 64), field::str(b, "password", 1024)};
  if (in.phone.empty()) badRequest("请输入手机号");
  if (in.password.empty()) badRequest("请输入密码");
  return in;
}

std::string providerName(const std::string& p) { return p == "wx" ? "微信" : "QQ"; }

void webLoginRoutes(App& app, const std::string& provider) {
  const std::string prefix = provider;  // "wx" or "qq"
  app.router.get("/user/login/" + prefix + "WebAuthUrl", Auth::None, [&app, provider](Ctx& c) -> json {
    if (!app.settings.webLoginTestProvider) fail(403, "当前未开启该登录方式");
    // The provider sends the author back to the page that asked, when that page is one of ours.
    std::string origin = c.header("origin");
    bool known = false;
    for (auto& o : app.settings.corsOrigins) known = known || o == origin;
    std::string redirect = known ? origin + "/" : "/";
    std::string state = randomToken(16);
    app.db.writeCommitted([&](Conn& db) { store::addOAuthState(db, state, provider, redirect, nowSeconds(), 600); });
    std::string host = c.header("host");
    std::string base = host.empty() ? "" : "http://" + host;
    return {{"state", state},
            {"url", base + "/api/user/login/testProvider?provider=" + provider + "&state=" + state}};
  });

  app.router.get("/user/login/" + prefix + "WebLogin", Auth::None, [&app, provider](Ctx& c) -> json {
    if (!app.settings.webLoginTestProvider) fail(403, "当前未开启该登录方式");
    auto code = c.queryValue("code").value_or("");
    auto state = c.queryValue("state").value_or("");
    if (code.empty() || state.empty()) badRequest("缺少授权参数");
    auto openId = app.db.writeCommitted([&](Conn& db) -> std::string {
      auto s = store::oauthState(db, state);
      if (!s) badRequest("授权状态无效");
      bool old = s->createdAt < nowSeconds() - 600;
      if (s->used || old || s->provider != provider || s->code.empty() || !sameSecret(s->code, code))
        badRequest("授权码无效或已过期");
      if (!store::markOAuthStateUsed(db, state)) badRequest("授权码无效或已过期");
      return s->openId;
    });
    // Web accounts live under a phone-like key of their own; they have no usable password.
    std::string key = provider + ":" + openId;
    auto userId = app.db.writeCommitted([&](Conn& db) { return store::webUser(db, key, providerName(provider) + "用户"); });
    return signIn(app, userId);
  });
}

}  // namespace

void registerAuthRoutes(App& app) {
  // Registration and sign-in check passwords with argon2id (64 MiB and a good part of a second
  // each): they run in their own small lane, after checks that refuse a bad call cheaply.
  app.router.post(
      "/user/login/register", Auth::None,
      [&app](Ctx& c) -> json {
        auto in = readRegistration(app, c);
        std::string hash = hashPassword(in.password);
        auto userId = app.db.writeCommitted([&](Conn& db) { return store::addUser(db, in.phone, hash, in.invite); });
        if (!userId) fail(409, "该手机号已注册");
        return signIn(app, *userId);
      },
      Lane::Password,
      [&app](Ctx& c) -> json {
        readRegistration(app, c);
        return nullptr;
      });

  app.router.post(
      "/user/login/password", Auth::None,
      [&app](Ctx& c) -> json {
        auto in = readSignIn(c);
        SignInThrottle throttle(app);
        throttle.check(c.remote, in.phone);
        auto row = app.db.read([&](Conn& db) { return store::passwordOf(db, in.phone); });
        const std::string& hash = row ? row->hash : dummyHash();
        bool ok = hash.size() > 1 &&
                  crypto_pwhash_str_verify(hash.c_str(), in.password.data(), in.password.size()) == 0;
        if (!row || !ok) {
          throttle.recordFailure(c.remote, in.phone);
          badRequest("手机号或密码错误");
        }
        throttle.succeeded(in.phone);
        return signIn(app, row->userId);
      },
      Lane::Password,
      [&app](Ctx& c) -> json {
        auto in = readSignIn(c);
        SignInThrottle(app).check(c.remote, in.phone);
        return nullptr;
      });

  app.router.post("/user/login/refreshToken", Auth::None, [&app](Ctx& c) -> json {
    auto refresh = field::optStr(c.body(), "refreshToken", 512).value_or("");
    if (refresh.empty()) fail(401, "登录失效，请重新登录");
    auto digest = tokenDigest(refresh);
    // The revocation of a reused token must be committed, so failures are raised after the write.
    // A refresh token presented twice ends every session of the account (see the account store).
    auto out = app.db.writeCommitted([&](Conn& db) -> json {
      auto userId = store::useRefreshToken(db, digest, nowSeconds());
      if (!userId) return nullptr;
      return issueTokens(app, db, *userId);
    });
    if (out.is_null()) fail(401, "登录失效，请重新登录");
    return out;
  });

  app.router.get("/user/info/person", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) { return profile(db, c.userId); });
  });

  webLoginRoutes(app, "wx");
  webLoginRoutes(app, "qq");

  // The local test provider: a page that plays the part of WeChat / QQ and sends the author back
  // with a one-time code. Only served when the test provider is enabled.
  app.router.get("/user/login/testProvider", Auth::None, [&app](Ctx& c) -> json {
    if (!app.settings.webLoginTestProvider) fail(403, "当前未开启该登录方式");
    auto state = c.queryValue("state").value_or("");
    auto openId = c.queryValue("openId").value_or("tester");
    if (openId.empty() || openId.size() > 64) badRequest("openId 格式不正确");
    for (char ch : openId)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-') badRequest("openId 格式不正确");
    std::string code = randomToken(16);
    auto redirect = app.db.writeCommitted([&](Conn& db) {
      auto s = store::oauthState(db, state);
      if (!s || !store::setOAuthCode(db, state, code, openId)) badRequest("授权状态无效");
      return s->redirect;
    });
    std::string target = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code +
                         "&state=" + state;
    // Every value in the page is URL-safe text generated here or checked above.
    std::string html =
        "<!doctype html><meta charset=\"utf-8\"><title>测试授权</title>"
        "<body style=\"font-family:sans-serif;padding:40px\"><h1>测试授权</h1>"
        "<p>本页代替第三方登录，仅用于开发和测试。账号：" + openId + "</p>"
        "<p><a id=\"approve\" href=\"" + target + "\">同意授权</a></p></body>";
    c.raw = RawReply{"text/html; charset=utf-8", html, ""};
    return nullptr;
  });
}

}  // namespace mz::svc
