// Reads one text member of a request's JSON object body without building a document of it. For
// bodies that are mostly one long text (a whole chapter sent for a check): building the document
// would copy and re-encode the text only to read it once. The body is held to the same rules as
// Ctx::body() holds it (strict JSON, valid UTF-8, the same depth and size limits) and refused with
// the same texts.
#pragma once

#include <optional>
#include <string_view>

namespace mz::svc {

// The member's literal as it stands between its quotes (escapes not undone), or nullopt when the
// member is absent or null; of a repeated member, the last. Throws 400 for a body that is not a
// JSON object and "参数 <name> 必须是文本" for a member that is not a text.
std::optional<std::string_view> rawTextMember(std::string_view body, std::string_view name);

}  // namespace mz::svc
