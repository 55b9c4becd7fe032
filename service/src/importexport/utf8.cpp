/*
 * Removes leading and trailing white space, as isSpace defines it, from a string of code points.
 */
#include "importexport/utf8.hpp"

namespace mz::importexport::utf8 {

std::u32string trim(std::u32string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

}  // namespace mz::importexport::utf8
