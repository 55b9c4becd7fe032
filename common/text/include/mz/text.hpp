// UTF-8, white space and the chapter word count, shared by the desktop host and mz-service so
// that both read text the same way (and count it as the interface does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mz::text {

// Decodes one scalar value starting at byte `i` (which must be inside `s`). Answers the number
// of bytes it takes, or 0 when the bytes there are not well-formed UTF-8: a stray continuation
// byte, a truncated sequence, an overlong form, a surrogate, or a value above U+10FFFF.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& out);

// Decodes `s`; every byte that does not start a well-formed sequence becomes one U+FFFD.
std::u32string decode(std::string_view s);

// Decodes `s`, or nullopt when any of it is not well-formed UTF-8.
std::optional<std::u32string> decodeStrict(std::string_view s);

// Whether all of `s` is well-formed UTF-8.
bool valid(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view s);

// White space as the interface sees it (JavaScript's \s): tab, line feed, vertical tab, form
// feed, carriage return, the space separators (U+0020, U+00A0, U+1680, U+2000–U+200A, U+202F,
// U+205F, U+3000), U+2028, U+2029 and U+FEFF. U+0085 and the zero-width space are not.
bool isSpace(char32_t c);

// The word count of a chapter: the UTF-16 code units of the text that are not white space, so a
// character outside the Basic Multilingual Plane counts 2. Bytes that are not well-formed count
// as one U+FFFD each.
std::int64_t wordCount(std::string_view utf8);

}  // namespace mz::text
