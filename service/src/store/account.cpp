/*
 * Reads and writes an author's account rows through the caller's Conn: points with their ledger,
 * profile, check-ins, wallet orders, membership and badges. Each function is one or a few
 * statements on that connection, so grouping them into a transaction is the caller's job. Where a
 * race matters (spending points, deciding or paying an order, a repeated check-in or badge), the
 * condition sits inside the single INSERT or UPDATE and the outcome is read from changes(), not
 * from a read before the write. Orders move from pending to approved or declined through
 * decideOrder, then from approved to paid through markPaid.
 */
#include "store/account.hpp"

namespace mz::svc::store::account {

std::int64_t changePoints(Conn& c, std::int64_t userId, std::int64_t amount, const std::string& description,
                          const std::string& kind, const std::string& now) {
  // The guard is part of the update, so two changes racing for the last points cannot both pass.
  c.run("UPDATE users SET points = points + ?1 WHERE id=?2 AND points + ?1 >= 0", amount, userId);
  // changes() is 0 both when the guard fails and when no user has this id, so an unknown author
  // also raises NotEnoughPoints. Example: with 30 points and amount -50 the sum is -20, no row is
  // updated and the throw follows.
  if (c.changes() != 1) throw NotEnoughPoints();
  // The balance is read back after the update so the ledger entry stores what the row now holds;
  // with 30 points and amount 20 the entry records balance 50.
  auto after = balance(c, userId);
  c.run(
      "INSERT INTO pointsLedger(userId, amount, balance, description, kind, createTime) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
      userId, amount, after, description, kind, now);
  return after;
}

std::int64_t balance(Conn& c, std::int64_t userId) {
  // value_or(0) covers both a missing user row and a NULL result, so an unknown id reads as 0
  // points.
  return c.scalar("SELECT points FROM users WHERE id=?1", userId).value_or(0);
}

std::int64_t ledgerSum(Conn& c, std::int64_t userId) {
  // coalesce turns the empty sum of an author with no entries into 0; comparing this with
  // balance() checks the ledger rule.
  return c.scalar("SELECT coalesce(sum(amount), 0) FROM pointsLedger WHERE userId=?1", userId).value_or(0);
}

std::int64_t ledgerCount(Conn& c, std::int64_t userId) {
  return c.scalar("SELECT count(*) FROM pointsLedger WHERE userId=?1", userId).value_or(0);
}

std::vector<LedgerEntry> ledgerPage(Conn& c, std::int64_t userId, std::int64_t limit, std::int64_t offset) {
  auto st = c.prepare(
      "SELECT id, amount, balance, description, kind, createTime FROM pointsLedger WHERE userId=?1 "
      "ORDER BY id DESC LIMIT ?2 OFFSET ?3");
  // Offset paging over descending ids: limit 20 with offset 40 returns the 41st to 60th newest
  // entries.
  st.bindAll(userId, limit, offset);
  std::vector<LedgerEntry> out;
  while (st.step()) out.push_back({st.i64(0), st.i64(1), st.i64(2), st.str(3), st.str(4), st.str(5)});
  return out;
}

std::int64_t ledgerKindCount(Conn& c, std::int64_t userId, const std::string& kind) {
  return c.scalar("SELECT count(*) FROM pointsLedger WHERE userId=?1 AND kind=?2", userId, kind).value_or(0);
}

void updateProfile(Conn& c, std::int64_t userId, const ProfileChange& p) {
  c.run("UPDATE users SET avatar=?1, nickname=?2, gender=?3, description=?4 WHERE id=?5", p.avatar, p.nickname,
        p.gender, p.description, userId);
}

bool insertCheckIn(Conn& c, std::int64_t userId, const std::string& day, std::int64_t points, const std::string& now) {
  c.run(
      "INSERT INTO checkIns(userId, day, points, createTime) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(userId, day) DO NOTHING",
      userId, day, points, now);
  // ON CONFLICT makes a second check-in for the same day write nothing, so changes() is 0 and the
  // caller gets false.
  return c.changes() == 1;
}

std::map<std::string, std::int64_t> checkInsFrom(Conn& c, std::int64_t userId, const std::string& fromDay) {
  // day>=?2 compares text; with the YYYY-MM-DD form, text order matches calendar order.
  auto st = c.prepare("SELECT day, points FROM checkIns WHERE userId=?1 AND day>=?2");
  st.bindAll(userId, fromDay);
  std::map<std::string, std::int64_t> out;
  while (st.step()) out[st.str(0)] = st.i64(1);
  return out;
}

void createOrder(Conn& c, const Order& o) {
  c.run(
      "INSERT INTO walletOrders(orderSn, userId, packageId, packageType, title, points, memberDays, priceCents, "
      "payChannel, payKey, status, createTime) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      o.orderSn, o.userId, o.packageId, o.packageType, o.title, o.points, o.memberDays, o.priceCents, o.payChannel,
      o.payKey, o.status, o.createTime);
}

std::optional<Order> order(Conn& c, const std::string& orderSn) {
  auto st = c.prepare(
      "SELECT id, orderSn, userId, packageId, packageType, title, points, memberDays, priceCents, payChannel, payKey, "
      "status, createTime, paidTime FROM walletOrders WHERE orderSn=?1");
  st.bindAll(orderSn);
  // No row for this orderSn gives nullopt; the Order fields are filled by column position, so the
  // SELECT list and the initializer order must stay aligned.
  if (!st.step()) return std::nullopt;
  return Order{st.i64(0), st.str(1), st.i64(2), st.str(3), st.i64(4),  st.str(5),  st.i64(6),
               st.i64(7), st.i64(8), st.str(9), st.str(10), st.str(11), st.str(12), st.str(13)};
}

bool decideOrder(Conn& c, const std::string& orderSn, bool approve) {
  // Writing the decision only where status is still pending means a second decision, or one after
  // payment, changes no row and returns false.
  c.run("UPDATE walletOrders SET status=?1 WHERE orderSn=?2 AND status='pending'", approve ? "approved" : "declined",
        orderSn);
  return c.changes() == 1;
}

bool markPaid(Conn& c, std::int64_t orderId, const std::string& now) {
  // Keyed by row id, not orderSn; a repeated call after success finds status paid and returns
  // false, so only the first call reports the payment.
  c.run("UPDATE walletOrders SET status='paid', paidTime=?1 WHERE id=?2 AND status='approved'", now, orderId);
  return c.changes() == 1;
}

Member member(Conn& c, std::int64_t userId) {
  auto st = c.prepare("SELECT level, memberExpireTime FROM users WHERE id=?1");
  st.bindAll(userId);
  // An unknown author gives a default Member: level 0 and an empty expireTime.
  if (!st.step()) return {};
  return {st.i64(0), st.str(1)};
}

void setMember(Conn& c, std::int64_t userId, std::int64_t level, const std::string& expireTime) {
  c.run("UPDATE users SET level=?1, memberExpireTime=?2 WHERE id=?3", level, expireTime, userId);
}

std::map<std::string, std::string> badgesReached(Conn& c, std::int64_t userId) {
  auto st = c.prepare("SELECT badgeId, achievedTime FROM userBadges WHERE userId=?1");
  st.bindAll(userId);
  std::map<std::string, std::string> out;
  while (st.step()) out[st.str(0)] = st.str(1);
  return out;
}

void recordBadge(Conn& c, std::int64_t userId, const std::string& badgeId, const std::string& time) {
  c.run(
      "INSERT INTO userBadges(userId, badgeId, achievedTime) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(userId, badgeId) DO NOTHING",
      userId, badgeId, time);
}

std::int64_t totalWords(Conn& c, std::int64_t userId) {
  // Rows are summed per day first, and each day's total is added only when positive: days of 500,
  // -200 and 300 words give 800, not 600.
  auto st = c.prepare("SELECT sum(words) FROM writingDays WHERE userId=?1 GROUP BY day");
  st.bindAll(userId);
  std::int64_t n = 0;
  while (st.step())
    if (!st.isNull(0) && st.i64(0) > 0) n += st.i64(0);
  return n;
}

}  // namespace mz::svc::store::account
