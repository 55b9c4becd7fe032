// The book breakdown's rows: projects (an uploaded book of one author) and their chapters with
// their text, status and analysis. Every author-facing function takes the author's id and touches
// only that author's rows; the background worker's functions (claim, finish, fail) work on any
// author's chapter it has claimed.
//
// A chapter's work is claimed with a lease: the worker writes its own token and a time until
// which the chapter is its; another worker (of this or another instance) only takes a chapter
// whose lease has run out, so a chapter left "processing" by a killed instance is picked up again
// and no two workers analyse the same chapter at once. The points of an analysis are charged in
// the transaction that stores it, and only by the lease holder, so each analysis is paid once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace mz::svc::store::breakdown {

struct StatusCounts {
  std::int64_t wait = 0, processing = 0, done = 0, failed = 0;
  std::int64_t total() const { return wait + processing + done + failed; }
};

struct Project {
  std::int64_t id = 0;
  std::string title;
  std::string author;
  bool sample = false;
  std::string stats;  // JSON: {"names": {name: count}, "tags": {tag: count}, "tones": {tone: count}}
  std::int64_t wordCount = 0;
  std::string createTime;
  std::string updateTime;
  StatusCounts counts;
};

struct NewChapter {
  std::string title;
  std::string content;
  std::int64_t wordCount = 0;
  // A chapter that arrives analysed (the demo books' first chapters): stored "done", unpaid.
  std::string analysis;
};

std::int64_t createProject(Conn& c, std::int64_t userId, const std::string& title, const std::string& author,
                           bool sample, std::int64_t wordCount, const std::vector<NewChapter>& chapters,
                           const std::string& stats, const std::string& now);
// Newest first.
std::vector<Project> projects(Conn& c, std::int64_t userId);
std::optional<Project> project(Conn& c, std::int64_t userId, std::int64_t id);
bool deleteProject(Conn& c, std::int64_t userId, std::int64_t id);

struct ChapterRow {
  std::int64_t id = 0;
  std::int64_t projectId = 0;
  std::int64_t seq = 0;
  std::string title;
  std::string status;
  std::int64_t wordCount = 0;
};
std::vector<ChapterRow> chapters(Conn& c, std::int64_t userId, std::int64_t projectId);

struct Chapter {
  ChapterRow row;
  std::string content;
  std::string analysis;  // JSON text, empty until analysed
  std::string errorMsg;
};
std::optional<Chapter> chapter(Conn& c, std::int64_t userId, std::int64_t id);
// Every chapter of a project with text and analysis, in order (the report).
std::vector<Chapter> fullChapters(Conn& c, std::int64_t userId, std::int64_t projectId);
bool deleteChapter(Conn& c, std::int64_t userId, std::int64_t id);

// Chapters that may be analysed ("wait" or "failed"): the next `count` in order, or those of
// `ids` (ids outside the project are left out).
std::vector<ChapterRow> analysable(Conn& c, std::int64_t userId, std::int64_t projectId, std::int64_t count);
std::vector<ChapterRow> analysableOf(Conn& c, std::int64_t userId, std::int64_t projectId,
                                     const std::vector<std::int64_t>& ids);
// Whether every id is a chapter of the author's project.
bool allInProject(Conn& c, std::int64_t userId, std::int64_t projectId, const std::vector<std::int64_t>& ids);
// Moves the chapters that may still be analysed to "processing", unclaimed. Returns those moved.
std::vector<std::int64_t> start(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids,
                                const std::string& now);

struct Claim {
  std::int64_t chapterId = 0;
  std::int64_t userId = 0;
  std::int64_t projectId = 0;
  std::string title;
  std::string content;
  std::int64_t wordCount = 0;
};
// Takes the oldest "processing" chapter whose lease has run out (or was never given) for
// `token` until `until` (seconds). nullopt when there is none or another worker took it first.
std::optional<Claim> claimNext(Conn& c, const std::string& token, std::int64_t now, std::int64_t until);
// Extends the lease while the worker still holds it.
bool renew(Conn& c, std::int64_t chapterId, const std::string& token, std::int64_t until);

enum class Finish { Done, NotHeld, NotEnoughPoints };
// Stores the analysis, marks the chapter done, charges `cost` points through the ledger and adds
// the chapter's names, tags and tones to the project's figures, all in the caller's transaction;
// only while `token` holds the chapter. Without the points the chapter fails and nothing is paid.
Finish finish(Conn& c, const Claim& claim, const std::string& token, const std::string& analysis,
              std::int64_t cost, const std::vector<std::string>& names, const std::map<std::string, int>& tags,
              const std::map<std::string, int>& tones, const std::string& now);
// Marks the chapter failed with a reason (while `token` holds it).
bool fail(Conn& c, std::int64_t chapterId, const std::string& token, const std::string& message,
          const std::string& now);

}  // namespace mz::svc::store::breakdown
