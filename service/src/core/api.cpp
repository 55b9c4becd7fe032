/*
 * Implements the helpers that sit between a raw HTTP request and the "/api" handlers: a cheap
 * shape check that runs before any JSON parse, extraction of one member's raw text from an object,
 * lazy parsing of the JSON body and of multipart forms, field readers that turn bad input into 400
 * errors, and the routing table. Ctx caches its parsed body and form, so each is built on first
 * use and then reused for the rest of the request. All numeric field readers go through toId, so
 * body values and query values accept the same spellings.
 */
#include "core/api.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/json_member.hpp"

namespace mz::svc {

namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which
// it does not accept.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A value that is all whitespace yields an empty string; for example, " a b\n" becomes "a b".
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Reads a parameter such as boundary="abc" or name=abc out of a header value.
std::string headerParam(std::string_view value, std::string_view key) {
  // Lowering keeps the length unchanged, so a position found in lv is also valid in value; the
  // value is then read from value, which keeps its original case.
  std::string lv = lower(value);
  std::string k = lower(key) + "=";
  std::size_t pos = 0;
  while ((pos = lv.find(k, pos)) != std::string::npos) {
    // The key must begin the text or follow ';' or whitespace. This stops a search for "name="
    // from matching inside "filename=", where the preceding byte is 'e'.
    bool atStart = pos == 0 || lv[pos - 1] == ';' || lv[pos - 1] == ' ' || lv[pos - 1] == '\t';
    if (!atStart) {
      pos += k.size();
      continue;
    }
    std::size_t v = pos + k.size();
    // In a quoted value, a backslash makes the next character literal. An unterminated quote reads
    // to the end of the header value.
    if (v < value.size() && value[v] == '"') {
      std::string out;
      for (std::size_t i = v + 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    // An unquoted value runs to the next ';' (or to the end) and is trimmed.
    auto end = value.find(';', v);
    return trim(value.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
  }
  return {};
}

std::optional<std::int64_t> toId(const json& v) {
  // Unsigned first: is_number_integer() holds for unsigned values too, and reading one above
  // INT64_MAX as signed would wrap it into a negative id.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // A NaN fails both comparisons below, so the negated test rejects it as well.
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole numbers only, and only inside the range (converting anything else is undefined).
    if (!(d >= -9.2e18 && d <= 9.2e18) || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    auto s = trim(v.get<std::string>());
    std::int64_t n = 0;
    // The text must be fully consumed: "12a" is rejected. A leading '+' is refused, and a value
    // beyond int64 sets an error code rather than wrapping.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

}  // namespace

// Each opening bracket and each comma counts as one value. For example, [1,[2,3]] counts 2
// brackets plus 2 commas, giving 4. A closing bracket with depth already at zero is ignored, so
// depth never goes negative.
JsonShape jsonShape(std::string_view text, std::size_t maxDepth, std::size_t maxValues) {
  std::size_t depth = 0, values = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return JsonShape::TooDeep;
      if (++values > maxValues) return JsonShape::TooMany;
    } else if (c == ',') {
      if (++values > maxValues) return JsonShape::TooMany;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return JsonShape::Fine;
}

json parseJson(std::string_view text) {
  // Text over the limits never reaches the parser. Passing false to parse makes invalid text yield
  // a discarded value rather than throwing.
  if (jsonShape(text) != JsonShape::Fine) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// Only top-level members are compared: skipValue steps over every nested object or array whole.
// The scan relies on the text being valid JSON, so malformed input just ends the search with
// whatever has been found so far.
std::optional<std::string_view> rawMember(std::string_view t, std::string_view name) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  auto space = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  };
  // The index stops one past the closing quote. When the string is unterminated, it stops at n.
  auto skipString = [&] {  // at the opening quote; stops after the closing one
    for (++i; i < n; ++i) {
      if (t[i] == '\\') ++i;
      else if (t[i] == '"') {
        ++i;
        return;
      }
    }
  };
  // Strings and containers are skipped as units, and brackets inside strings do not count toward
  // depth. Any other scalar runs to the next ',', '}' or whitespace.
  auto skipValue = [&] {
    if (i < n && t[i] == '"') return skipString();
    if (i < n && (t[i] == '{' || t[i] == '[')) {
      std::size_t depth = 0;
      while (i < n) {
        const char c = t[i];
        if (c == '"') {
          skipString();
          continue;
        }
        ++i;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    while (i < n && t[i] != ',' && t[i] != '}' && t[i] != ' ' && t[i] != '\t' && t[i] != '\r' && t[i] != '\n') ++i;
  };
  std::optional<std::string_view> found;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte-order mark, which the parser skips too
  space();
  if (i >= n || t[i] != '{') return found;
  ++i;
  for (;;) {
    space();
    if (i >= n || t[i] != '"') return found;
    const auto k0 = i;
    skipString();
    const auto key = t.substr(k0, i - k0);
    bool match;
    // Without escapes, the text between the quotes is compared directly. The size check guards a
    // key that has only its opening quote.
    if (key.find('\\') == std::string_view::npos) {
      match = key.size() >= 2 && key.substr(1, key.size() - 2) == name;
    } else {  // an escaped name: compared as the parser reads it
      auto k = json::parse(key, nullptr, false);
      match = k.is_string() && k.get_ref<const std::string&>() == name;
    }
    space();
    if (i >= n || t[i] != ':') return found;
    ++i;
    space();
    const auto v0 = i;
    skipValue();
    // Each later match overwrites found, which is what makes the last duplicate win.
    if (match) found = t.substr(v0, i - v0);
    space();
    // The loop ends on the closing brace or on anything else that is not a comma.
    if (i >= n || t[i] != ',') return found;
    ++i;
  }
}

namespace {

json parseBody(std::string_view rawBody, const json::parser_callback_t& skip) {
  // A body made only of whitespace counts as an empty object, not as a parse error.
  if (rawBody.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
  auto shape = jsonShape(rawBody);
  // The shape is checked before parsing so that deep or oversized bodies fail with their own
  // message and never allocate a parsed value.
  if (shape == JsonShape::TooDeep) badRequest("请求体嵌套层级过深");
  if (shape == JsonShape::TooMany) badRequest("请求体内容过多");
  json j = json::parse(rawBody, skip, false);
  if (j.is_discarded()) badRequest("请求体不是有效的 JSON");
  if (!j.is_object()) badRequest("请求体必须是 JSON 对象");
  return j;
}

}  // namespace

const json& Ctx::body() {
  // body_ is shared with bodyWithout: whichever runs first fixes the cached value for the whole
  // request.
  if (!body_) body_ = parseBody(rawBody, nullptr);
  return *body_;
}

const json& Ctx::bodyWithout(std::string_view member) {
  if (!body_) body_ = splitBody(rawBody, {member}).rest;
  return *body_;
}

// Parts are delimited by "--boundary". Each delimiter is followed either by CRLF, then headers up
// to a blank line, or by "--", which closes the form. A part's data runs up to the CRLF before the
// next delimiter.
const std::vector<FormPart>& Ctx::form() {
  if (form_) return *form_;
  std::string ct = header("content-type");
  if (lower(ct).find("multipart/form-data") == std::string::npos) badRequest("请使用表单上传文件");
  std::string boundary = headerParam(ct, "boundary");
  if (boundary.empty() || boundary.size() > 200) badRequest("上传表单格式不正确");
  std::string delim = "--" + boundary;
  std::vector<FormPart> parts;
  std::string_view b(rawBody);
  std::size_t pos = b.find(delim);
  if (pos == std::string_view::npos) badRequest("上传表单格式不正确");
  while (true) {
    pos += delim.size();
    // For example, with boundary "x", the text "--x--" ends the loop here.
    if (b.substr(pos, 2) == "--") break;  // closing delimiter
    if (b.substr(pos, 2) != "\r\n") badRequest("上传表单格式不正确");
    pos += 2;
    auto headEnd = b.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) badRequest("上传表单格式不正确");
    FormPart part;
    std::string_view head = b.substr(pos, headEnd - pos);
    std::size_t hp = 0;
    // The final header line has no CRLF of its own. It is read with eol at npos and then the loop
    // breaks; an empty head yields one empty line.
    while (hp <= head.size()) {
      auto eol = head.find("\r\n", hp);
      std::string_view line = head.substr(hp, eol == std::string_view::npos ? std::string_view::npos : eol - hp);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
          part.name = headerParam(value, "name");
          part.fileName = headerParam(value, "filename");
        } else if (name == "content-type") {
          part.contentType = value;
        }
      }
      if (eol == std::string_view::npos) break;
      hp = eol + 2;
    }
    std::size_t dataStart = headEnd + 4;
    // Searching for CRLF plus the delimiter keeps the CRLF out of the value. Setting pos to next+2
    // lets the loop's pos += delim.size() land just past the next delimiter.
    auto next = b.find("\r\n" + delim, dataStart);
    if (next == std::string_view::npos) badRequest("上传表单格式不正确");
    part.value = std::string(b.substr(dataStart, next - dataStart));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  form_ = std::move(parts);
  return *form_;
}

// Returns the first part with that name. The pointer refers into the cached form_ and stays valid
// as long as this Ctx.
const FormPart* Ctx::formPart(std::string_view name) {
  for (auto& p : form())
    if (p.name == name) return &p;
  return nullptr;
}

std::string Ctx::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> Ctx::queryValue(std::string_view name) const {
  auto it = query.find(std::string(name));
  if (it == query.end()) return std::nullopt;
  return it->second;
}

namespace field {

std::optional<std::int64_t> optId(const json& obj, std::string_view name) {
  auto it = obj.find(std::string(name));
  // Absent, null and blank-string members all read as missing. Any other value that toId rejects
  // is a 400.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_string() && trim(it->get<std::string>()).empty()) return std::nullopt;
  auto v = toId(*it);
  if (!v) badRequest("参数 " + std::string(name) + " 格式不正确");
  return v;
}

std::int64_t id(const json& obj, std::string_view name) {
  auto v = optId(obj, name);
  if (!v) badRequest("缺少参数 " + std::string(name));
  return *v;
}

std::optional<std::string> optStr(const json& obj, std::string_view name, std::size_t maxLen) {
  auto it = obj.find(std::string(name));
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) badRequest("参数 " + std::string(name) + " 必须是文本");
  auto s = it->get<std::string>();
  if (s.size() > maxLen) badRequest("参数 " + std::string(name) + " 过长");
  return s;
}

const std::string* optStrRef(const json& obj, std::string_view name, std::size_t maxLen) {
  auto it = obj.find(std::string(name));
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_string()) badRequest("参数 " + std::string(name) + " 必须是文本");
  // The returned pointer refers into obj and is valid only while obj is alive and unchanged.
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > maxLen) badRequest("参数 " + std::string(name) + " 过长");
  return &s;
}

std::string str(const json& obj, std::string_view name, std::size_t maxLen) {
  auto v = optStr(obj, name, maxLen);
  if (!v) badRequest("缺少参数 " + std::string(name));
  return *v;
}

std::optional<bool> optBool(const json& obj, std::string_view name) {
  auto it = obj.find(std::string(name));
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  // A nonzero integer is true. Floats are not accepted, and strings are accepted only in the four
  // spellings below or empty.
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  if (it->is_string()) {
    auto s = it->get<std::string>();
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0" || s.empty()) return false;
  }
  badRequest("参数 " + std::string(name) + " 必须是布尔值");
}

std::vector<std::int64_t> ids(const json& obj, std::string_view name) {
  auto it = obj.find(std::string(name));
  if (it == obj.end() || it->is_null()) badRequest("缺少参数 " + std::string(name));
  if (!it->is_array()) badRequest("参数 " + std::string(name) + " 必须是列表");
  std::vector<std::int64_t> out;
  // An empty array gives an empty list; a single bad element fails the whole list.
  for (auto& e : *it) {
    auto v = toId(e);
    if (!v) badRequest("参数 " + std::string(name) + " 格式不正确");
    out.push_back(*v);
  }
  return out;
}

std::optional<std::int64_t> optQueryId(const Ctx& c, std::string_view name) {
  auto v = c.queryValue(name);
  if (!v || trim(*v).empty()) return std::nullopt;
  // Wrapping the query text in a JSON string gives it the same trimming and decimal rules as
  // string ids in a body.
  auto n = toId(json(*v));
  if (!n) badRequest("参数 " + std::string(name) + " 格式不正确");
  return n;
}

std::int64_t queryId(const Ctx& c, std::string_view name) {
  auto v = optQueryId(c, name);
  if (!v) badRequest("缺少参数 " + std::string(name));
  return *v;
}

Paging paging(std::optional<std::int64_t> page, std::optional<std::int64_t> size, std::int64_t defaultSize,
              std::int64_t maxSize) {
  Paging p;
  p.page = page.value_or(1);
  p.size = size.value_or(defaultSize);
  // Bounds are checked before clamping, so an oversized size is cut rather than refused. For
  // example, page 3 with size 500 and maxSize 100 gives size 100 and offset 200.
  if (p.page < 1 || p.size < 1) badRequest("分页参数不正确");
  if (p.page > kMaxPage) badRequest("页码过大");
  p.size = std::min(p.size, maxSize);
  return p;
}

Paging paging(const json& obj, std::int64_t defaultSize, std::int64_t maxSize) {
  return paging(optId(obj, "page"), optId(obj, "size"), defaultSize, maxSize);
}

Paging queryPaging(const Ctx& c, std::int64_t defaultSize, std::int64_t maxSize) {
  return paging(optQueryId(c, "page"), optQueryId(c, "size"), defaultSize, maxSize);
}

}  // namespace field

void Router::add(std::string method, std::string path, Auth auth, Handler h, Lane lane, Handler precheck) {
  // Adding the same path and method again replaces the earlier entry.
  routes_[std::move(path)][std::move(method)] = Entry{auth, std::move(h), lane, std::move(precheck)};
}

Router::Found Router::find(const std::string& method, const std::string& path) const {
  Found f;
  auto it = routes_.find(path);
  if (it == routes_.end()) return f;
  // A result with pathKnown set but no handler means the path exists only under other methods.
  f.pathKnown = true;
  auto m = it->second.find(method);
  if (m == it->second.end()) return f;
  f.handler = &m->second.handler;
  f.auth = m->second.auth;
  f.lane = m->second.lane;
  if (m->second.precheck) f.precheck = &m->second.precheck;
  return f;
}

}  // namespace mz::svc
