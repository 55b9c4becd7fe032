// Fuzzes the link check and the URL parser behind it with arbitrary bytes as the address.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "mz/siphash.hpp"
#include "mz/url.hpp"

namespace {

void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "%s for input of %zu bytes: %.*s\n", what, input.size(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const mz::LinkCheck check = mz::checkLink(input);
  if (check.ok) {
    require(check.error.empty(), "an accepted link carries an error", input);
    require(check.url.starts_with("http://") || check.url.starts_with("https://"), "accepted a non-web scheme",
            input);
    // The normalised address is itself a valid link and normalises to itself, so one address
    // always maps to one in-app browser window.
    const mz::LinkCheck again = mz::checkLink(check.url);
    require(again.ok && again.url == check.url, "normalisation is not stable", input);
    for (char c : check.url) {
      const auto byte = static_cast<unsigned char>(c);
      require(byte > 0x20 && byte < 0x7F, "normalised address is not printable ASCII", input);
    }
    require(mz::inAppBrowserLabel(check.url).starts_with("webview-"), "bad window label", input);
  } else {
    require(check.url.empty() && !check.error.empty(), "a refused link has no message", input);
  }

  // The parser on its own, with the first line as the base of the rest.
  const auto newline = input.find('\n');
  if (newline != std::string_view::npos) {
    if (auto base = mz::parseUrl(input.substr(0, newline))) {
      if (auto url = mz::parseUrl(input.substr(newline + 1), &*base)) {
        const std::string href = url->href();
        auto reparsed = mz::parseUrl(href);
        require(reparsed.has_value(), "a serialised URL does not parse again", input);
        if (url->scheme == "http" || url->scheme == "https") {
          require(reparsed->href() == href, "reparsing changed a web address", input);
        }
      }
    }
  } else {
    (void)mz::parseUrl(input);
  }
  return 0;
}
