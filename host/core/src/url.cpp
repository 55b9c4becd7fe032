// The WHATWG URL parser: one pass of the basic URL parser's state machine over the input's code
// points, producing the serialised components that `Url` keeps.
#include "mz/url.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "url_detail.hpp"

namespace mz {

using url_detail::appendUtf8;
using url_detail::decodeUtf8;
using url_detail::parseHost;

namespace {

// Sentinel for any position before the start or past the end of the input; it lies above every
// code point, so it never equals a real character.
constexpr char32_t kEof = 0xFFFFFFFF;

bool isAsciiAlpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char32_t c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
char32_t toLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Percent-encode sets, as membership tests over ASCII; every non-ASCII code point is encoded.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Answers whether c must be percent-encoded under the given set; each set builds on a smaller one,
// so Userinfo ⊃ Path ⊃ Query, and SpecialQuery adds only the apostrophe to Query.
bool inSet(char32_t c, EncodeSet set) {
  // Controls, DEL and every non-ASCII code point are encoded in all sets, including C0Control.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return inSet(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return inSet(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'.
      return inSet(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Encodes each UTF-8 byte as '%' plus two upper-case hex digits, e.g. U+00E9 gives "%C3%A9" and a
// space in the Path set gives "%20"; code points outside the set are appended as one byte.
void appendEncoded(std::string& out, char32_t c, EncodeSet set) {
  if (!inSet(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  appendUtf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

// The special schemes and their default ports (-1: none, for "file").
std::optional<int> specialDefaultPort(std::string_view scheme, bool* isSpecial) {
  // A port of -1 marks "file", which is special but has no default port.
  static constexpr std::array<std::pair<std::string_view, int>, 6> kSpecial{{
      {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) {
      *isSpecial = true;
      // For "file" this answers nullopt with *isSpecial set to true, so callers must read the flag
      // rather than the port to tell special from not.
      return port < 0 ? std::nullopt : std::optional<int>(port);
    }
  }
  *isSpecial = false;
  return std::nullopt;
}

bool isSpecialScheme(std::string_view scheme) {
  bool special = false;
  specialDefaultPort(scheme, &special);
  return special;
}

// Only A–Z fold to lower case; other bytes must match exactly.
bool asciiIequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(static_cast<unsigned char>(a[i])) != toLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Segments arrive already percent-encoded, so the dot forms are matched in their encoded spelling,
// in either case ("%2E" too).
bool isSingleDot(std::string_view s) { return s == "." || asciiIequals(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
  return s == ".." || asciiIequals(s, ".%2e") || asciiIequals(s, "%2e.") || asciiIequals(s, "%2e%2e");
}

// Accepts both "C:" and "C|"; only the first is normalised.
bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAsciiAlpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) { return isWindowsDriveLetter(s) && s[1] == ':'; }

// The parser's working record: the path as a list of segments unless it is opaque.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<int> port;
  // When set, the path lives in opaque as one string and path stays unused.
  bool opaquePath = false;
  std::string opaque;
  // Segments without their leading '/'; an empty string is an empty segment, as in "/a//b".
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return isSpecialScheme(scheme); }

  void shortenPath() {
    if (scheme == "file" && path.size() == 1 && isNormalizedWindowsDriveLetter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// Rebuilds the working record from a serialised Url so it can serve as a base; a hierarchical path
// must start with '/'.
Record fromUrl(const Url& url) {
  Record r;
  r.scheme = url.scheme;
  r.username = url.username;
  r.password = url.password;
  r.host = url.host;
  r.port = url.port;
  r.query = url.query;
  r.fragment = url.fragment;
  // A path that does not start with "/" while there is no host can only be an opaque path.
  if (!url.host && (url.path.empty() || url.path[0] != '/')) {
    r.opaquePath = true;
    r.opaque = url.path;
  } else if (!url.path.empty()) {
    // Splits after the leading '/': "/a//b" gives ["a", "", "b"], and "/" gives one empty segment.
    std::string_view rest = std::string_view(url.path).substr(1);
    while (true) {
      auto slash = rest.find('/');
      r.path.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return r;
}

// Inverse of fromUrl: each segment is prefixed with '/', so an empty segment list gives an empty
// path.
Url toUrl(Record&& r) {
  Url url;
  url.scheme = std::move(r.scheme);
  url.username = std::move(r.username);
  url.password = std::move(r.password);
  url.host = std::move(r.host);
  url.port = r.port;
  if (r.opaquePath) {
    url.path = std::move(r.opaque);
  } else {
    for (const auto& segment : r.path) {
      url.path.push_back('/');
      url.path += segment;
    }
  }
  url.query = std::move(r.query);
  url.fragment = std::move(r.fragment);
  return url;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A single-use parser: construct with the cleaned input and an optional base, then call run once.
class Parser {
 public:
  Parser(std::u32string input, const Record* base) : in_(std::move(input)), base_(base) {}

  // Each iteration hands step the code point at ptr_, including one kEof step after the last
  // character; a state that must reread a character moves ptr_ back so the loop's increment lands
  // on it again.
  std::optional<Record> run() {
    // The pointer may step back one place before the start ("decrease pointer" at 0), so it
    // is signed and the loop advances it after each step.
    for (ptr_ = 0;; ++ptr_) {
      const char32_t c = at(ptr_);
      if (!step(c)) return std::nullopt;
      // The loop ends only after the kEof step; if that step moved the pointer back, the next
      // state also sees kEof.
      if (ptr_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  // Answers kEof for any out-of-range index, so lookahead and negative positions need no bounds
  // checks.
  char32_t at(std::ptrdiff_t i) const {
    return (i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())) ? in_[static_cast<std::size_t>(i)] : kEof;
  }
  // The code point after the current one, as "remaining starts with".
  char32_t next(std::ptrdiff_t offset = 1) const { return at(ptr_ + offset); }

  // True for a letter, ':' or '|', then end or one of "/\\?#": "c|/x" qualifies, "c:x" does not.
  bool startsWithWindowsDriveLetter(std::ptrdiff_t from) const {
    const char32_t a = at(from), b = at(from + 1), c = at(from + 2);
    if (!isAsciiAlpha(a) || (b != ':' && b != '|')) return false;
    return c == kEof || c == '/' || c == '\\' || c == '?' || c == '#';
  }

  std::string bufferUtf8() const {
    std::string out;
    for (char32_t c : buffer_) appendUtf8(out, c);
    return out;
  }

  // Runs one state-machine step on c; false means the whole parse fails.
  bool step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (isAsciiAlpha(c)) {
          buffer_.push_back(toLower(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          // Moving back one place makes NoScheme see this same character.
          --ptr_;
        }
        return true;

      case State::Scheme:
        if (isAsciiAlnum(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(toLower(c));
        } else if (c == ':') {
          // The buffer holds only lower-cased ASCII here, so the scheme comes out lower case.
          url_.scheme = bufferUtf8();
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (url_.special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (next() == '/') {
            state_ = State::PathOrAuthority;
            ++ptr_;
          } else {
            url_.opaquePath = true;
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer_.clear();
          state_ = State::NoScheme;
          // Set to -1 because the loop's increment brings it to 0, restarting from the first
          // character.
          ptr_ = -1;
        }
        return true;

      case State::NoScheme:
        // Without a base, or with a base whose path is opaque, only a lone fragment ("#x") can be
        // resolved.
        if (!base_ || (base_->opaquePath && c != '#')) return false;
        if (base_->opaquePath && c == '#') {
          url_.scheme = base_->scheme;
          url_.opaquePath = true;
          url_.opaque = base_->opaque;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (base_->scheme != "file") {
          state_ = State::Relative;
          --ptr_;
        } else {
          state_ = State::File;
          --ptr_;
        }
        return true;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && next() == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++ptr_;
        } else {
          state_ = State::Relative;
          --ptr_;
        }
        return true;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --ptr_;
        }
        return true;

      case State::Relative:
        // Only reached with a base, since every route here checks base_ first.
        url_.scheme = base_->scheme;
        if (c == '/' || (url_.special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A relative path replaces the base's last segment: base "/a/b" and input "c" give
            // "/a/c". At end of input, the base's path and query are kept as they are.
            url_.shortenPath();
            state_ = State::Path;
            --ptr_;
          }
        }
        return true;

      case State::RelativeSlash:
        // For special schemes a backslash counts as a slash, so "\\\\host" starts an authority.
        if (url_.special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state_ = State::Path;
          --ptr_;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // Skips both slashes when present; otherwise the character is reread, and any number of
        // slashes is then ignored.
        if (c == '/' && next() == '/') {
          ++ptr_;
        } else {
          --ptr_;
        }
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --ptr_;
        }
        return true;

      case State::Authority:
        if (c == '@') {
          // Each '@' after the first is kept as "%40" in the field being filled; '%' lies outside
          // the Userinfo set, so it is not encoded again.
          if (atSignSeen_) buffer_.insert(0, U"%40");
          atSignSeen_ = true;
          for (char32_t cp : buffer_) {
            if (cp == ':' && !passwordTokenSeen_) {
              passwordTokenSeen_ = true;
              continue;
            }
            // The first ':' ends the username; later colons are encoded into the password, so
            // "a:b:c@h" gives username "a" and password "b%3Ac".
            appendEncoded(passwordTokenSeen_ ? url_.password : url_.username, cp, EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
          if (atSignSeen_ && buffer_.empty()) return false;
          // Rewinds to the first character after the last '@' so Host rereads that text: for
          // "u@h/" at '/', the buffer is "h", and ptr_ steps back by 2 before the increment lands
          // on 'h'.
          ptr_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::Host:
        // Colons inside "[...]" belong to an IPv6 literal, not a port.
        if (c == ':' && !insideBrackets_) {
          if (buffer_.empty()) return false;
          auto host = parseHost(buffer_, !url_.special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
          --ptr_;
          // Special schemes need a non-empty host; others may have an empty one.
          if (url_.special() && buffer_.empty()) return false;
          auto host = parseHost(buffer_, !url_.special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') insideBrackets_ = true;
          if (c == ']') insideBrackets_ = false;
          buffer_.push_back(c);
        }
        return true;

      case State::Port:
        if (isAsciiDigit(c)) {
          buffer_.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
          if (!buffer_.empty()) {
            // The check after each digit keeps the value at most 65535, so long never overflows
            // and "65536" fails.
            long value = 0;
            for (char32_t d : buffer_) {
              value = value * 10 + static_cast<long>(d - '0');
              if (value > 65535) return false;
            }
            bool special = false;
            auto defaultPort = specialDefaultPort(url_.scheme, &special);
            if (defaultPort && *defaultPort == value) {
              url_.port.reset();
            } else {
              url_.port = static_cast<int>(value);
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --ptr_;
        } else {
          // Any other character, such as a letter, makes the port invalid.
          return false;
        }
        return true;

      case State::File:
        url_.scheme = "file";
        // File URLs always have a host, empty unless set later.
        url_.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A relative reference that starts with a drive letter discards the base path instead
            // of shortening it.
            if (!startsWithWindowsDriveLetter(ptr_)) {
              url_.shortenPath();
            } else {
              url_.path.clear();
            }
            state_ = State::Path;
            --ptr_;
          }
        } else {
          state_ = State::Path;
          --ptr_;
        }
        return true;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            // A path-absolute reference inherits the base's drive letter unless it brings its own.
            if (!startsWithWindowsDriveLetter(ptr_) && !base_->path.empty() &&
                isNormalizedWindowsDriveLetter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::Path;
          --ptr_;
        }
        return true;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --ptr_;
          const std::string text = bufferUtf8();
          if (isWindowsDriveLetter(text)) {
            // The buffer is kept: it becomes the first path segment.
            pathBuffer_ = text;
            buffer_.clear();
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::PathStart;
          } else {
            auto host = parseHost(buffer_, !url_.special());
            if (!host) return false;
            // "localhost" is stored as the empty host.
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::PathStart:
        if (url_.special()) {
          state_ = State::Path;
          // Special paths always start with a slash, which is consumed here if present.
          if (c != '/' && c != '\\') --ptr_;
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          // A non-special path begins without a slash only when the input has none.
          if (c != '/') --ptr_;
        }
        return true;

      case State::Path: {
        const bool slash = c == '/' || (url_.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A ".." segment removes the previous one; at the end of the path it leaves an empty
          // segment, so "/a/b/.." gives "/a/".
          if (isDoubleDot(pathBuffer_)) {
            url_.shortenPath();
            if (!slash) url_.path.emplace_back();
          } else if (isSingleDot(pathBuffer_) && !slash) {
            url_.path.emplace_back();
          } else if (!isSingleDot(pathBuffer_)) {
            // Only the first segment of a file path is normalised, from "C|" to "C:".
            if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(pathBuffer_)) {
              pathBuffer_[1] = ':';
            }
            url_.path.push_back(std::move(pathBuffer_));
          }
          pathBuffer_.clear();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          // Characters are encoded as they arrive, so pathBuffer_ always holds encoded text.
          appendEncoded(pathBuffer_, c, EncodeSet::Path);
        }
        return true;
      }

      case State::OpaquePath:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it survives when
          // that part is later removed.
          const char32_t after = next();
          url_.opaque += (after == '?' || after == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // The opaque path encodes only controls, DEL and non-ASCII code points.
          appendEncoded(url_.opaque, c, EncodeSet::C0Control);
        }
        return true;

      case State::Query:
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          // Every transition into Query has engaged the query first, so it can be appended to
          // directly.
          appendEncoded(*url_.query, c, url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;

      case State::Fragment:
        // The fragment is likewise engaged by every transition into this state.
        if (c != kEof) appendEncoded(*url_.fragment, c, EncodeSet::Fragment);
        return true;
    }
    return false;
  }

  std::u32string in_;
  // Points to a record owned by the caller for the parser's lifetime; null when there is no base.
  const Record* base_;
  Record url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t ptr_ = 0;
  std::u32string buffer_;   // scheme, authority, host, port and file host text
  std::string pathBuffer_;  // the path segment being built, already percent-encoded
  // Set by the first '@'; later ones are folded into the userinfo.
  bool atSignSeen_ = false;
  // Tracks an open '[' so colons inside an IPv6 literal do not start the port.
  bool insideBrackets_ = false;
  // Set by the first ':' of the userinfo; everything after it goes to the password.
  bool passwordTokenSeen_ = false;
};

// Covers every code point up to U+0020, which includes the space.
bool isC0ControlOrSpace(char32_t c) { return c <= 0x20; }
bool isTabOrNewline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Url> parseUrl(std::string_view input, const Url* base) {
  // Malformed UTF-8 fails the whole parse.
  auto decoded = decodeUtf8(input);
  if (!decoded) return std::nullopt;
  std::u32string& text = *decoded;

  // Controls and spaces are trimmed only at the ends, while tabs and newlines are removed
  // everywhere: " a\tb " becomes "ab".
  std::size_t begin = 0, end = text.size();
  while (begin < end && isC0ControlOrSpace(text[begin])) ++begin;
  while (end > begin && isC0ControlOrSpace(text[end - 1])) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (!isTabOrNewline(text[i])) cleaned.push_back(text[i]);
  }

  std::optional<Record> baseRecord;
  // The base record lives in this frame until run returns, so the parser's pointer to it stays
  // valid.
  if (base) baseRecord = fromUrl(*base);
  Parser parser(std::move(cleaned), baseRecord ? &*baseRecord : nullptr);
  auto record = parser.run();
  if (!record) return std::nullopt;
  return toUrl(std::move(*record));
}

// Username and password appear only when either is non-empty, and the ':' only with a password.
std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with an empty segment would read back as an authority.
    out += "/.";
  }
  // For a host-less path "//x" under scheme "web", the result is "web:/.//x".
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

}  // namespace mz
