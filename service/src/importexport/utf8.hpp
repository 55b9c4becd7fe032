// Small UTF-8 helpers shared by the import and export code; decoding and white space come from
// mz_text.
#pragma once

#include <string>
#include <string_view>

#include "mz/text.hpp"

namespace mz::importexport::utf8 {

// valid: well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF); decode: malformed
// bytes become U+FFFD; isSpace: the white space the word count and trimming follow.
using ::mz::text::append;
using ::mz::text::decode;
using ::mz::text::encode;
using ::mz::text::isSpace;
using ::mz::text::valid;

std::u32string trim(std::u32string_view s);

}  // namespace mz::importexport::utf8
