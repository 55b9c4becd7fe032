// The account: profile changes, the points ledger, the daily check-in, the wallet (packages,
// orders and the local payment channel) and the badges. SQL lives in store/account.
//
// The local payment channel stands in for a real payment service, for development and tests: an
// order's payment page is served here, and a tester approves or declines it there. The service
// credits an order only when its own record says the channel approved it, never because a
// client says it paid, and exactly once.
#include <chrono>
#include <cmath>
#include <ctime>

#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/account.hpp"

namespace mz::svc {

namespace {

namespace acct = store::account;
using namespace std::chrono;

// The only payment channel this service accepts. Orders are created with it, and the payment page
// and crediting routes check for it.
constexpr const char* kLocalChannel = "local";

// ---- time ----

std::string formatLocal(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// "YYYY-MM-DD HH:MM:SS" (or just the date) in local time; nullopt when it does not parse.
std::optional<std::time_t> parseLocal(const std::string& s) {
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // n counts the converted fields. A value of 3 is a bare date, whose hour, minute and second stay
  // 0, so it means local midnight. A value of 6 is a full time. Anything else, such as a time with
  // only hours and minutes (5 fields), is refused.
  int n = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se);
  if (n != 3 && n != 6) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // -1 lets mktime decide whether daylight saving applies. mktime also folds out-of-range fields
  // into the next unit, so only its error result -1 is refused.
  tm.tm_isdst = -1;
  auto t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return t;
}

// Fields that fail to parse keep their defaults of year 1970, month 1 and day 1.
sys_days dayOf(const std::string& ymd) {
  int y = 1970;
  unsigned m = 1, d = 1;
  std::sscanf(ymd.c_str(), "%d-%u-%u", &y, &m, &d);
  return sys_days(year{y} / month{m} / day{d});
}

// Gives zero-padded "YYYY-MM-DD", the same text used as keys in the check-in map. Lookups depend
// on this exact form.
std::string dayText(sys_days d) {
  year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// ---- check-in ----

std::int64_t rewardFor(const Settings& s, std::int64_t streakDay) {
  const auto& r = s.checkInRewards;
  auto i = static_cast<std::size_t>(std::max<std::int64_t>(1, streakDay) - 1);
  return r[std::min(i, r.size() - 1)];
}

// The days checked in without a gap, ending today when today is checked in, else yesterday.
std::int64_t streakOf(const std::map<std::string, std::int64_t>& days, sys_days today) {
  // Starting from yesterday when today is not yet checked in keeps an unbroken streak alive until
  // the day ends. Check-ins yesterday and the day before, but not today, give 2. With nothing
  // yesterday either, the result is 0.
  auto d = days.count(dayText(today)) ? today : today - sys_days::duration{1};
  std::int64_t n = 0;
  while (days.count(dayText(d))) {
    ++n;
    d -= sys_days::duration{1};
  }
  return n;
}

// The summary of the check-in card: today's reward, the streak, whether today is done, and the
// days of this week (Monday to Sunday) with their state and points.
json checkInSummary(const Settings& s, Conn& db, std::int64_t userId) {
  auto today = dayOf(todayText());
  // Streaks are counted over the last year at most.
  auto days = acct::checkInsFrom(db, userId, dayText(today - sys_days::duration{400}));
  auto streak = streakOf(days, today);
  bool signedToday = days.count(dayText(today)) > 0;
  // Once today is checked in, the reward shown is the points actually recorded. Otherwise it is
  // the reward for the next streak day. For example, with a streak of 2 it is rewardFor(3).
  auto reward = signedToday ? days[dayText(today)] : rewardFor(s, streak + 1);
  // The streak as it will stand today once checked in: later days of the week continue it.
  auto streakToday = signedToday ? streak : streak + 1;
  weekday wd{today};
  // c_encoding numbers Sunday 0 to Saturday 6. Adding 6 modulo 7 gives days since Monday: Monday
  // becomes 0, Wednesday 2, Sunday 6.
  auto monday = today - sys_days::duration{(wd.c_encoding() + 6) % 7};
  static const char* const kNames[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  json records = json::array();
  for (int i = 0; i < 7; ++i) {
    auto d = monday + sys_days::duration{i};
    year_month_day ymd(d);
    // "MM/DD" plus the terminator fits in 8 bytes.
    char label[8];
    std::snprintf(label, sizeof label, "%02u/%02u", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    auto key = dayText(d);
    bool signedDay = days.count(key) > 0;
    // A checked-in day shows its recorded points. Today, if not yet checked in, shows today's
    // reward. Future days show the reward they would earn with no gap. Missed past days show 0.
    // For example, with streakToday 3 and today a Wednesday, Friday shows rewardFor(5).
    std::int64_t points = 0;
    if (signedDay) points = days[key];
    else if (d == today) points = reward;
    else if (d > today) points = rewardFor(s, streakToday + (d - today).count());
    records.push_back({{"date", label},
                       {"day", key},
                       {"weekday", kNames[i]},
                       {"today", d == today},
                       {"signed", signedDay},
                       {"points", points}});
  }
  return {{"rewardPoints", reward}, {"streak", streak}, {"signedIn", signedToday}, {"records", records}};
}

// ---- wallet ----

json packagesOf(const Settings& s) {
  if (s.walletPackages.is_array()) return s.walletPackages;
  return json::array({
      {{"id", "points-100"}, {"type", 1}, {"title", "100 积分"}, {"tag", "尝鲜"}, {"points", 100}, {"price", 6},
       {"originalPrice", 0}, {"memberDays", 0}, {"description", "适合偶尔使用 AI 润色"}},
      {{"id", "points-600"}, {"type", 1}, {"title", "600 积分"}, {"tag", "热门"}, {"points", 600}, {"price", 30},
       {"originalPrice", 36}, {"memberDays", 0}, {"description", "日常写作的常备额度"}},
      {{"id", "points-1500"}, {"type", 1}, {"title", "1500 积分"}, {"tag", "超值"}, {"points", 1500}, {"price", 68},
       {"originalPrice", 90}, {"memberDays", 0}, {"description", "长篇连载放心用"}},
      {{"id", "member-30"}, {"type", 2}, {"title", "月度会员"}, {"tag", "灵活"}, {"points", 200}, {"price", 25},
       {"originalPrice", 30}, {"memberDays", 30}, {"description", "30 天会员权益，每日免费续写额度"}},
      {{"id", "member-365"}, {"type", 2}, {"title", "年度会员"}, {"tag", "推荐"}, {"points", 3000}, {"price", 198},
       {"originalPrice", 360}, {"memberDays", 365}, {"description", "全年会员权益，赠送 3000 积分"}},
  });
}

// Ids may be strings or integers, in the settings or in requests. Both are compared as text, so
// 100 and "100" match. Any other kind gives an empty id, which order creation never matches.
std::string idText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return {};
}

// A package as the interface reads it (every field present).
json packageView(const json& p) {
  return {{"id", p.at("id")},
          {"type", p.value("type", 1)},
          {"title", p.value("title", "")},
          {"tag", p.value("tag", "")},
          {"points", p.value("points", 0)},
          {"price", p.value("price", 0.0)},
          {"originalPrice", p.value("originalPrice", 0.0)},
          {"memberDays", p.value("memberDays", 0)},
          {"description", p.value("description", "")}};
}

// Membership is active only when expireTime parses and lies in the future, so an empty or
// malformed time means inactive. While active, the level shown is at least 1; otherwise it is 0.
json memberView(const acct::Member& m) {
  auto expire = parseLocal(m.expireTime);
  bool active = expire && *expire > std::time(nullptr);
  return {{"active", active}, {"expireTime", m.expireTime}, {"level", active ? std::max<std::int64_t>(1, m.level) : 0}};
}

// Escapes text placed in the payment page. The five characters covered are the ones that matter in
// element text and in quoted attributes.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Splits cents into whole units and two digits: 2500 gives "25.00", 6 gives "0.06".
std::string priceText(std::int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
  return buf;
}

// Callers pass a fixed title and must escape any user text in the body themselves. The handlers
// that set this reply return nullptr.
void htmlReply(Ctx& c, const std::string& title, const std::string& body) {
  c.raw = RawReply{"text/html; charset=utf-8",
                   "<!doctype html><meta charset=\"utf-8\"><title>" + title +
                       "</title><body style=\"font-family:sans-serif;padding:40px;max-width:560px\">" + body +
                       "</body>",
                   ""};
}

// The order named by the payment page's address, with its key checked.
acct::Order channelOrder(App& app, Conn& db, const std::string& orderSn, const std::string& key) {
  if (!app.settings.walletLocalChannel) fail(403, "充值暂未开放");
  auto o = acct::order(db, orderSn);
  if (!o || o->payChannel != kLocalChannel || key.empty() || !sameSecret(o->payKey, key)) notFound("订单不存在");
  return *o;
}

// "approved" and "paid" read the same to the tester. Any other status, such as "pending", shows as
// waiting.
std::string statusText(const std::string& status) {
  if (status == "approved" || status == "paid") return "已确认支付，请回到墨栈码字。";
  if (status == "declined") return "已拒绝支付，订单不会入账。";
  return "等待确认";
}

// ---- badges ----

std::string unlockTypeOf(std::string t) {
  if (t == "sign_in_streak") return "signin_streak";
  if (t == "word_count") return "word_count_total";
  return t;
}

// Any type without its own label, including types set up in the settings, gets the last, catch-all
// label.
std::string unlockLabel(const std::string& t) {
  if (t == "login_days") return "首次登录";
  if (t == "signin_streak") return "连续签到";
  if (t == "word_count_total") return "累计字数";
  if (t == "invite_count") return "邀请人数";
  if (t == "task_count") return "完成任务";
  return "自定义";
}

// The badges setting replaces the six built-in badges whenever it is an array.
json badgesOf(const Settings& s) {
  if (s.badges.is_array()) return s.badges;
  return json::array({
      {{"id", "first-login"}, {"name", "初来乍到"}, {"description", "第一次登录墨栈码字"},
       {"unlockType", "login_days"}, {"conditionValue", 1}},
      {{"id", "check-in-7"}, {"name", "持之以恒"}, {"description", "连续签到 7 天"},
       {"unlockType", "signin_streak"}, {"conditionValue", 7}},
      {{"id", "check-in-30"}, {"name", "风雨无阻"}, {"description", "连续签到 30 天"},
       {"unlockType", "signin_streak"}, {"conditionValue", 30}},
      {{"id", "words-10k"}, {"name", "初露锋芒"}, {"description", "累计码字一万字"},
       {"unlockType", "word_count_total"}, {"conditionValue", 10000}},
      {{"id", "words-100k"}, {"name", "笔耕不辍"}, {"description", "累计码字十万字"},
       {"unlockType", "word_count_total"}, {"conditionValue", 100000}},
      {{"id", "words-1m"}, {"name", "百万字作者"}, {"description", "累计码字一百万字"},
       {"unlockType", "word_count_total"}, {"conditionValue", 1000000}},
  });
}

struct Progress {
  std::int64_t loginDays = 0, streak = 0, words = 0;
};

// Expects a type already passed through unlockTypeOf. Progress for any other type is 0, so such a
// badge is reached only when its conditionValue is 0 or below.
std::int64_t progressFor(const std::string& type, const Progress& p) {
  if (type == "login_days") return p.loginDays;
  if (type == "signin_streak") return p.streak;
  if (type == "word_count_total") return p.words;
  // Invitations, tasks and custom badges have nothing to count here yet.
  return 0;
}

}  // namespace

void registerAccountRoutes(App& app) {
  auto& r = app.router;

  r.post("/user/info/updatePerson", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    acct::ProfileChange p;
    p.avatar = trimmed(field::optStr(b, "avatar", 2048).value_or(""));
    p.nickname = trimmed(optText(b, "nickname", 30, "笔名").value_or(""));
    p.description = trimmed(optText(b, "description", 500, "个人简介").value_or(""));
    // An absent or null gender counts as 0, and so does any value other than 1 or 2.
    auto gender = b.contains("gender") && !b["gender"].is_null() ? field::optId(b, "gender").value_or(0) : 0;
    p.gender = gender == 1 || gender == 2 ? gender : 0;
    // The avatar is a picture stored here ("/upload/…", or this service's full address of one) or
    // an http(s) address; a local preview address ("blob:", "data:") or anything else is refused.
    bool own = p.avatar.rfind("/upload/", 0) == 0 && p.avatar.find("..") == std::string::npos;
    bool web = p.avatar.rfind("http://", 0) == 0 || p.avatar.rfind("https://", 0) == 0;
    bool clean = p.avatar.find_first_of(" \t\r\n\"'<>\\") == std::string::npos;
    if (!p.avatar.empty() && (!(own || web) || !clean)) badRequest("头像地址无效，请重新上传");
    // After the write, the reply is produced by the profile route's own handler, found through the
    // router at request time, so both routes return the same shape.
    app.db.write([&](Conn& db) { acct::updateProfile(db, c.userId, p); });
    // The reply is the profile as "/user/info/person" gives it.
    auto person = app.router.find("GET", "/user/info/person");
    return (*person.handler)(c);
  });

  r.get("/user/wallet/info", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) -> json {
      return {{"points", acct::balance(db, c.userId)}, {"member", memberView(acct::member(db, c.userId))}};
    });
  });

  r.get("/user/wallet/bill/page", Auth::Required, [&app](Ctx& c) -> json {
    auto p = field::queryPaging(c, 8, 100);
    return app.db.read([&](Conn& db) -> json {
      json list = json::array();
      for (auto& e : acct::ledgerPage(db, c.userId, p.size, p.offset()))
        list.push_back({{"id", e.id},
                        {"description", e.description},
                        {"amount", e.amount},
                        {"balance", e.balance},
                        {"createTime", e.createTime}});
      return {{"list", list},
              {"pagination", {{"page", p.page}, {"size", p.size}, {"total", acct::ledgerCount(db, c.userId)}}}};
    });
  });

  r.get("/user/wallet/product/list", Auth::Required, [&app](Ctx&) -> json {
    json out = json::array();
    // With the channel closed, the list is empty, and order creation refuses with 403 as well.
    if (!app.settings.walletLocalChannel) return out;
    for (auto& p : packagesOf(app.settings)) out.push_back(packageView(p));
    return out;
  });

  r.post("/user/wallet/order/create", Auth::Required, [&app](Ctx& c) -> json {
    if (!app.settings.walletLocalChannel) fail(403, "充值暂未开放");
    const auto& b = c.body();
    if (!b.contains("packageId")) badRequest("请选择套餐");
    auto packageId = idText(b["packageId"]);
    auto channel = field::optStr(b, "payChannel", 32).value_or(kLocalChannel);
    if (channel != kLocalChannel) badRequest("不支持的支付方式");
    const json* pkg = nullptr;
    auto packages = packagesOf(app.settings);
    // Every package is checked, so if two share an id, the last one wins.
    for (auto& p : packages)
      if (!packageId.empty() && idText(p["id"]) == packageId) pkg = &p;
    if (!pkg) badRequest("套餐不存在");
    auto view = packageView(*pkg);
    acct::Order o;
    // The order number is "MZ", the local time to the second, and a random token, so two orders
    // made in the same second still differ.
    o.orderSn = "MZ" + formatLocal(std::time(nullptr), "%Y%m%d%H%M%S") + randomToken(9);
    o.userId = c.userId;
    o.packageId = packageId;
    o.packageType = view["type"].get<std::int64_t>();
    o.title = view["title"].get<std::string>();
    o.points = view["points"].get<std::int64_t>();
    // Only type 2 packages grant membership days; a points package's memberDays is ignored.
    o.memberDays = o.packageType == 2 ? view["memberDays"].get<std::int64_t>() : 0;
    // llround turns the price into whole cents: 19.9 × 100 is slightly below 1990 as a double and
    // rounds to 1990, whereas truncation would give 1989.
    o.priceCents = std::llround(view["price"].get<double>() * 100);
    o.payChannel = channel;
    // The payKey appears only in payUrl. Only whoever holds that address can open the payment page
    // or decide the order.
    o.payKey = randomToken(24);
    o.status = "pending";
    o.createTime = nowText();
    app.db.write([&](Conn& db) { acct::createOrder(db, o); });
    // The address is built from the request's Host header and always uses http. Without the
    // header, payUrl is a bare path.
    std::string host = c.header("host");
    std::string base = host.empty() ? "" : "http://" + host;
    return {{"orderSn", o.orderSn},
            {"payChannel", channel},
            {"payUrl", base + "/api/user/wallet/localPay?orderSn=" + o.orderSn + "&key=" + o.payKey}};
  });

  // What the channel says about the author's order (the interface waits on it).
  r.get("/user/wallet/order/status", Auth::Required, [&app](Ctx& c) -> json {
    auto sn = c.queryValue("orderSn").value_or("");
    auto o = app.db.read([&](Conn& db) { return acct::order(db, sn); });
    // Another author's order gets the same not-found reply as an order that does not exist.
    if (!o || o->userId != c.userId) notFound("订单不存在");
    return {{"orderSn", o->orderSn}, {"status", o->status}};
  });

  r.post("/user/wallet/order/paid", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto sn = field::str(b, "orderSn", 128);
    auto channel = field::optStr(b, "payChannel", 32).value_or(kLocalChannel);
    // Failures are decided inside the write and raised after it, so nothing half-done is kept.
    enum class Outcome { Credited, AlreadyPaid, Missing, NotApproved, Declined, WrongChannel };
    // The checks, the marking and the credits all run in one write, so an order's status is read
    // and changed together. A second call sees "paid" and returns AlreadyPaid without crediting
    // again. A false result from markPaid is treated as not approved.
    auto outcome = app.db.write([&](Conn& db) {
      auto o = acct::order(db, sn);
      if (!o || o->userId != c.userId) return Outcome::Missing;
      if (o->payChannel != channel) return Outcome::WrongChannel;
      // AlreadyPaid falls to the default case, so a repeated call gets the same success reply and
      // no second credit.
      if (o->status == "paid") return Outcome::AlreadyPaid;
      if (o->status == "declined") return Outcome::Declined;
      if (!acct::markPaid(db, o->id, nowText())) return Outcome::NotApproved;
      auto now = nowText();
      if (o->memberDays > 0) {
        auto m = acct::member(db, c.userId);
        auto nowT = std::time(nullptr);
        auto expire = parseLocal(m.expireTime);
        // Membership is extended from the current expiry while it is still active, otherwise from
        // now. With 10 days left, a 30-day package ends 40 days from now (days × 86400 seconds).
        auto from = expire && *expire > nowT ? *expire : nowT;
        acct::setMember(db, c.userId, std::max<std::int64_t>(1, m.level),
                        formatLocal(from + static_cast<std::time_t>(o->memberDays) * 86400, "%Y-%m-%d %H:%M:%S"));
      }
      // Zero-point packages add no ledger entry. Points are recorded under the kind "order".
      if (o->points > 0) acct::changePoints(db, c.userId, o->points, "充值：" + o->title, "order", now);
      return Outcome::Credited;
    });
    switch (outcome) {
      case Outcome::Missing: notFound("订单不存在");
      case Outcome::WrongChannel: badRequest("支付方式与订单不符");
      case Outcome::Declined: badRequest("支付已被拒绝");
      case Outcome::NotApproved: badRequest("支付尚未完成");
      default: break;
    }
    return {{"orderSn", sn}, {"status", "paid"}};
  });

  // The local channel's payment page: the order, and buttons to approve or decline it.
  r.get("/user/wallet/localPay", Auth::None, [&app](Ctx& c) -> json {
    // This route needs no sign-in; the key in the query is what admits the caller.
    auto sn = c.queryValue("orderSn").value_or("");
    auto key = c.queryValue("key").value_or("");
    auto o = app.db.read([&](Conn& db) { return channelOrder(app, db, sn, key); });
    // "&amp;" is used because the address goes into an HTML attribute, where the browser reads it
    // as "&". The order number and key are made by the service at order creation.
    std::string action = "/api/user/wallet/localPay/decide?orderSn=" + o.orderSn + "&amp;key=" + o.payKey;
    std::string body = "<h1>本地支付</h1><p>本页代替第三方支付，仅用于开发和测试，不会产生真实扣款。</p>"
                       "<p>订单号：" + htmlEscape(o.orderSn) + "</p><p>套餐：" + htmlEscape(o.title) +
                       "</p><p>金额：￥" + priceText(o.priceCents) + "</p>";
    // The decide buttons appear only while the order is pending. Any other status shows the result
    // text instead.
    if (o.status == "pending")
      body += "<form method=\"post\" action=\"" + action + "&amp;decision=approve\"><button id=\"approve\">确认支付</button></form>"
              "<form method=\"post\" action=\"" + action + "&amp;decision=decline\"><button id=\"decline\">拒绝支付</button></form>";
    else
      body += "<p id=\"result\">" + statusText(o.status) + "</p>";
    htmlReply(c, "本地支付", body);
    return nullptr;
  });

  r.post("/user/wallet/localPay/decide", Auth::None, [&app](Ctx& c) -> json {
    auto sn = c.queryValue("orderSn").value_or("");
    auto key = c.queryValue("key").value_or("");
    auto decision = c.queryValue("decision").value_or("");
    // The decision is checked before the database is touched.
    if (decision != "approve" && decision != "decline") badRequest("decision 格式不正确");
    auto status = app.db.write([&](Conn& db) {
      // The key is checked again inside the write. The status is then read back from the stored
      // order, so the page shows what is recorded, not what was asked. The order is dereferenced
      // directly because channelOrder has just found it in the same write.
      auto o = channelOrder(app, db, sn, key);
      acct::decideOrder(db, sn, decision == "approve");
      return acct::order(db, sn)->status;
    });
    htmlReply(c, "本地支付", "<h1>本地支付</h1><p id=\"result\">" + statusText(status) + "</p>");
    return nullptr;
  });

  r.get("/user/signIn/summary", Auth::Required, [&app](Ctx& c) -> json {
    return app.db.read([&](Conn& db) { return checkInSummary(app.settings, db, c.userId); });
  });

  // Checking in twice the same day (two windows at once) credits once: the check-in row is unique
  // per author and day, and the points go with the row that was written.
  r.post("/user/signIn/checkIn", Auth::Required, [&app](Ctx& c) -> json {
    // The reward comes from a summary computed inside the same write. The reply is a fresh
    // summary, so it shows the new state. When today is already checked in, nothing is written and
    // the unchanged summary is returned.
    return app.db.write([&](Conn& db) {
      auto today = todayText();
      auto before = checkInSummary(app.settings, db, c.userId);
      if (!before["signedIn"].get<bool>()) {
        auto points = before["rewardPoints"].get<std::int64_t>();
        auto now = nowText();
        // A zero reward still records the day, keeping the streak, but adds no ledger entry.
        if (acct::insertCheckIn(db, c.userId, today, points, now) && points > 0)
          acct::changePoints(db, c.userId, points, "每日签到", "checkin", now);
      }
      return checkInSummary(app.settings, db, c.userId);
    });
  });

  r.get("/user/badge/list", Auth::Required, [&app](Ctx& c) -> json {
    auto defs = badgesOf(app.settings);
    auto today = dayOf(todayText());
    auto read = [&](Conn& db) {
      Progress p;
      // Login days are the number of ledger entries of kind "login".
      p.loginDays = acct::ledgerKindCount(db, c.userId, "login");
      p.streak = streakOf(acct::checkInsFrom(db, c.userId, dayText(today - sys_days::duration{400})), today);
      p.words = acct::totalWords(db, c.userId);
      return std::make_pair(p, acct::badgesReached(db, c.userId));
    };
    auto [progress, reached] = app.db.read(read);
    // Badges reached for the first time keep the time they were first seen reached.
    std::vector<std::string> fresh;
    for (auto& d : defs) {
      auto id = d["id"].get<std::string>();
      // The comparison is done in double, so conditionValue from the settings may be fractional.
      // For example, 12000 words against a 10000 condition is reached. Badges already recorded are
      // never re-checked, so a broken streak does not take a badge away.
      if (!reached.count(id) && static_cast<double>(progressFor(unlockTypeOf(d["unlockType"].get<std::string>()),
                                                                 progress)) >= d["conditionValue"].get<double>())
        fresh.push_back(id);
    }
    if (!fresh.empty()) {
      auto now = nowText();
      // The reached set is read again after recording, so achievedTime comes from the stored
      // times.
      reached = app.db.write([&](Conn& db) {
        for (auto& id : fresh) acct::recordBadge(db, c.userId, id, now);
        return acct::badgesReached(db, c.userId);
      });
    }
    json out = json::array();
    for (auto& d : defs) {
      auto id = d["id"].get<std::string>();
      auto type = unlockTypeOf(d["unlockType"].get<std::string>());
      bool achieved = reached.count(id) > 0;
      out.push_back({{"id", id},
                     {"name", d["name"]},
                     {"description", d.value("description", "")},
                     {"achieved", achieved},
                     {"achievedTime", achieved ? json(reached[id]) : json(nullptr)},
                     {"unlockType", type},
                     {"unlockTypeLabel", d.contains("unlockTypeLabel") && d["unlockTypeLabel"].is_string()
                                             ? d["unlockTypeLabel"].get<std::string>()
                                             : unlockLabel(type)},
                     {"conditionValue", d["conditionValue"]},
                     {"progress", progressFor(type, progress)}});
    }
    return out;
  });
}

}  // namespace mz::svc
