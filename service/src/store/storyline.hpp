// The plot of a book: storylines, their nodes on the canvas and the relations between nodes,
// timeline events in story time, and the bindings of chapter passages to a node or an event.
// Every function takes the author's id; another author's book, node, event or binding is answered
// exactly like a missing one (404). The relation set of a book is replaced whole, in the caller's
// transaction. Deleting a node or an event also deletes its relations and bindings and takes its id
// out of the other rows' id lists, so nothing is left pointing at a deleted row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store::storyline {

// Changed columns of an add or update; names come from the route's fixed lists.
using Columns = std::vector<std::pair<std::string, Param>>;

// A reference a request gives: absent (keep), null (none) or an id.
struct Ref {
  bool given = false;
  std::optional<std::int64_t> id;
};

struct Position {
  std::int64_t id;
  std::int64_t x;
  std::int64_t y;
};

struct Relation {
  std::int64_t from;
  std::int64_t to;
  std::string type;
  std::string description;
  std::int64_t strength;
};

struct Order {
  std::int64_t id;
  std::int64_t timeOrder;
};

struct Binding {
  std::optional<std::int64_t> chapterId;
  std::optional<std::int64_t> anchorStart;
  std::optional<std::int64_t> anchorEnd;
  std::string anchorText;
  std::string anchorLabel;
  std::optional<std::int64_t> nodeId;
  std::optional<std::int64_t> eventId;
};

// Most rows one book may hold.
constexpr std::int64_t kMaxStorylines = 200;
constexpr std::int64_t kMaxNodes = 5000;
constexpr std::int64_t kMaxRelations = 20000;
constexpr std::int64_t kMaxEvents = 5000;
constexpr std::int64_t kMaxBindings = 20000;

// The lists of the overview a caller reads (all of them unless it says otherwise).
struct OverviewParts {
  bool storylines = true;
  bool nodes = true;
  bool nodeRelations = true;
  bool timelineEvents = true;
  bool bindings = true;
};

// Everything the storyline panel shows: `storylines`, `nodes`, `nodeRelations`, `timelineEvents`
// and `bindings` of the book; a list left out of `parts` is not read and not in the reply.
json overview(Conn& c, std::int64_t userId, std::int64_t bookId, const OverviewParts& parts = {});
// The book's events by time order, then id.
json events(Conn& c, std::int64_t userId, std::int64_t bookId);

json addStoryline(Conn& c, std::int64_t userId, std::int64_t bookId, const Columns& cols, const std::string& now);

// A node's storyline must be one of the same book.
json addNode(Conn& c, std::int64_t userId, std::int64_t bookId, std::int64_t storylineId, const Columns& cols,
             const std::string& now);
json updateNode(Conn& c, std::int64_t userId, std::int64_t id, std::optional<std::int64_t> storylineId,
                const Columns& cols, const std::string& now);
void deleteNodes(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
// Every id must be a node of the book (404 and nothing saved otherwise).
void savePositions(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<Position>& positions,
                   const std::string& now);
// Replaces the book's relations with `relations`; each end must be a node of the book. Throws
// (the caller's transaction then keeps the old set) on the first relation that cannot be stored.
json saveRelations(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<Relation>& relations);

// The node and the event, when given, must be of the book; so must the chapter.
std::int64_t addBinding(Conn& c, std::int64_t userId, std::int64_t bookId, const Binding& b, const std::string& now);
void deleteBindings(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

// An event's storyline and chapter, when given, must be of the same book.
json addEvent(Conn& c, std::int64_t userId, std::int64_t bookId, const Ref& storyline, const Ref& chapter,
              const Columns& cols, const std::string& now);
json updateEvent(Conn& c, std::int64_t userId, std::int64_t id, const Ref& storyline, const Ref& chapter,
                 const Columns& cols, const std::string& now);
void deleteEvents(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
void saveOrder(Conn& c, std::int64_t userId, std::int64_t bookId, const std::vector<Order>& orders,
               const std::string& now);

}  // namespace mz::svc::store::storyline
