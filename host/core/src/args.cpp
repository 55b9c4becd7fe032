/*
 * Reads a command's JSON arguments into typed values and turns every mismatch into an InvalidArgs
 * error naming the command, the argument and what was found. ArgReader holds a pointer to an
 * argument object, or to a shared empty object when the arguments are null, and each accessor
 * finds one key, checks its JSON type and range, then converts it. object() hands back a nested
 * reader that reports errors under the outer argument's name. syncHandler wraps a body that uses a
 * reader into a Handler that turns a thrown exception into a failed Outcome.
 */
#include <limits>

#include "mz/commands.hpp"
#include "utf8.hpp"

namespace mz {

namespace {

// Exports are written from memory; anything this large is a mistake, not a book.
constexpr std::size_t kMaxBytes = std::size_t{512} * 1024 * 1024;

// A string over 64 bytes is first cut with utf8::prefix and described from that, so a huge string
// is never dumped whole. The dump replaces invalid UTF-8 rather than throwing, and anything still
// over 40 bytes is cut again and ends in "...".
std::string shortDump(const Json& v) {
  // Cut long texts before dumping: a mistyped field may hold megabytes.
  if (v.is_string() && v.get_ref<const std::string&>().size() > 64) {
    return shortDump(Json(std::string(utf8::prefix(v.get_ref<const std::string&>(), 40))));
  }
  std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (s.size() > 40) s = std::string(utf8::prefix(s, 37)) + "...";
  return s;
}

// Null arguments point here, so args_ stays valid for the reader's whole life without copying
// anything.
const Json& emptyObject() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

}  // namespace

std::string invalidArgsMessage(std::string_view command, std::string_view arg, std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

InvalidArgs::InvalidArgs(std::string_view command, std::string_view arg, std::string_view reason)
    : std::runtime_error(invalidArgsMessage(command, arg, reason)) {}

// Names the JSON type for messages, adding the value itself only for scalars. For example, 5 gives
// integer 5 in backquotes and a string gives its quoted dump. Arrays and objects are named, never
// dumped.
std::string describeJson(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + shortDump(v) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + shortDump(v) + "`";
    case Json::value_t::number_float:
      return "floating point `" + shortDump(v) + "`";
    case Json::value_t::string:
      return "string " + shortDump(v);
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unsupported value";
  }
}

ArgReader::ArgReader(const Json& args, std::string command) : ArgReader(args, std::move(command), {}) {}

// The reader keeps a pointer, not a copy, so args must outlive it and every reader that object()
// derives from it. Any non-object other than null is refused at once. It is named "args" at the
// top level, or by the outer argument's name when nested.
ArgReader::ArgReader(const Json& args, std::string command, std::string outer)
    : args_(args.is_null() ? &emptyObject() : &args), command_(std::move(command)), outer_(std::move(outer)) {
  if (!args_->is_object()) {
    throw InvalidArgs(command_, outer_.empty() ? "args" : outer_,
                      "invalid type: " + describeJson(args) + ", expected an object");
  }
}

// Always throws. When nested under "options", a missing "limit" is reported against argument
// options, with "field" and the name limit put before the reason.
void ArgReader::fail(std::string_view name, std::string_view reason) const {
  if (outer_.empty()) throw InvalidArgs(command_, name, reason);
  // Nested: name the outer argument, and the field inside the reason.
  throw InvalidArgs(command_, outer_, "field `" + std::string(name) + "`: " + std::string(reason));
}

const Json* ArgReader::find(std::string_view name) const {
  auto it = args_->find(name);
  return it == args_->end() ? nullptr : &*it;
}

std::string ArgReader::string(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  if (!v->is_string()) fail(name, "invalid type: " + describeJson(*v) + ", expected a string");
  return v->get<std::string>();
}

std::optional<std::string> ArgReader::optString(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(name, "invalid type: " + describeJson(*v) + ", expected a string");
  return v->get<std::string>();
}

std::int64_t ArgReader::int64(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  // Parsed non-negative numbers are stored unsigned; check those against the signed range.
  if (v->is_number_unsigned()) {
    // For example, 9223372036854775808 parses as unsigned and exceeds the int64 maximum. It is
    // refused here rather than wrapping to a negative number. Floats, even 3.0, fall through to
    // the type error.
    if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(name, "integer `" + shortDump(*v) + "` out of range for a 64-bit integer");
    }
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  fail(name, "invalid type: " + describeJson(*v) + ", expected a 64-bit integer");
}

// Null counts as absent. Anything else goes through int64, so the errors match the required form.
std::optional<std::int64_t> ArgReader::optInt64(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return int64(name);
}

std::uint64_t ArgReader::uint64(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    // A negative value stored signed, such as -1, is a value error rather than a type error.
    if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    fail(name, "invalid value: integer `" + shortDump(*v) + "`, expected a non-negative integer");
  }
  fail(name, "invalid type: " + describeJson(*v) + ", expected a non-negative integer");
}

std::optional<double> ArgReader::optNumber(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) fail(name, "invalid type: " + describeJson(*v) + ", expected a number");
  return v->get<double>();
}

bool ArgReader::boolean(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  if (!v->is_boolean()) fail(name, "invalid type: " + describeJson(*v) + ", expected a boolean");
  return v->get<bool>();
}

std::optional<bool> ArgReader::optBoolean(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return boolean(name);
}

const Json& ArgReader::any(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  return *v;
}

const Json* ArgReader::optAny(std::string_view name) const { return find(name); }

ArgReader ArgReader::object(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  if (!v->is_object()) fail(name, "invalid type: " + describeJson(*v) + ", expected an object");
  return ArgReader(*v, command_, outer_.empty() ? std::string(name) : outer_);
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) fail(name, "missing required key");
  if (!v->is_array()) fail(name, "invalid type: " + describeJson(*v) + ", expected a sequence of bytes");
  // The length is checked before reserve(), so an oversized array never allocates.
  if (v->size() > kMaxBytes) {
    fail(name, "too long: " + std::to_string(v->size()) + " bytes, at most " + std::to_string(kMaxBytes));
  }
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  std::size_t index = 0;
  for (const Json& b : *v) {
    // A byte is an integer from 0 to 255, whether the parser stored it unsigned or signed and
    // non-negative. Floats such as 1.0, strings, and 300 all fail, and the message names the
    // element's index.
    const bool isByte = (b.is_number_unsigned() && b.get<std::uint64_t>() <= 255) ||
                        (b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() >= 0 &&
                         b.get<std::int64_t>() <= 255);
    if (!isByte) {
      fail(name, "element " + std::to_string(index) + ": " + describeJson(b) + " is not a byte (0 to 255)");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    ++index;
  }
  return out;
}

std::optional<std::vector<Json>> ArgReader::optArray(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_array()) fail(name, "invalid type: " + describeJson(*v) + ", expected a sequence");
  return v->get<std::vector<Json>>();
}

// Unlike optArray, this does not copy: the pointer aims into the arguments and lives as long as
// they do.
const Json* ArgReader::optArrayRef(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_array()) fail(name, "invalid type: " + describeJson(*v) + ", expected a sequence");
  return v;
}

// The reader is built inside the try, so non-object arguments become a failed Outcome just like a
// bad field. The reply is called once, after the body returns or throws a std::exception.
Handler syncHandler(std::string command, SyncBody body) {
  return [command = std::move(command), body = std::move(body)](const Json& args, const CallContext& ctx,
                                                                 Reply reply) {
    Outcome outcome;
    try {
      ArgReader reader(args, command);
      outcome = body(reader, ctx);
    } catch (const std::exception& e) {
      outcome = Outcome::failure(e.what());
    }
    reply(std::move(outcome));
  };
}

}  // namespace mz
