// The request context, errors and routing table of the "/api" surface. Every reply is an
// envelope {code, msg, data}; handlers return `data` or throw ApiError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace mz::svc {

using json = nlohmann::json;

struct ApiError {
  int http = 400;
  int code = 400;
  std::string msg;
  json data = nullptr;
};

// How deeply a request's JSON may nest. The editor's documents take four levels per nested list
// (list, its items, an item, its blocks) and about ten more for the paragraph and its marks, so
// this leaves room for some sixty nested lists; anything that walks a value recursively
// (serialising, copying) stays shallow.
constexpr std::size_t kMaxJsonDepth = 256;
// How many values (elements and members) a request's JSON may hold: a parsed value takes many
// times the room of its text, so a body full of tiny values is refused before it is parsed. The
// document of a long chapter holds a few values per paragraph.
constexpr std::size_t kMaxJsonValues = 1000000;

enum class JsonShape { Fine, TooDeep, TooMany };
// Checks nesting and the number of values of JSON text without parsing it. Strings are skipped;
// the text need not be valid JSON (the parser judges that).
JsonShape jsonShape(std::string_view text, std::size_t maxDepth = kMaxJsonDepth,
                    std::size_t maxValues = kMaxJsonValues);
// Parses JSON text; a discarded value when it is not JSON or its shape is over the limits.
json parseJson(std::string_view text);
// The text of a member of a JSON object as it stands in `objectText` (the last one when the name
// repeats, as the parser keeps it); nullopt when the object has none. `objectText` must be JSON
// the parser has accepted.
std::optional<std::string_view> rawMember(std::string_view objectText, std::string_view name);

[[noreturn]] inline void fail(int http, std::string msg, json data = nullptr) {
  throw ApiError{http, http, std::move(msg), std::move(data)};
}
[[noreturn]] inline void badRequest(std::string msg) { fail(400, std::move(msg)); }
[[noreturn]] inline void notFound(std::string msg) { fail(404, std::move(msg)); }

// A raw (non-envelope) reply, for file downloads.
struct RawReply {
  std::string contentType;
  std::string body;
  std::string fileName;  // for Content-Disposition; empty = none
};

// One part of a multipart body.
struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string value;
};

// A reply that is sent later, from any thread, without holding a request worker: a streamed
// reply (Server-Sent Events over chunked HTTP) or an envelope that waits for a slow source.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // An envelope instead of the stream; only before `open`. Ends the reply.
  virtual void envelope(int http, int code, const std::string& msg, const json& data) = 0;
  // Sends the head of the event stream.
  virtual void open() = 0;
  // Sends bytes of the stream; `then(true)` once written, `then(false)` when the client is gone.
  virtual void write(std::string bytes, std::function<void(bool)> then) = 0;
  // Ends the stream (after `open`).
  virtual void finish() = 0;
};
using Deferred = std::function<void(std::shared_ptr<ReplySink>)>;

struct Ctx {
  std::string method;  // "GET", "POST", ...
  std::string path;    // below "/api", e.g. "/writing/book/bookList"
  std::multimap<std::string, std::string> query;
  std::unordered_map<std::string, std::string> headers;  // lower-case names
  std::string_view rawBody;  // the request's body, owned by the request (alive while it is handled)
  std::int64_t userId = 0;
  std::string remote;  // the client's address (no port)
  std::optional<RawReply> raw;
  // Set by a handler whose reply comes later; called once the handler has returned.
  Deferred deferred;

  // The JSON body (an object). An empty body reads as {}. Throws 400 for anything else.
  const json& body();
  // The same, without one top-level member: the parser checks it but builds nothing of it (a
  // large document the handler keeps as text, taken with rawMember(rawBody, member)). Use one of
  // body and bodyWithout per request.
  const json& bodyWithout(std::string_view member);
  // Multipart form parts. Throws 400 when the body is not multipart form data.
  const std::vector<FormPart>& form();
  const FormPart* formPart(std::string_view name);

  std::string header(std::string_view lowerName) const;
  std::optional<std::string> queryValue(std::string_view name) const;

 private:
  std::optional<json> body_;
  std::optional<std::vector<FormPart>> form_;
};

// Field readers with clear 400 errors. A "source" is the JSON body or the query string.
namespace field {
// Whole number (JSON number or decimal text). Throws when missing or malformed.
std::int64_t id(const json& obj, std::string_view name);
std::optional<std::int64_t> optId(const json& obj, std::string_view name);
// A text; numbers are not accepted as text.
std::string str(const json& obj, std::string_view name, std::size_t maxLen = 1u << 20);
std::optional<std::string> optStr(const json& obj, std::string_view name, std::size_t maxLen = 1u << 20);
// The same without a copy (for chapter texts): null when absent or null.
const std::string* optStrRef(const json& obj, std::string_view name, std::size_t maxLen);
std::optional<bool> optBool(const json& obj, std::string_view name);
// A list of ids (numbers or decimal texts).
std::vector<std::int64_t> ids(const json& obj, std::string_view name);
// Query parameter as id.
std::int64_t queryId(const Ctx& c, std::string_view name);
std::optional<std::int64_t> optQueryId(const Ctx& c, std::string_view name);
// A page of a list: page from 1 to kMaxPage, size from 1 (larger sizes are cut to maxSize).
// Throws 400 for pages or sizes outside that.
constexpr std::int64_t kMaxPage = 1000000;
struct Paging {
  std::int64_t page = 1;
  std::int64_t size = 10;
  std::int64_t offset() const { return (page - 1) * size; }
};
Paging paging(std::optional<std::int64_t> page, std::optional<std::int64_t> size, std::int64_t defaultSize,
              std::int64_t maxSize);
Paging paging(const json& obj, std::int64_t defaultSize, std::int64_t maxSize);
Paging queryPaging(const Ctx& c, std::int64_t defaultSize, std::int64_t maxSize);
}  // namespace field

using Handler = std::function<json(Ctx&)>;

enum class Auth { None, Required, Optional };

// Where a handler runs: on the socket thread at once (trivial answers), with the other requests,
// in the small lanes of password checks and of imports / exports, or in the lane of chapter saves
// (wide: its handlers spend most of their time waiting for the shared commit of their writes).
enum class Lane { General, Now, Password, Transfer, Save };

class Router {
 public:
  // `precheck` (password routes): quick checks run before the call waits for its lane; it
  // throws ApiError to refuse the call.
  void add(std::string method, std::string path, Auth auth, Handler h, Lane lane = Lane::General,
           Handler precheck = {});
  void get(std::string path, Auth a, Handler h, Lane lane = Lane::General) {
    add("GET", std::move(path), a, std::move(h), lane);
  }
  void post(std::string path, Auth a, Handler h, Lane lane = Lane::General, Handler precheck = {}) {
    add("POST", std::move(path), a, std::move(h), lane, std::move(precheck));
  }

  struct Found {
    const Handler* handler = nullptr;
    const Handler* precheck = nullptr;
    Auth auth = Auth::None;
    Lane lane = Lane::General;
    bool pathKnown = false;  // the path exists with another method
  };
  Found find(const std::string& method, const std::string& path) const;

 private:
  struct Entry {
    Auth auth;
    Handler handler;
    Lane lane;
    Handler precheck;
  };
  std::unordered_map<std::string, std::map<std::string, Entry>> routes_;  // path -> method -> entry
};

}  // namespace mz::svc
