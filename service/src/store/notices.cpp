/*
 * Stores notices that every author shares, the per-author read and cleared state of each notice,
 * and each author's own feedback. An author has no noticeStates row for a notice until they read
 * it or clear it. The LEFT JOIN with coalesce treats a missing row as unread and not cleared, so
 * noticePage and unreadNotices include every notice the author has never touched. readNotice,
 * readAllNotices and clearNotices create or update those rows by upsert. Feedback rows carry the
 * author's id and are paged for that author only.
 */
#include "store/notices.hpp"

#include "core/util.hpp"

namespace mz::svc::store {

std::int64_t addNotice(Conn& c, const std::string& title, const std::string& content, int type,
                       const std::string& link) {
  // publishTime always comes from nowText at insert, so a caller cannot back-date a notice.
  c.run("INSERT INTO notices(title, content, type, link, publishTime) VALUES(?1, ?2, ?3, ?4, ?5)", title, content,
        type, link, nowText());
  return c.lastInsertId();
}

std::int64_t lastNoticeId(Conn& c) { return c.scalar("SELECT max(id) FROM notices").value_or(0); }

json noticePage(Conn& c, std::int64_t userId, const field::Paging& p) {
  // One FROM and WHERE is shared by the count and the page, so total and list always cover the
  // same notices; ?1 is the author in both.
  const char* visible =
      " FROM notices n LEFT JOIN noticeStates s ON s.noticeId=n.id AND s.userId=?1 "
      "WHERE coalesce(s.cleared,0)=0";
  auto total = c.scalar(std::string("SELECT count(*)") + visible, userId).value_or(0);
  auto st = c.prepare(std::string("SELECT n.id, n.title, n.content, n.type, n.link, n.publishTime, "
                                  "coalesce(s.read,0)") +
                      visible + " ORDER BY n.id DESC LIMIT ?2 OFFSET ?3");
  // ?2 and ?3 are the page size and offset, after ?1 for the author.
  st.bindAll(userId, p.size, p.offset());
  json list = json::array();
  while (st.step())
    list.push_back({{"id", st.i64(0)},   {"title", st.str(1)}, {"content", st.str(2)},
                    {"type", st.i64(3)}, {"link", st.str(4)},  {"publishTime", st.str(5)},
                    {"read", st.i64(6) != 0}});
  // total counts every visible notice, not just the ones on this page.
  return {{"list", list}, {"pagination", {{"page", p.page}, {"size", p.size}, {"total", total}}}};
}

std::int64_t unreadNotices(Conn& c, std::int64_t userId) {
  return c
      .scalar(
          "SELECT count(*) FROM notices n LEFT JOIN noticeStates s ON s.noticeId=n.id AND s.userId=?1 "
          "WHERE coalesce(s.cleared,0)=0 AND coalesce(s.read,0)=0",
          userId)
      .value_or(0);
}

void readNotice(Conn& c, std::int64_t userId, std::int64_t noticeId) {
  // An unknown id is answered 404 before any state row is written, so no state can point at a
  // missing notice.
  if (!c.scalar("SELECT 1 FROM notices WHERE id=?1", noticeId)) notFound("通知不存在");
  // The first read creates the author's row and later reads only set read again; cleared is never
  // changed here.
  c.run(
      "INSERT INTO noticeStates(userId, noticeId, read) VALUES(?1, ?2, 1) "
      "ON CONFLICT(userId, noticeId) DO UPDATE SET read=1",
      userId, noticeId);
}

void readAllNotices(Conn& c, std::int64_t userId) {
  // This covers only the notices that exist now, so a notice published later has no row and shows
  // unread. CAST gives the bound id a type inside the SELECT list, and WHERE true keeps ON
  // CONFLICT from being parsed as part of the SELECT.
  c.run(
      "INSERT INTO noticeStates(userId, noticeId, read) SELECT CAST(?1 AS BIGINT), id, 1 FROM notices WHERE true "
      "ON CONFLICT(userId, noticeId) DO UPDATE SET read=1",
      userId);
}

void clearNotices(Conn& c, std::int64_t userId) {
  // Cleared notices drop out of noticePage and unreadNotices, while notices published afterwards
  // stay visible.
  c.run(
      "INSERT INTO noticeStates(userId, noticeId, read, cleared) SELECT CAST(?1 AS BIGINT), id, 1, 1 FROM notices "
      "WHERE true ON CONFLICT(userId, noticeId) DO UPDATE SET read=1, cleared=1",
      userId);
}

std::int64_t addFeedback(Conn& c, std::int64_t userId, const Feedback& f) {
  c.run(
      "INSERT INTO feedback(userId, title, description, contact, contextInfo, source, createTime) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7)",
      userId, f.title, f.description, f.contact, f.contextInfo, f.source, nowText());
  return c.lastInsertId();
}

json feedbackPage(Conn& c, std::int64_t userId, const field::Paging& p) {
  auto total = c.scalar("SELECT count(*) FROM feedback WHERE userId=?1", userId).value_or(0);
  auto st = c.prepare(
      "SELECT id, title, description, contact, status, reply, createTime, contextInfo, source FROM feedback "
      "WHERE userId=?1 ORDER BY id DESC LIMIT ?2 OFFSET ?3");
  st.bindAll(userId, p.size, p.offset());
  json list = json::array();
  while (st.step()) {
    json context = nullptr;
    // Empty contextInfo becomes null, and so does text that does not parse, so one bad row still
    // lets the page load.
    if (auto text = st.str(7); !text.empty()) {
      context = parseJson(text);
      if (context.is_discarded()) context = nullptr;
    }
    list.push_back({{"id", st.i64(0)},         {"title", st.str(1)},  {"description", st.str(2)},
                    {"contact", st.str(3)},    {"status", st.i64(4)}, {"reply", st.str(5)},
                    {"createTime", st.str(6)}, {"contextInfo", context}, {"source", st.str(8)}});
  }
  return {{"list", list}, {"pagination", {{"page", p.page}, {"size", p.size}, {"total", total}}}};
}

}  // namespace mz::svc::store
