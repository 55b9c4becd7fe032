/*
 * Implements the UTF-8 helpers on top of decodeOne, which gives the length of the sequence at a
 * position, and both scans stop at a zero length; trim and prefix return views into the caller's
 * text, so that text must outlive them.
 */
#include "utf8.hpp"

namespace mz::utf8 {

using ::mz::text::decodeOne;

std::string sanitize(std::string_view text) {
  if (valid(text)) return std::string(text);
  return encode(decode(text));
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    char32_t c;
    const std::size_t n = decodeOne(text, begin, c);
    if (n == 0 || !isSpace(c)) break;
    begin += n;
  }
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c;
    const std::size_t n = decodeOne(text, start, c);
    // Trimming stops unless the sequence found ends exactly at end, so a stray continuation byte
    // is never taken as trailing space.
    if (n != end - start || !isSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  while (i < text.size() && n > 0) {
    char32_t c;
    const std::size_t len = decodeOne(text, i, c);
    i += len == 0 ? 1 : len;
    --n;
  }
  return text.substr(0, i);
}

}  // namespace mz::utf8
