// Pieces of the URL parser shared between its source files (not part of the public interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mz/text.hpp"

namespace mz::url_detail {

// Appends the UTF-8 form of a scalar value.
inline void appendUtf8(std::string& out, char32_t c) {
  ::mz::text::append(out, c);
}

// Decodes UTF-8 into scalar values; nullopt when the bytes are not well-formed UTF-8.
inline std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
  return ::mz::text::decodeStrict(bytes);
}

// The host parser: `input` is the host text as written (between "//" or "@" and the port or
// path). Answers the serialised host, or nullopt on failure. `opaque` selects the rules for
// schemes that are not special.
std::optional<std::string> parseHost(std::u32string_view input, bool opaque);

// Domain to ASCII with the web's rules (UTS #46, non-transitional, no hyphen or DNS length
// checks, STD3 rules off). nullopt on failure.
std::optional<std::string> domainToAscii(std::string_view domain);

}  // namespace mz::url_detail
