/*
 * Keeps accounts, their tokens, failed sign-in records and web sign-in states in database tables,
 * with each function running a few statements on the caller's Conn. Single-use steps (registering
 * a phone, taking a refresh token, the daily reward, claiming an OAuth state) put their condition
 * inside the write and read changes() afterwards, so concurrent callers on one database cannot
 * both succeed. Tokens are handled as digests: addTokenPair stores an access row and a refresh row
 * linked by accessHash, accessToken looks up the access row, and useRefreshToken consumes the
 * refresh row and deletes its linked access row.
 */
#include "store/accounts.hpp"

#include "core/util.hpp"

namespace mz::svc::store {

std::optional<std::int64_t> addUser(Conn& c, const std::string& phone, const std::string& passwordHash,
                                    const std::string& invite) {
  // The phone's uniqueness decides, also between two registrations at the same moment.
  c.run(
      "INSERT INTO users(phone, passwordHash, inviteCode, createTime) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(phone) DO NOTHING",
      phone, passwordHash, invite, nowText());
  // changes() is 0 when the phone conflict skipped the insert; lastInsertId is read only after
  // that check, when it is this user's new id.
  if (c.changes() != 1) return std::nullopt;
  return c.lastInsertId();
}

std::int64_t webUser(Conn& c, const std::string& key, const std::string& nickname) {
  c.run(
      "INSERT INTO users(phone, passwordHash, nickname, createTime) VALUES(?1, '!', ?2, ?3) "
      "ON CONFLICT(phone) DO NOTHING",
      key, nickname, nowText());
  // The insert is skipped when the key already exists, so this SELECT returns the existing account
  // on later sign-ins, and the nickname is written only when the account is created.
  auto id = c.scalar("SELECT id FROM users WHERE phone=?1", key);
  // Either the insert or an earlier row should have left a match; finding none is reported as a
  // DbError instead of returning an id.
  if (!id) throw DbError("web account missing after its insert");
  return *id;
}

std::optional<PasswordRow> passwordOf(Conn& c, const std::string& phone) {
  auto st = c.prepare("SELECT id, passwordHash FROM users WHERE phone=?1");
  st.bindAll(phone);
  if (!st.step()) return std::nullopt;
  return PasswordRow{st.i64(0), st.str(1)};
}

std::optional<Profile> profile(Conn& c, std::int64_t userId) {
  auto st = c.prepare(
      "SELECT id, phone, nickname, avatar, points, level, memberExpireTime, createTime, gender, description "
      "FROM users WHERE id=?1");
  st.bindAll(userId);
  // nullopt for an unknown id; otherwise each field is read by its column position in the SELECT
  // above.
  if (!st.step()) return std::nullopt;
  Profile p;
  p.id = st.i64(0);
  p.phone = st.str(1);
  p.nickname = st.str(2);
  p.avatar = st.str(3);
  p.points = st.i64(4);
  p.level = st.i64(5);
  p.memberExpireTime = st.str(6);
  p.createTime = st.str(7);
  p.gender = st.i64(8);
  p.description = st.str(9);
  return p;
}

bool markDailyReward(Conn& c, std::int64_t userId, const std::string& today) {
  // The day check is part of the UPDATE: two sign-ins at the same moment grant once.
  c.run("UPDATE users SET lastRewardDate=?1 WHERE id=?2 AND lastRewardDate<>?1", today, userId);
  // True only on the call that changed lastRewardDate to today; a repeat on the same day matches
  // no row.
  return c.changes() == 1;
}

void addTokenPair(Conn& c, std::int64_t userId, const std::string& accessDigest, std::int64_t accessExpires,
                  const std::string& refreshDigest, std::int64_t refreshExpires, std::int64_t now) {
  // Before inserting, rows whose expiresAt lies more than 86400 before now are removed (a day of
  // grace when now is in seconds), so the table does not grow with every sign-in.
  c.run("DELETE FROM tokens WHERE expiresAt < ?1", now - 86400);
  c.run("INSERT INTO tokens(tokenHash, userId, kind, expiresAt, createdAt) VALUES(?1, ?2, 'access', ?3, ?4)",
        accessDigest, userId, accessExpires, now);
  // The refresh token remembers its access token: using it ends that access token too.
  c.run(
      "INSERT INTO tokens(tokenHash, userId, kind, expiresAt, createdAt, accessHash) "
      "VALUES(?1, ?2, 'refresh', ?3, ?4, ?5)",
      refreshDigest, userId, refreshExpires, now, accessDigest);
}

std::optional<AccessToken> accessToken(Conn& c, const std::string& digest) {
  auto st = c.prepare("SELECT userId, expiresAt FROM tokens WHERE tokenHash=?1 AND kind='access'");
  st.bindAll(digest);
  if (!st.step()) return std::nullopt;
  return AccessToken{st.i64(0), st.i64(1)};
}

std::optional<std::int64_t> useRefreshToken(Conn& c, const std::string& digest, std::int64_t now) {
  // Taking the token is one UPDATE that only succeeds while it is unused and valid, so of two
  // uses at the same moment (through two instances too) exactly one wins.
  c.run("UPDATE tokens SET used=1 WHERE tokenHash=?1 AND kind='refresh' AND used=0 AND expiresAt>?2", digest, now);
  // The UPDATE's outcome is kept here because the following SELECT is needed to tell the failure
  // cases apart.
  bool taken = c.changes() == 1;
  auto st = c.prepare("SELECT userId, used FROM tokens WHERE tokenHash=?1 AND kind='refresh'");
  st.bindAll(digest);
  // No row at all means the digest was never issued or has already been deleted: nullopt, and
  // nothing is changed.
  if (!st.step()) return std::nullopt;
  auto userId = st.i64(0);
  // Not taken with used still 0 means the token exists but has expired, so nullopt without
  // deleting anything; used already 1 means it was consumed before.
  if (!taken) {
    // A refresh token presented twice may have been stolen: end every session of the account.
    if (st.i64(1) != 0) c.run("DELETE FROM tokens WHERE userId=?1", userId);
    return std::nullopt;
  }
  // On success the access token issued with this refresh token is found through its accessHash and
  // deleted, so the old access stops working.
  c.run("DELETE FROM tokens WHERE kind='access' AND tokenHash=(SELECT accessHash FROM tokens WHERE tokenHash=?1)",
        digest);
  return userId;
}

std::optional<std::int64_t> nthRecentFailure(Conn& c, const std::string& key, std::int64_t since, int limit) {
  auto st = c.prepare("SELECT at FROM signInFailures WHERE key=?1 AND at>?2 ORDER BY at DESC LIMIT 1 OFFSET ?3");
  // OFFSET limit-1 picks the limit-th newest failure after since: with limit 5 the offset is 4,
  // and a row exists only when at least five failures fall in the window.
  st.bindAll(key, since, limit - 1);
  if (!st.step()) return std::nullopt;
  return st.i64(0);
}

void addSignInFailure(Conn& c, const std::string& key, std::int64_t at) {
  c.run("INSERT INTO signInFailures(key, at) VALUES(?1, ?2)", key, at);
}

void dropSignInFailuresBefore(Conn& c, std::int64_t cutoff) {
  // at<=cutoff removes failures at or before the cutoff, while nthRecentFailure counts only those
  // strictly after since.
  c.run("DELETE FROM signInFailures WHERE at<=?1", cutoff);
}

void clearSignInFailures(Conn& c, const std::string& key) { c.run("DELETE FROM signInFailures WHERE key=?1", key); }

void addOAuthState(Conn& c, const std::string& state, const std::string& provider, const std::string& redirect,
                   std::int64_t now, std::int64_t maxAge) {
  // States older than maxAge are purged each time a new one is added, so old states go away only
  // when later web sign-ins start.
  c.run("DELETE FROM oauthStates WHERE createdAt < ?1", now - maxAge);
  c.run("INSERT INTO oauthStates(state, provider, redirect, createdAt) VALUES(?1, ?2, ?3, ?4)", state, provider,
        redirect, now);
}

std::optional<OAuthState> oauthState(Conn& c, const std::string& state) {
  auto st = c.prepare("SELECT openId, code, used, createdAt, provider, redirect FROM oauthStates WHERE state=?1");
  st.bindAll(state);
  if (!st.step()) return std::nullopt;
  OAuthState s;
  s.openId = st.str(0);
  s.code = st.str(1);
  // used is stored as an integer; any nonzero value reads as true.
  s.used = st.i64(2) != 0;
  s.createdAt = st.i64(3);
  s.provider = st.str(4);
  s.redirect = st.str(5);
  return s;
}

bool markOAuthStateUsed(Conn& c, const std::string& state) {
  // Only flips 0 to 1, so of two callbacks with the same state exactly one gets true.
  c.run("UPDATE oauthStates SET used=1 WHERE state=?1 AND used=0", state);
  return c.changes() == 1;
}

bool setOAuthCode(Conn& c, const std::string& state, const std::string& code, const std::string& openId) {
  // The used=0 condition refuses to store a code on a state already consumed; an unknown state
  // also returns false.
  c.run("UPDATE oauthStates SET code=?1, openId=?2 WHERE state=?3 AND used=0", code, openId, state);
  return c.changes() == 1;
}

}  // namespace mz::svc::store
