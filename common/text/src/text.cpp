/*
 * Converts text between UTF-8 and UTF-32 and counts the non-white-space characters of UTF-8 text.
 * decodeOne reads one sequence at a byte offset and answers its length, or 0 when the bytes there
 * are malformed. decode, decodeStrict and valid walk a string with decodeOne: they replace each
 * bad byte with U+FFFD, give up on it, or only check it. append and encode write scalars back to
 * UTF-8. wordCount counts each non-space scalar once and astral ones twice.
 */
#include "mz/text.hpp"

namespace mz::text {

// Requires i < s.size(). Lead bytes C0, C1 and F5–FF reach the final else and answer 0.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checking the remaining length first means a sequence cut off by the end of the view is never
  // read past it.
  if (len > s.size() - i) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: for example, E0 80 80 builds cp 0, which is below 0x800. ED A0
  // 80 builds 0xD800, a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = decodeOne(s, i, c);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      // Advancing by a single byte gives one U+FFFD per byte that starts no well-formed sequence.
      // For example, "a\xE4\xB8" decodes to a, U+FFFD, U+FFFD.
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

std::optional<std::u32string> decodeStrict(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = decodeOne(s, i, c);
    if (n == 0) return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

bool valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = decodeOne(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, 0x4E2D encodes as E4 B8 AD on the three-byte path below.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::int64_t wordCount(std::string_view utf8) {
  std::int64_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned b = p[i];
    if (b < 0x80) {
      // ASCII space and tab through CR count nothing; every other ASCII byte counts one.
      n += !(b == 0x20 || (b >= 0x09 && b <= 0x0D));
      ++i;
      continue;
    }
    // Three-byte characters (Chinese among them) without decoding: a lead other than E0 and ED
    // with two continuation bytes is always well-formed, and only leads E1–E3 and EF begin
    // white space.
    if (b >= 0xE1 && b != 0xED && b <= 0xEF && size - i >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      // Leads E4–EE cannot start a character isSpace accepts, so these count without decoding.
      if (b > 0xE3 && b != 0xEF) {
        ++n;
      } else {
        // For example, E3 80 80 gives 0x3000, a space, so it adds nothing.
        const char32_t c = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        n += !isSpace(c);
      }
      i += 3;
      continue;
    }
    char32_t c;
    const std::size_t len = decodeOne(utf8, i, c);
    if (len == 0) {
      // A malformed byte counts as one replacement character, the same as decode would give.
      c = U'\uFFFD';
      ++i;
    } else {
      i += len;
    }
    if (isSpace(c)) continue;
    // Scalars above U+FFFF count two.
    n += c > 0xFFFF ? 2 : 1;
  }
  return n;
}

}  // namespace mz::text
