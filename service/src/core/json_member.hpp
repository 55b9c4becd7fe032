// Reads a request's JSON object body without building a document of the members that carry long
// texts (a whole chapter, its editor document): building the document would copy and re-encode
// them only to read them once. The body is held to the same rules as Ctx::body() holds it (strict
// JSON, valid UTF-8, the same depth and size limits) and refused with the same texts.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mz::svc {

// A top-level member: its name as it reads (escapes undone) and its value's text as it stands in
// the body (a text with its quotes and escapes).
struct RawMember {
  std::string name;
  std::string_view value;
};

// Every top-level member of the body in order, repeated names included (the last one counts, as
// the parser keeps it); none for an empty body. Throws 400 for a body that is not a JSON object.
std::vector<RawMember> rawMembers(std::string_view body);

// The body as Ctx::body() reads it, except the members named in `leaveOut`: those are checked but
// nothing is built of them, and `leftOut` gives each as it stands in the body. One pass over the
// body; the members kept are parsed again, each alone.
struct SplitBody {
  nlohmann::json rest;
  std::vector<RawMember> leftOut;  // the last of each repeated name only
  // The text of a member left out (a text with its quotes and escapes); nullopt when absent.
  std::optional<std::string_view> find(std::string_view name) const;
};
SplitBody splitBody(std::string_view body, std::initializer_list<std::string_view> leaveOut);

// What a text literal reads as: `literal` is what stands between its quotes, checked already (by
// rawMembers or rawTextMember).
std::string textOfLiteral(std::string_view literal);

// The member's literal as it stands between its quotes (escapes not undone), or nullopt when the
// member is absent or null; of a repeated member, the last. Throws 400 for a body that is not a
// JSON object and "参数 <name> 必须是文本" for a member that is not a text.
std::optional<std::string_view> rawTextMember(std::string_view body, std::string_view name);

}  // namespace mz::svc
