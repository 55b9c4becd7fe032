// Pictures from outside the service: the OpenAI-compatible images service, and fetching one
// picture by its address. Both block their thread (they run on the image lane), never follow a
// redirect, take only http and https, and stop reading past a size cap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mz::svc::ai {

// The largest picture the service fetches or keeps.
inline constexpr std::size_t kMaxImageBytes = 16u * 1024 * 1024;

struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  long port = 0;       // the scheme's default when the address names none
  bool operator==(const Origin&) const = default;
};

// The origin of an http(s) address, read with the same parser the fetch uses; nullopt for any
// other scheme, a user name or password in the address, or an address that does not parse.
std::optional<Origin> originOf(std::string_view url);
// The path of an address ("/upload/x.png"); nullopt when it does not parse.
std::optional<std::string> pathOf(std::string_view url);

enum class FetchFault { None, Refused, Unreachable, NotImage, TooLarge };

struct Fetched {
  FetchFault fault = FetchFault::None;
  std::string bytes;
  std::string mimeType;  // from the bytes, not the reply's header
  long status = 0;
  std::string detail;  // for the message
};

// GET one picture. Only a 2xx reply whose bytes are a known image kind counts.
Fetched fetchImage(const std::string& url, std::size_t cap = kMaxImageBytes);

struct UpstreamPicture {
  std::optional<std::string> png;  // the picture's bytes (any image kind the upload store takes)
  std::string error;               // the author's message when there is no picture
};

// POST {base}/images/generations and reads data[0].b64_json, else fetches data[0].url.
UpstreamPicture generateUpstream(const std::string& base, const std::string& key, const std::string& model,
                                 const std::string& prompt, const std::string& negativePrompt, int width, int height);

}  // namespace mz::svc::ai
