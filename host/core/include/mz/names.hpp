// Turning titles and ids into safe single folder or file names.
#pragma once

#include <string>
#include <string_view>

namespace mz {

// Cleans `text` into one path component: trims, replaces the characters Windows forbids in names
// and every control character with '_', collapses inner white space to one space, strips spaces
// and full stops from both ends, falls back to `fallback` when nothing is left, and keeps the first
// 80 Unicode scalar values. Invalid UTF-8 bytes become U+FFFD first. The result never contains a
// path separator and is never "." or "..".
std::string cleanName(std::string_view text, std::string_view fallback);

}  // namespace mz
