#include "mz/names.hpp"

#include "utf8.hpp"

namespace mz {

namespace {

constexpr std::size_t kMaxNameLength = 80;

bool forbiddenInName(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::string cleanName(std::string_view text, std::string_view fallback) {
  std::u32string chars = utf8::decode(text);

  // Trim, then replace forbidden characters. Trimming first matters: a leading tab is white
  // space and goes, an inner tab is a control character and becomes '_'.
  std::size_t b = 0, e = chars.size();
  while (b < e && utf8::isSpace(chars[b])) ++b;
  while (e > b && utf8::isSpace(chars[e - 1])) --e;
  std::u32string replaced;
  replaced.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) replaced.push_back(forbiddenInName(chars[i]) ? U'_' : chars[i]);

  // Collapse runs of white space into one space.
  std::u32string joined;
  joined.reserve(replaced.size());
  bool pendingSpace = false;
  for (char32_t c : replaced) {
    if (utf8::isSpace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !joined.empty()) joined.push_back(U' ');
    pendingSpace = false;
    joined.push_back(c);
  }

  // Spaces and full stops at either end would make names Windows cannot keep ("name.", " a"),
  // and stripping dots is what keeps "." and ".." out.
  std::size_t s = 0, t = joined.size();
  while (s < t && (joined[s] == U' ' || joined[s] == U'.')) ++s;
  while (t > s && (joined[t - 1] == U' ' || joined[t - 1] == U'.')) --t;
  std::u32string result = joined.substr(s, t - s);

  if (result.empty()) result = utf8::decode(fallback);
  if (result.size() > kMaxNameLength) result.resize(kMaxNameLength);
  return utf8::encode(result);
}

}  // namespace mz
