/*
 * Reads and writes the AI chat's sessions and messages, and every query filters by the author's
 * id, so another author's row behaves exactly like a missing one. Ownership is checked in one of
 * two ways. Some functions check it up front (history, deleteSessions). Others check it afterwards
 * through the count of changed rows (renameSession, deleteMessage). addMessage and setAnswer check
 * nothing beyond their WHERE clauses.
 */
#include "store/chat.hpp"

namespace mz::svc::store::chat {

bool bookOwned(Conn& c, std::int64_t userId, std::int64_t bookId) {
  // A soft-deleted book (deleted<>0) counts as not owned.
  return c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2 AND deleted=0", bookId, userId).has_value();
}

std::vector<Session> sessions(Conn& c, std::int64_t userId, std::int64_t bookId) {
  // Ties in updateTime fall back to the newer id, and only the 500 most recently used sessions are
  // returned.
  auto st = c.prepare(
      "SELECT id, bookId, title, updateTime FROM chatSessions WHERE userId=?1 AND bookId=?2 "
      "ORDER BY updateTime DESC, id DESC LIMIT 500");
  st.bindAll(userId, bookId);
  std::vector<Session> out;
  while (st.step()) out.push_back({st.i64(0), st.i64(1), st.str(2), st.str(3)});
  return out;
}

std::int64_t createSession(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& title,
                           const std::string& now) {
  // ?4 is bound once and fills both createTime and updateTime, so a new session sorts by its
  // creation time.
  c.run("INSERT INTO chatSessions(userId, bookId, title, createTime, updateTime) VALUES(?1, ?2, ?3, ?4, ?4)", userId,
        bookId, title, now);
  return c.lastInsertId();
}

bool sessionOwned(Conn& c, std::int64_t userId, std::int64_t sessionId) {
  return c.scalar("SELECT 1 FROM chatSessions WHERE id=?1 AND userId=?2", sessionId, userId).has_value();
}

std::optional<std::vector<Message>> history(Conn& c, std::int64_t userId, std::int64_t sessionId) {
  // Checked first so that a missing or foreign session (nullopt) can be told apart from an owned
  // session with no messages (an empty vector).
  if (!sessionOwned(c, userId, sessionId)) return std::nullopt;
  auto st = c.prepare(
      "SELECT id, role, content, createTime FROM chatMessages WHERE sessionId=?1 AND userId=?2 ORDER BY id");
  st.bindAll(sessionId, userId);
  std::vector<Message> out;
  while (st.step()) out.push_back({st.i64(0), st.str(1), st.str(2), st.str(3)});
  return out;
}

bool deleteSessions(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // Every id is checked before any row is removed, so one foreign id leaves all of them intact; an
  // empty list returns true.
  for (auto id : ids)
    if (!sessionOwned(c, userId, id)) return false;
  for (auto id : ids) {
    // A session's messages go before the session itself, so no message outlives its session.
    c.run("DELETE FROM chatMessages WHERE sessionId=?1 AND userId=?2", id, userId);
    c.run("DELETE FROM chatSessions WHERE id=?1 AND userId=?2", id, userId);
  }
  return true;
}

bool renameSession(Conn& c, std::int64_t userId, std::int64_t id, const std::string& title, const std::string& now) {
  c.run("UPDATE chatSessions SET title=?1, updateTime=?2 WHERE id=?3 AND userId=?4", title, now, id, userId);
  // Zero changed rows means the session is missing or another author's.
  return c.changes() > 0;
}

bool deleteMessage(Conn& c, std::int64_t userId, std::int64_t id) {
  c.run("DELETE FROM chatMessages WHERE id=?1 AND userId=?2", id, userId);
  return c.changes() > 0;
}

std::int64_t addMessage(Conn& c, std::int64_t userId, std::int64_t sessionId, const std::string& role,
                        const std::string& content, const std::string& now) {
  c.run("INSERT INTO chatMessages(sessionId, userId, role, content, createTime) VALUES(?1, ?2, ?3, ?4, ?5)", sessionId,
        userId, role, content, now);
  // Read before the session update, so the id returned is the new message's.
  auto id = c.lastInsertId();
  c.run("UPDATE chatSessions SET updateTime=?1 WHERE id=?2 AND userId=?3", now, sessionId, userId);
  return id;
}

void setAnswer(Conn& c, std::int64_t userId, std::int64_t messageId, const std::string& content) {
  // An empty answer removes the message rather than keeping an empty one.
  if (content.empty())
    c.run("DELETE FROM chatMessages WHERE id=?1 AND userId=?2", messageId, userId);
  else
    c.run("UPDATE chatMessages SET content=?1 WHERE id=?2 AND userId=?3", content, messageId, userId);
}

}  // namespace mz::svc::store::chat
