// Accounts and their tokens: users, access / refresh tokens (stored as digests) with refresh
// rotation, the daily sign-in reward, failed sign-in counts, and the states of web sign-in. All of
// it lives in the database, so every instance sharing it sees the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store {

// --- users ---
// A new password account; nullopt when the phone is already registered.
std::optional<std::int64_t> addUser(Conn& c, const std::string& phone, const std::string& passwordHash,
                                    const std::string& invite);
// The account a web sign-in key (`wx:<openId>`) stands for, created with the given nickname.
std::int64_t webUser(Conn& c, const std::string& key, const std::string& nickname);

struct PasswordRow {
  std::int64_t userId = 0;
  std::string hash;
};
std::optional<PasswordRow> passwordOf(Conn& c, const std::string& phone);

struct Profile {
  std::int64_t id = 0;
  std::string phone, nickname, avatar;
  std::int64_t points = 0, level = 0;
  std::string memberExpireTime, createTime;
  std::int64_t gender = 0;
  std::string description;
};
std::optional<Profile> profile(Conn& c, std::int64_t userId);

// Marks the day's first sign-in (today = "YYYY-MM-DD"); false when it was already marked today. The
// caller credits the reward through the points ledger in the same transaction.
bool markDailyReward(Conn& c, std::int64_t userId, const std::string& today);

// --- tokens ---
// Stores a new access / refresh pair (digests of the given tokens); drops tokens long expired.
void addTokenPair(Conn& c, std::int64_t userId, const std::string& accessDigest, std::int64_t accessExpires,
                  const std::string& refreshDigest, std::int64_t refreshExpires, std::int64_t now);

struct AccessToken {
  std::int64_t userId = 0, expiresAt = 0;
};
std::optional<AccessToken> accessToken(Conn& c, const std::string& digest);

// Uses a refresh token once: marks it used and ends the access token issued with it; returns the
// author. A token presented again ends every session of its author (and answers nullopt), as does
// an unknown or expired one (without the ending).
std::optional<std::int64_t> useRefreshToken(Conn& c, const std::string& digest, std::int64_t now);

// --- failed sign-ins (keys such as "phone:…" and "address:…") ---
// The time of the limit-th most recent failure of key after `since`, if there are that many.
std::optional<std::int64_t> nthRecentFailure(Conn& c, const std::string& key, std::int64_t since, int limit);
void addSignInFailure(Conn& c, const std::string& key, std::int64_t at);
void dropSignInFailuresBefore(Conn& c, std::int64_t cutoff);
void clearSignInFailures(Conn& c, const std::string& key);

// --- web sign-in states ---
void addOAuthState(Conn& c, const std::string& state, const std::string& provider, const std::string& redirect,
                   std::int64_t now, std::int64_t maxAge);
struct OAuthState {
  std::string openId, code, provider, redirect;
  bool used = false;
  std::int64_t createdAt = 0;
};
std::optional<OAuthState> oauthState(Conn& c, const std::string& state);
// Both only act on a state not used yet (false otherwise).
bool markOAuthStateUsed(Conn& c, const std::string& state);
bool setOAuthCode(Conn& c, const std::string& state, const std::string& code, const std::string& openId);

}  // namespace mz::svc::store
