// The book builder's drafts: one author's idea developed step by step (genre, market, world,
// roles, outline), saved as the author works, locked to one AI model at its first successful
// generation, and finally built into a book with volumes and chapters that carry their plans.
// Every call takes the author's id; another author's draft is answered like a missing one (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store::workflow {

// Limits of one draft.
constexpr std::size_t kMaxIdeaChars = 20000;
constexpr std::size_t kMaxDataBytes = 1u << 20;  // each JSON part, as text
constexpr std::size_t kMaxVolumes = 100;
constexpr std::size_t kMaxChapters = 5000;  // over all volumes of one build
constexpr std::int64_t kMaxDrafts = 2000;   // drafts one author may keep

// The labels of the six steps.
const char* stepName(std::int64_t step);

// A change to a draft; absent fields are left as they are. The JSON parts are text; an empty
// inner value clears the part.
struct DraftPatch {
  std::optional<std::int64_t> currentStep;
  std::optional<std::string> ideaText;
  std::optional<std::optional<std::string>> ideaMeta, genreData, marketData, worldData, rolesData, outlineData;
  // The chosen model ("" = automatic) and its display name; ignored once the draft is locked.
  std::optional<std::string> model;
  std::string modelName;
};

json create(Conn& c, std::int64_t userId, const std::string& model, const std::string& modelName,
            const std::string& now);
json info(Conn& c, std::int64_t userId, std::int64_t id);
json save(Conn& c, std::int64_t userId, std::int64_t id, const DraftPatch& p, const std::string& now);
// The author's drafts, newest change first. `status` is "all", "progress" or "completed"; a
// keyword keeps the entries whose title, preview or labels contain it (Latin letters without case).
json history(Conn& c, std::int64_t userId, const std::string& keyword, const std::string& status);
void remove(Conn& c, std::int64_t userId, std::int64_t id);

// The model a generation for this draft uses: the locked one, else nullopt (the request's own).
std::optional<std::string> lockedModel(Conn& c, std::int64_t userId, std::int64_t id);
// Locks the draft to the model that just answered; a draft already locked keeps its model.
void lockModel(Conn& c, std::int64_t userId, std::int64_t id, const std::string& code, const std::string& name,
               const std::string& now);

// Builds the draft into a book: the book from the genre and market, one volume per outline volume
// and one chapter per outline chapter, each volume and chapter with its plan. All or nothing.
// Returns {id, bookId}. A draft built before whose book still exists answers with that book.
json build(Conn& c, std::int64_t userId, std::int64_t id, const std::string& now);

}  // namespace mz::svc::store::workflow
