// The author's inspirations: short notes with at most one tag, kept per account (not per book).
// Every call takes the author's id; another author's note is answered exactly like a missing one
// (404). Insights are the author's most-used tags and a daily suggestion from the bundled bank
// (store/inspirationBank), the same all day until the author asks for the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store::inspiration {

// Longest content and tag one note may hold, in characters.
constexpr std::size_t kMaxContentChars = 500;
constexpr std::size_t kMaxTagChars = 30;
// Most notes one author may keep.
constexpr std::int64_t kMaxNotes = 10000;
// Most hot tags the insights list.
constexpr std::size_t kHotTags = 10;

// The author's notes, pinned first, then the most recently changed. A keyword keeps the notes
// whose content or tag contains it (Latin letters compared without case).
json list(Conn& c, std::int64_t userId, const std::string& keyword);
// Adds a note and returns it. Content and tag are checked by the caller (see checkedNote).
json add(Conn& c, std::int64_t userId, const std::string& content, const std::string& tag, bool pinned,
         const std::string& now);
// Replaces content and tag (and the pin when given) and returns the note.
json update(Conn& c, std::int64_t userId, std::int64_t id, const std::string& content, const std::string& tag,
            std::optional<bool> pinned, const std::string& now);
// Deletes the notes; 404 and nothing deleted when any id is not one of the author's.
void remove(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

// `hotTags` and `dailySuggestion` for `today` ("YYYY-MM-DD").
json insights(Conn& c, std::int64_t userId, const std::string& today);
// Moves the author's suggestion of `today` to the next one of the bank and returns the insights.
json refreshDaily(Conn& c, std::int64_t userId, const std::string& today);

// The suggestion of a day: the bank's entry picked by the day's number, `step` entries further.
const std::string& suggestionFor(const std::string& day, std::int64_t step);

}  // namespace mz::svc::store::inspiration
