// The story bible of a book: character groups and characters, world-setting groups and settings,
// and the outline tree (folders and outline pages). Every function takes the author's id; another
// author's book, group or item is answered exactly like a missing one (404). Deleting a group
// leaves its members without a group, and deleting an outline folder moves its children to the top
// level, so nothing becomes unreachable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store::bible {

// Which of the two grouped lists a call is about.
enum class Kind { Character, Setting };

// A group id as a request gives it: absent (keep), null (no group) or an id.
struct GroupRef {
  bool given = false;
  std::optional<std::int64_t> id;
};

// Changed columns of an update, in request order; names come from the route's fixed list.
using Columns = std::vector<std::pair<std::string, Param>>;

// Most rows one book may hold of each list.
constexpr std::int64_t kMaxItemsPerBook = 5000;
constexpr std::int64_t kMaxGroupsPerBook = 500;

// Groups of a book in order (sortNo, then id).
json groups(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId);
std::int64_t addGroup(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId, const std::string& title,
                      std::int64_t sortNo, const std::string& now);
void updateGroup(Conn& c, Kind k, std::int64_t userId, std::int64_t id, const std::optional<std::string>& title,
                 std::optional<std::int64_t> sortNo, const std::string& now);
// Deletes the groups; their members stay, without a group. 404 (and nothing deleted) when any id
// is not one of the author's groups.
void deleteGroups(Conn& c, Kind k, std::int64_t userId, const std::vector<std::int64_t>& ids);

// Characters of a book in order (sortNo, then id), a page of them, and their number.
json characterPage(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t offset, std::int64_t size);
// The settings tree: the groups with their settings as `children`, then a built-in group
// "未分组" (`isVirtual`, no id) with every setting whose group is missing, shown when it holds
// settings or when the book has no groups.
json settingTree(Conn& c, std::int64_t userId, std::int64_t bookId);

// Adds a character or setting; `cols` holds its fields (defaults for the rest).
std::int64_t addItem(Conn& c, Kind k, std::int64_t userId, std::int64_t bookId, const GroupRef& group,
                     const Columns& cols, const std::string& now);
void updateItem(Conn& c, Kind k, std::int64_t userId, std::int64_t id, const GroupRef& group, const Columns& cols,
                const std::string& now);
void deleteItems(Conn& c, Kind k, std::int64_t userId, const std::vector<std::int64_t>& ids);

// Outlines: nested nodes in order; a node whose parent is gone shows at the top level.
json outlineTree(Conn& c, std::int64_t userId, std::int64_t bookId);
std::int64_t addOutline(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t parentId, int nodeType,
                        const std::string& title, const std::string& content, std::int64_t sortNo,
                        const std::string& now);
// parentId, when given, is 0 or a folder of the same book that is neither the node nor inside it.
void updateOutline(Conn& c, std::int64_t userId, std::int64_t id, std::optional<std::int64_t> parentId,
                   const Columns& cols, const std::string& now);
// Deletes the nodes; the children of a deleted folder move to the top level.
void deleteOutlines(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

}  // namespace mz::svc::store::bible
