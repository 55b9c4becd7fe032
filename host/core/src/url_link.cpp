// The link check that every address passes before the program opens it, in the system browser
// or in an in-app browser window.
#include "mz/url.hpp"
#include "url_detail.hpp"

namespace mz {

namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

LinkCheck fail(std::string message) {
  LinkCheck result;
  result.error = std::move(message);
  return result;
}

}  // namespace

LinkCheck checkLink(std::string_view input) {
  // Bytes that are not UTF-8 cannot be part of an address the author typed or pasted.
  auto decoded = url_detail::decodeUtf8(input);
  if (!decoded) return fail("链接包含非法字符");

  std::u32string_view text = *decoded;
  while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return fail("链接不能为空");

  std::string trimmed;
  for (char32_t c : text) {
    if (isControl(c)) return fail("链接包含非法字符");
    url_detail::appendUtf8(trimmed, c);
  }

  auto url = parseUrl(trimmed);
  if (!url) return fail("链接地址无效");
  if (url->scheme != "http" && url->scheme != "https") return fail("仅支持打开 http/https 链接");

  LinkCheck result;
  result.ok = true;
  result.url = url->href();
  return result;
}

bool uriHasOrigin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  // "mz://app" must not also accept "mz://application/…", nor ":4414" accept ":44140".
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace mz
