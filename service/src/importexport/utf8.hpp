// Small UTF-8 helpers shared by the import and export code.
#pragma once

#include <string>
#include <string_view>

namespace mz::importexport::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid(std::string_view s);

// Decodes well-formed UTF-8; malformed bytes become U+FFFD.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append(std::string& out, char32_t c);

// JavaScript's notion of white space (\s), which the word count and trimming follow.
bool isSpace(char32_t c);

std::u32string trim(std::u32string_view s);

}  // namespace mz::importexport::utf8
