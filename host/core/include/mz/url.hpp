// WHATWG URL parsing (http and https in full; other schemes as the standard's generic rules allow)
// and the link check that guards every address the program opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mz {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host (IPv6 in brackets), absent for opaque paths
  std::optional<int> port;          // absent when default or not given
  std::string path;                 // serialised path
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  std::string href() const;  // the normalised serialisation
};

// Parses `input` against an optional base; nullopt on failure.
std::optional<Url> parseUrl(std::string_view input, const Url* base = nullptr);

struct LinkCheck {
  bool ok = false;
  std::string url;    // the normalised address when ok
  std::string error;  // "链接不能为空", "链接包含非法字符", "链接地址无效", "仅支持打开 http/https 链接"
};

LinkCheck checkLink(std::string_view input);

// True when `uri` (as a web view reports it, already normalised) is an address of exactly
// `origin` ("mz://app", "http://127.0.0.1:4414"): the same scheme, host and port, nothing more.
bool uriHasOrigin(std::string_view uri, std::string_view origin);

}  // namespace mz
