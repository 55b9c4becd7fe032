// Small helpers shared by the routes: clock, tokens, word counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mz::svc {

// Current time as "YYYY-MM-DD HH:MM:SS" in local time.
std::string nowText();
// Today's local date as "YYYY-MM-DD".
std::string todayText();
// Seconds since the epoch.
std::int64_t nowSeconds();

// URL-safe random text with `bytes` bytes of entropy.
std::string randomToken(std::size_t bytes = 32);
// Hex BLAKE2b digest of a token, the form tokens are stored in.
std::string tokenDigest(std::string_view token);
// Constant-time comparison.
bool sameSecret(std::string_view a, std::string_view b);

// Word count of a chapter: UTF-16 code units of the text that are not white space.
std::int64_t wordCount(std::string_view utf8);

// Whether the bytes are valid UTF-8.
bool validUtf8(std::string_view s);

}  // namespace mz::svc
