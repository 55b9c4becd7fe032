/*
 * Keeps breakdown projects and their chapters in SQL, and runs chapter analysis as a leased job
 * queue. start moves a chapter from wait or failed to processing. A worker then takes one with
 * claimNext under a token and an expiry time, extends the lease with renew, and ends it with
 * finish or fail. Those calls act only while the token still matches and the status is processing.
 * finish charges the chapter's author points and merges name, tag and tone counts into the
 * project's stats JSON.
 */
#include "store/breakdown.hpp"

#include <nlohmann/json.hpp>

#include "store/account.hpp"

namespace mz::svc::store::breakdown {

namespace {

using json = nlohmann::json;

constexpr const char* kProjectColumns = "id, title, author, sample, stats, wordCount, createTime, updateTime";
// readRow reads these six by position. chapter and fullChapters append content, analysis and
// errorMsg at positions 6 to 8.
constexpr const char* kRowColumns = "id, projectId, seq, title, status, wordCount";

Project readProject(Stmt& st) {
  Project p;
  p.id = st.i64(0);
  p.title = st.str(1);
  p.author = st.str(2);
  // sample is stored as an integer, and any non-zero value reads back as true.
  p.sample = st.i64(3) != 0;
  p.stats = st.str(4);
  p.wordCount = st.i64(5);
  p.createTime = st.str(6);
  p.updateTime = st.str(7);
  return p;
}

// at lets a caller read the six row columns from a later position; every call here uses 0.
ChapterRow readRow(Stmt& st, int at = 0) {
  return {st.i64(at), st.i64(at + 1), st.i64(at + 2), st.str(at + 3), st.str(at + 4), st.i64(at + 5)};
}

// Statuses other than the four named add to no count.
void count(StatusCounts& c, const std::string& status, std::int64_t n) {
  if (status == "wait") c.wait += n;
  else if (status == "processing") c.processing += n;
  else if (status == "done") c.done += n;
  else if (status == "failed") c.failed += n;
}

StatusCounts countsOf(Conn& c, std::int64_t projectId) {
  StatusCounts out;
  auto st = c.prepare("SELECT status, COUNT(*) FROM breakdownChapters WHERE projectId=?1 GROUP BY status");
  st.bindAll(projectId);
  while (st.step()) count(out, st.str(0), st.i64(1));
  return out;
}

// Adds each count into the object at into[key], creating it when it is missing or not an object.
// Adding {"a":1,"b":3} to a stored {"a":2} gives {"a":3,"b":3}.
void addCounts(json& into, const char* key, const std::map<std::string, int>& add) {
  auto& m = into[key];
  if (!m.is_object()) m = json::object();
  for (const auto& [k, n] : add) m[k] = m.value(k, 0) + n;
}

}  // namespace

std::int64_t createProject(Conn& c, std::int64_t userId, const std::string& title, const std::string& author,
                           bool sample, std::int64_t wordCount, const std::vector<NewChapter>& chapters,
                           const std::string& stats, const std::string& now) {
  c.run(
      "INSERT INTO breakdownProjects(userId, title, author, sample, stats, wordCount, createTime, updateTime) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
      userId, title, author, sample ? 1 : 0, stats, wordCount, now);
  const auto id = c.lastInsertId();
  std::int64_t seq = 0;
  for (const auto& ch : chapters) {
    auto ins = c.prepare(
        "INSERT INTO breakdownChapters(projectId, userId, seq, title, content, wordCount, status, analysis, updateTime) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // seq is pre-incremented, so chapters are numbered 1, 2, … in input order. A chapter that
    // arrives with an analysis is stored as done; one without waits.
    ins.bindAll(id, userId, ++seq, ch.title, TextRef{ch.content}, ch.wordCount,
                ch.analysis.empty() ? "wait" : "done", ch.analysis, now);
    ins.exec();
  }
  return id;
}

std::vector<Project> projects(Conn& c, std::int64_t userId) {
  std::vector<Project> out;
  // Maps a project id to its index in out, so a single grouped query can fill every project's
  // status counts.
  std::map<std::int64_t, std::size_t> at;
  {
    auto st = c.prepare(std::string("SELECT ") + kProjectColumns +
                        " FROM breakdownProjects WHERE userId=?1 ORDER BY updateTime DESC, id DESC");
    st.bindAll(userId);
    while (st.step()) {
      out.push_back(readProject(st));
      at[out.back().id] = out.size() - 1;
    }
  }
  auto st = c.prepare(
      "SELECT projectId, status, COUNT(*) FROM breakdownChapters WHERE userId=?1 GROUP BY projectId, status");
  st.bindAll(userId);
  while (st.step()) {
    auto it = at.find(st.i64(0));
    // Rows for a project not returned by the first query are skipped.
    if (it != at.end()) count(out[it->second].counts, st.str(1), st.i64(2));
  }
  return out;
}

std::optional<Project> project(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kProjectColumns + " FROM breakdownProjects WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  if (!st.step()) return std::nullopt;
  auto p = readProject(st);
  p.counts = countsOf(c, id);
  return p;
}

bool deleteProject(Conn& c, std::int64_t userId, std::int64_t id) {
  // Returns false, touching nothing, when the project is absent or another user's. Chapters are
  // removed before the project row.
  if (!c.scalar("SELECT 1 FROM breakdownProjects WHERE id=?1 AND userId=?2", id, userId)) return false;
  c.run("DELETE FROM breakdownChapters WHERE projectId=?1 AND userId=?2", id, userId);
  c.run("DELETE FROM breakdownProjects WHERE id=?1 AND userId=?2", id, userId);
  return true;
}

std::vector<ChapterRow> chapters(Conn& c, std::int64_t userId, std::int64_t projectId) {
  std::vector<ChapterRow> out;
  auto st = c.prepare(std::string("SELECT ") + kRowColumns +
                      " FROM breakdownChapters WHERE projectId=?1 AND userId=?2 ORDER BY seq");
  st.bindAll(projectId, userId);
  while (st.step()) out.push_back(readRow(st));
  return out;
}

std::optional<Chapter> chapter(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kRowColumns +
                      ", content, analysis, errorMsg FROM breakdownChapters WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  if (!st.step()) return std::nullopt;
  return Chapter{readRow(st), st.str(6), st.str(7), st.str(8)};
}

std::vector<Chapter> fullChapters(Conn& c, std::int64_t userId, std::int64_t projectId) {
  std::vector<Chapter> out;
  auto st = c.prepare(std::string("SELECT ") + kRowColumns +
                      ", content, analysis, errorMsg FROM breakdownChapters WHERE projectId=?1 AND userId=?2 ORDER BY seq");
  st.bindAll(projectId, userId);
  while (st.step()) out.push_back(Chapter{readRow(st), st.str(6), st.str(7), st.str(8)});
  return out;
}

bool deleteChapter(Conn& c, std::int64_t userId, std::int64_t id) {
  auto projectId = c.scalar("SELECT projectId FROM breakdownChapters WHERE id=?1 AND userId=?2", id, userId);
  if (!projectId) return false;
  c.run("DELETE FROM breakdownChapters WHERE id=?1 AND userId=?2", id, userId);
  return true;
}

// Only wait and failed chapters qualify; limit caps how many are returned, lowest seq first.
std::vector<ChapterRow> analysable(Conn& c, std::int64_t userId, std::int64_t projectId, std::int64_t limit) {
  std::vector<ChapterRow> out;
  auto st = c.prepare(std::string("SELECT ") + kRowColumns +
                      " FROM breakdownChapters WHERE projectId=?1 AND userId=?2 AND status IN ('wait', 'failed') "
                      "ORDER BY seq LIMIT ?3");
  st.bindAll(projectId, userId, limit);
  while (st.step()) out.push_back(readRow(st));
  return out;
}

std::vector<ChapterRow> analysableOf(Conn& c, std::int64_t userId, std::int64_t projectId,
                                     const std::vector<std::int64_t>& ids) {
  std::vector<ChapterRow> out;
  // Ids not in the project, not the user's, or not in wait or failed are left out; the result
  // follows the order of ids.
  for (auto id : ids) {
    auto st = c.prepare(std::string("SELECT ") + kRowColumns +
                        " FROM breakdownChapters WHERE id=?1 AND projectId=?2 AND userId=?3 AND "
                        "status IN ('wait', 'failed')");
    st.bindAll(id, projectId, userId);
    if (st.step()) out.push_back(readRow(st));
  }
  return out;
}

bool allInProject(Conn& c, std::int64_t userId, std::int64_t projectId, const std::vector<std::int64_t>& ids) {
  // An empty ids list gives true.
  for (auto id : ids)
    if (!c.scalar("SELECT 1 FROM breakdownChapters WHERE id=?1 AND projectId=?2 AND userId=?3", id, projectId, userId))
      return false;
  return true;
}

std::vector<std::int64_t> start(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids,
                                const std::string& now) {
  std::vector<std::int64_t> out;
  for (auto id : ids) {
    // Each chapter moves to processing only from wait or failed. Its lease is cleared so claimNext
    // can take it while now is positive. changes() tells which ids actually moved, and only those
    // are returned.
    c.run(
        "UPDATE breakdownChapters SET status='processing', claimToken='', claimUntil=0, errorMsg='', updateTime=?3 "
        "WHERE id=?1 AND userId=?2 AND status IN ('wait', 'failed')",
        id, userId, now);
    if (c.changes() == 1) out.push_back(id);
  }
  // Refreshes updateTime on the project of the first started chapter.
  if (!out.empty())
    c.run(
        "UPDATE breakdownProjects SET updateTime=?2 WHERE id=(SELECT projectId FROM breakdownChapters WHERE id=?1)",
        out.front(), now);
  return out;
}

std::optional<Claim> claimNext(Conn& c, const std::string& token, std::int64_t now, std::int64_t until) {
  // Picks the lowest-id processing chapter whose lease has run out; a freshly started chapter has
  // claimUntil 0.
  auto id = c.scalar(
      "SELECT id FROM breakdownChapters WHERE status='processing' AND claimUntil < ?1 ORDER BY id LIMIT 1", now);
  if (!id) return std::nullopt;
  // The lease is taken by the UPDATE itself: of two workers that found the same chapter, the
  // second one's condition no longer holds once the first has written its lease.
  c.run(
      "UPDATE breakdownChapters SET claimToken=?1, claimUntil=?2 WHERE id=?3 AND status='processing' AND claimUntil < ?4",
      token, until, *id, now);
  // When another worker won the race, changes() is 0 and this call returns nothing instead of
  // trying another chapter.
  if (c.changes() != 1) return std::nullopt;
  auto st = c.prepare("SELECT id, userId, projectId, title, content, wordCount FROM breakdownChapters WHERE id=?1");
  st.bindAll(*id);
  if (!st.step()) return std::nullopt;
  return Claim{st.i64(0), st.i64(1), st.i64(2), st.str(3), st.str(4), st.i64(5)};
}

bool renew(Conn& c, std::int64_t chapterId, const std::string& token, std::int64_t until) {
  // Extends the lease only while the token still holds and the chapter is processing; false means
  // the worker no longer holds the chapter.
  c.run("UPDATE breakdownChapters SET claimUntil=?3 WHERE id=?1 AND claimToken=?2 AND status='processing'", chapterId,
        token, until);
  return c.changes() == 1;
}

Finish finish(Conn& c, const Claim& claim, const std::string& token, const std::string& analysis,
              std::int64_t cost, const std::vector<std::string>& names, const std::map<std::string, int>& tags,
              const std::map<std::string, int>& tones, const std::string& now) {
  // Checks the token first, so a worker whose lease was taken over gets NotHeld and nothing is
  // charged.
  if (!c.scalar("SELECT 1 FROM breakdownChapters WHERE id=?1 AND claimToken=?2 AND status='processing'",
                claim.chapterId, token))
    return Finish::NotHeld;
  // When the balance is below cost, the chapter is marked failed through fail with the same token,
  // and no points are taken.
  if (account::balance(c, claim.userId) < cost) {
    fail(c, claim.chapterId, token, "积分不足，本章未拆解", now);
    return Finish::NotEnoughPoints;
  }
  // The status change repeats the token guard; points are deducted only when it changed one row,
  // so each successful finish charges once.
  c.run(
      "UPDATE breakdownChapters SET status='done', analysis=?3, errorMsg='', claimToken='', claimUntil=0, "
      "updateTime=?4 WHERE id=?1 AND claimToken=?2 AND status='processing'",
      claim.chapterId, token, TextRef{analysis}, now);
  if (c.changes() != 1) return Finish::NotHeld;
  // cost is taken as a negative change, recorded with the chapter title.
  account::changePoints(c, claim.userId, -cost, "拆书：" + claim.title, "breakdown", now);
  auto stats = c.prepare("SELECT stats FROM breakdownProjects WHERE id=?1");
  stats.bindAll(claim.projectId);
  if (stats.step()) {
    // Parses without exceptions: unparsable or non-object stats restart as an empty object. Names
    // are counted by occurrence, so ["A","B","A"] adds A 2 and B 1.
    auto j = json::parse(stats.str(0), nullptr, false);
    if (!j.is_object()) j = json::object();
    std::map<std::string, int> named;
    for (const auto& n : names) named[n] += 1;
    addCounts(j, "names", named);
    addCounts(j, "tags", tags);
    addCounts(j, "tones", tones);
    c.run("UPDATE breakdownProjects SET stats=?2, updateTime=?3 WHERE id=?1", claim.projectId, j.dump(), now);
  }
  return Finish::Done;
}

bool fail(Conn& c, std::int64_t chapterId, const std::string& token, const std::string& message,
          const std::string& now) {
  // Uses the same token and status guard as finish; clearing claimToken and claimUntil lets start
  // move the chapter back to processing later.
  c.run(
      "UPDATE breakdownChapters SET status='failed', errorMsg=?3, claimToken='', claimUntil=0, updateTime=?4 "
      "WHERE id=?1 AND claimToken=?2 AND status='processing'",
      chapterId, token, message, now);
  if (c.changes() != 1) return false;
  // Refreshes the chapter's project only when the chapter was actually marked failed.
  c.run("UPDATE breakdownProjects SET updateTime=?2 WHERE id=(SELECT projectId FROM breakdownChapters WHERE id=?1)",
        chapterId, now);
  return true;
}

}  // namespace mz::svc::store::breakdown
