// Small UTF-8 helpers shared by the core's sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mz::utf8 {

// Decodes `text` into scalar values; every invalid or truncated sequence becomes U+FFFD.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
void append(std::string& out, char32_t c);
// `text` with invalid sequences replaced by U+FFFD.
std::string sanitize(std::string_view text);
bool valid(std::string_view text);
// Unicode White_Space.
bool isSpace(char32_t c);
// Trims Unicode white space from both ends.
std::string_view trim(std::string_view text);
// The first `n` scalar values of valid UTF-8 `text`.
std::string_view prefix(std::string_view text, std::size_t n);

}  // namespace mz::utf8
