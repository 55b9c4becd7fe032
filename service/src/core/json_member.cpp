#include "core/json_member.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/api.hpp"

namespace mz::svc {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Every top-level member of the object, its key as it reads and its value's text as it stands.
  std::vector<RawMember> members() {
    std::vector<RawMember> out;
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // a byte-order mark, as the document parser skips it
    skipSpace();
    if (i_ == s_.size()) return out;  // an empty body reads as {}
    if (s_[i_] != '{') {
      value(0);
      skipSpace();
      if (i_ != s_.size()) invalid();
      badRequest("请求体必须是 JSON 对象");
    }
    open(1);
    skipSpace();
    if (peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        skipSpace();
        if (peek() != '"') invalid();
        auto key = string();
        skipSpace();
        if (peek() != ':') invalid();
        ++i_;
        skipSpace();
        const auto v0 = i_;
        value(1);
        out.push_back({key.find('\\') == std::string_view::npos ? std::string(key) : unescaped(key),
                       s_.substr(v0, i_ - v0)});
        skipSpace();
        if (peek() == ',') {
          count();
          ++i_;
          continue;
        }
        if (peek() != '}') invalid();
        ++i_;
        break;
      }
    }
    skipSpace();
    if (i_ != s_.size()) invalid();
    return out;
  }

  // A text literal's contents with its escapes undone (the literal was checked already): the runs
  // between escapes are copied whole.
  static std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size();) {
      const auto slash = raw.find('\\', k);
      if (slash == std::string_view::npos) {
        out.append(raw.substr(k));
        break;
      }
      out.append(raw.substr(k, slash - k));
      char e = raw[slash + 1];
      k = slash + 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          char32_t cp = static_cast<char32_t>(hex4(raw, k));
          k += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(hex4(raw, k + 2)) - 0xDC00);
            k += 6;
          }
          appendUtf8(out, cp);
          break;
        }
        default: out += e;
      }
    }
    return out;
  }

 private:
  [[noreturn]] static void invalid() { badRequest("请求体不是有效的 JSON"); }

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  void count() {
    if (++values_ > kMaxJsonValues) badRequest("请求体内容过多");
  }

  void open(std::size_t depth) {
    if (depth > kMaxJsonDepth) badRequest("请求体嵌套层级过深");
    count();
    ++i_;
  }

  static int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = s[at + k];
      int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  static void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // At an opening quote: checks the literal (escapes, surrogate pairs, UTF-8) and returns what lies
  // between the quotes.
  std::string_view string() {
    std::size_t start = ++i_;
    const std::size_t n = s_.size();
    while (i_ < n) {
      auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') return s_.substr(start, i_++ - start);
      if (b == '\\') {
        escape();
        continue;
      }
      if (b < 0x20) invalid();
      if (b < 0x80) {
        ++i_;
        continue;
      }
      // Most of a Chinese text: a three-byte lead other than E0 and ED (whose second bytes are
      // narrower) followed by two continuation bytes is always well-formed.
      if (b >= 0xE1 && b <= 0xEF && b != 0xED && n - i_ >= 3 && (static_cast<unsigned char>(s_[i_ + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(s_[i_ + 2]) & 0xC0) == 0x80) {
        i_ += 3;
        continue;
      }
      utf8(b);
    }
    invalid();
  }

  void escape() {
    char e = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    i_ += 2;
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return;
      case 'u': break;
      default: invalid();
    }
    int cp = hex4(s_, i_);
    if (cp < 0) invalid();
    i_ += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) invalid();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (s_.substr(i_, 2) != "\\u") invalid();
      int lo = hex4(s_, i_ + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) invalid();
      i_ += 6;
    }
  }

  // One multi-byte UTF-8 sequence starting with `b` (overlong forms, surrogates and code points
  // above U+10FFFF are refused).
  void utf8(unsigned char b) {
    auto at = [&](std::size_t k) { return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : 0u; };
    auto cont = [](unsigned c) { return c >= 0x80 && c <= 0xBF; };
    unsigned c1 = at(1);
    std::size_t len = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = cont(c1) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      bool first = b == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : b == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : cont(c1);
      len = first && cont(at(2)) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      bool first = b == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : b == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : cont(c1);
      len = first && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    if (len == 0) invalid();
    i_ += len;
  }

  void number() {
    auto digits = [&] {
      std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == from) invalid();
    };
    if (peek() == '-') ++i_;
    if (peek() == '0') ++i_;
    else digits();
    if (peek() == '.') {
      ++i_;
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      digits();
    }
  }

  void word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) invalid();
    i_ += w.size();
  }

  // Any value at the current place, nested `depth` levels deep.
  void value(std::size_t depth) {
    switch (peek()) {
      case '"': string(); return;
      case 't': word("true"); return;
      case 'f': word("false"); return;
      case 'n': word("null"); return;
      case '{': case '[': break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        invalid();
    }
    char close = peek() == '{' ? '}' : ']';
    bool object = close == '}';
    open(depth + 1);
    skipSpace();
    if (peek() == close) {
      ++i_;
      return;
    }
    for (;;) {
      skipSpace();
      if (object) {
        if (peek() != '"') invalid();
        string();
        skipSpace();
        if (peek() != ':') invalid();
        ++i_;
        skipSpace();
      }
      value(depth + 1);
      skipSpace();
      if (peek() == ',') {
        count();
        ++i_;
        continue;
      }
      if (peek() != close) invalid();
      ++i_;
      return;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

std::vector<RawMember> rawMembers(std::string_view body) { return Scanner(body).members(); }

SplitBody splitBody(std::string_view body, std::initializer_list<std::string_view> leaveOut) {
  SplitBody out;
  out.rest = nlohmann::json::object();
  for (auto& m : rawMembers(body)) {
    if (std::find(leaveOut.begin(), leaveOut.end(), m.name) == leaveOut.end()) {
      out.rest[m.name] = nlohmann::json::parse(m.value);
      continue;
    }
    auto it = std::find_if(out.leftOut.begin(), out.leftOut.end(), [&](const RawMember& e) { return e.name == m.name; });
    if (it == out.leftOut.end()) out.leftOut.push_back(std::move(m));
    else it->value = m.value;
  }
  return out;
}

std::optional<std::string_view> SplitBody::find(std::string_view name) const {
  for (const auto& m : leftOut)
    if (m.name == name) return m.value;
  return std::nullopt;
}

std::string textOfLiteral(std::string_view literal) { return Scanner::unescaped(literal); }

std::optional<std::string_view> rawTextMember(std::string_view body, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& m : rawMembers(body))
    if (m.name == name) found = m.value;
  if (!found || *found == "null") return std::nullopt;
  if (found->front() != '"') badRequest("参数 " + std::string(name) + " 必须是文本");
  return found->substr(1, found->size() - 2);
}

}  // namespace mz::svc
