// Books, book groups and the recycle bin of one author. Every function takes the author's id;
// another author's book or group is answered like a missing one (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store {

// The editable fields of a book; absent ones are left as they are (or take their defaults on add).
struct BookFields {
  std::optional<std::string> title, platform, perspective, audience, category, intro, coverUrl;
  std::optional<std::string> tags;  // JSON array text
  bool groupGiven = false;
  std::optional<std::int64_t> groupId;
  std::optional<std::int64_t> status;
};

struct BookFilter {
  std::string keyword;
  std::optional<std::int64_t> groupId;
  bool ungrouped = false;
  std::string sortBy = "updateTime";  // one of bookSortKeys()
  bool ascending = false;
};

// The names bookList may sort by.
bool isBookSortKey(std::string_view key);

// Whether the book is the author's, in the recycle bin or not.
bool ownsBook(Conn& c, std::int64_t userId, std::int64_t bookId);

json bookList(Conn& c, std::int64_t userId, const BookFilter& f);
// A page of the author's books (deleted = 1: the recycle bin), newest change first.
json bookPage(Conn& c, std::int64_t userId, bool deleted, const field::Paging& p);
json bookDetail(Conn& c, std::int64_t userId, std::int64_t id);
json addBook(Conn& c, std::int64_t userId, const BookFields& f);
json updateBook(Conn& c, std::int64_t userId, std::int64_t id, const BookFields& f);
// Moves books to the recycle bin and back; all or nothing (404 when one is not in the given state).
void setBooksDeleted(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids, bool deleted);
// Removes books from the recycle bin for good, with their volumes, chapters and history.
void hardDeleteBooks(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

json groupList(Conn& c, std::int64_t userId);
json addGroup(Conn& c, std::int64_t userId, const std::string& title);
void renameGroup(Conn& c, std::int64_t userId, std::int64_t id, const std::string& title);
// Deletes groups; their books (also those in the recycle bin) become ungrouped.
void deleteGroups(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

}  // namespace mz::svc::store
