/*
 * Holds the shared helpers for local-time text, epoch seconds, random URL-safe tokens, their
 * stored hex digests, length-checked comparison, and word counts and UTF-8 checks from the mz text
 * library. The token helpers use libsodium.
 */
#include "core/util.hpp"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "mz/text.hpp"

namespace mz::svc {

namespace {
std::string formatLocal(const char* fmt) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r is the POSIX form of localtime that fills the caller's tm. The 32-byte buffer fits
  // the 19 characters of the longest format.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

std::string nowText() { return formatLocal("%Y-%m-%d %H:%M:%S"); }
std::string todayText() { return formatLocal("%Y-%m-%d"); }
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string randomToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // The encoded length includes the terminating NUL, and the resize below cuts the text to its
  // real length: 32 bytes give 43 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string tokenDigest(std::string_view token) {
  // This is an unkeyed 32-byte BLAKE2b hash. Its hex form has 64 characters plus the NUL in
  // hex[65].
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

bool sameSecret(std::string_view a, std::string_view b) {
  // Only a difference in length returns early. For equal lengths, the comparison time does not
  // depend on where the bytes differ.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::int64_t wordCount(std::string_view s) { return ::mz::text::wordCount(s); }

bool validUtf8(std::string_view s) { return ::mz::text::valid(s); }

}  // namespace mz::svc
