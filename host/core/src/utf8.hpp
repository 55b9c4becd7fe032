// Small UTF-8 helpers shared by the core's sources; decoding and white space come from mz_text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mz/text.hpp"

namespace mz::utf8 {

// Decodes `text` into scalar values; every invalid or truncated sequence becomes U+FFFD.
using ::mz::text::append;
using ::mz::text::decode;
using ::mz::text::encode;
using ::mz::text::isSpace;
using ::mz::text::valid;
// `text` with invalid sequences replaced by U+FFFD.
std::string sanitize(std::string_view text);
// Trims Unicode white space from both ends.
std::string_view trim(std::string_view text);
// The first `n` scalar values of valid UTF-8 `text`.
std::string_view prefix(std::string_view text, std::size_t n);

}  // namespace mz::utf8
