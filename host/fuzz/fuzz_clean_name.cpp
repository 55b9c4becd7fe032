// Fuzzes name cleaning, which turns titles and ids from the interface into folder and file names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mz/names.hpp"

namespace {

void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// Counts scalar values; -1 when the text is not well-formed UTF-8.
long scalarCount(std::string_view s) {
  long count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += len;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks one of the fallbacks the backups use, or an empty one.
  static constexpr std::string_view kFallbacks[] = {"未命名作品", "默认分卷", "未命名章节", "backup", ""};
  const std::string_view fallback = size > 0 ? kFallbacks[data[0] % 5] : kFallbacks[0];
  const std::string_view text = size > 0 ? input.substr(1) : input;

  const std::string name = mz::cleanName(text, fallback);
  const long count = scalarCount(name);
  require(count >= 0, "result is not UTF-8", input);
  require(count <= 80, "result is longer than 80 characters", input);
  require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, "path separator kept",
          input);
  require(name.find('\0') == std::string::npos, "NUL kept", input);
  require(name != "." && name != "..", "result names a special folder", input);
  if (!fallback.empty()) require(!name.empty(), "empty result despite a fallback", input);
  for (unsigned char c : name) require(c >= 0x20 && c != 0x7F, "control character kept", input);
  return 0;
}
