// The account's rows: profile fields, the points ledger, daily check-ins, wallet orders and the
// badges reached. Every function works inside the caller's transaction and touches only the named
// author's rows.
//
// The ledger rule: an author's points change only through changePoints, which updates the balance
// and writes the entry (amount, balance after) in the same transaction, so the balance always
// equals the sum of the author's entries and never falls below 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace mz::svc::store::account {

// A change that would take the balance below 0.
class NotEnoughPoints : public std::runtime_error {
 public:
  NotEnoughPoints() : std::runtime_error("not enough points") {}
};

struct LedgerEntry {
  std::int64_t id = 0;
  std::int64_t amount = 0;
  std::int64_t balance = 0;
  std::string description;
  std::string kind;
  std::string createTime;
};

// Adds `amount` (negative to spend) to the author's points and writes the entry. Returns the
// balance after. Throws NotEnoughPoints (changing nothing) when the balance would fall below 0.
std::int64_t changePoints(Conn& c, std::int64_t userId, std::int64_t amount, const std::string& description,
                          const std::string& kind, const std::string& now);
std::int64_t balance(Conn& c, std::int64_t userId);
std::int64_t ledgerSum(Conn& c, std::int64_t userId);
std::int64_t ledgerCount(Conn& c, std::int64_t userId);
// Newest first.
std::vector<LedgerEntry> ledgerPage(Conn& c, std::int64_t userId, std::int64_t limit, std::int64_t offset);
// Entries of one kind (e.g. the days of the daily sign-in reward, kind "login").
std::int64_t ledgerKindCount(Conn& c, std::int64_t userId, const std::string& kind);

struct ProfileChange {
  std::string avatar;
  std::string nickname;
  std::int64_t gender = 0;
  std::string description;
};
void updateProfile(Conn& c, std::int64_t userId, const ProfileChange& p);

// Check-ins: day ("YYYY-MM-DD") -> points credited. insertCheckIn returns false when the author
// has already checked in that day (the row is unique per author and day; nothing is written).
bool insertCheckIn(Conn& c, std::int64_t userId, const std::string& day, std::int64_t points, const std::string& now);
std::map<std::string, std::int64_t> checkInsFrom(Conn& c, std::int64_t userId, const std::string& fromDay);

struct Order {
  std::int64_t id = 0;
  std::string orderSn;
  std::int64_t userId = 0;
  std::string packageId;
  std::int64_t packageType = 0;
  std::string title;
  std::int64_t points = 0;
  std::int64_t memberDays = 0;
  std::int64_t priceCents = 0;
  std::string payChannel;
  std::string payKey;  // the channel's own secret for the order's payment page
  std::string status;  // "pending", "approved", "declined", "paid"
  std::string createTime;
  std::string paidTime;
};
void createOrder(Conn& c, const Order& o);
std::optional<Order> order(Conn& c, const std::string& orderSn);
// The channel's decision: only a pending order changes. Returns whether it changed.
bool decideOrder(Conn& c, const std::string& orderSn, bool approve);
// Approved -> paid; false when the order was not approved (already paid, declined, pending).
bool markPaid(Conn& c, std::int64_t orderId, const std::string& now);

struct Member {
  std::int64_t level = 0;
  std::string expireTime;
};
Member member(Conn& c, std::int64_t userId);
void setMember(Conn& c, std::int64_t userId, std::int64_t level, const std::string& expireTime);

// Badge id -> time it was reached.
std::map<std::string, std::string> badgesReached(Conn& c, std::int64_t userId);
// Keeps the first time a badge was reached (a later call changes nothing).
void recordBadge(Conn& c, std::int64_t userId, const std::string& badgeId, const std::string& time);
// Words written over all days (a day that lost more than it gained counts 0).
std::int64_t totalWords(Conn& c, std::int64_t userId);

}  // namespace mz::svc::store::account
