/*
 * Checks outside http(s) addresses with libcurl's URL parser, and fetches or generates pictures
 * through blocking libcurl calls. parse rejects control characters, spaces, backslashes, other
 * schemes and embedded credentials. originOf, pathOf and fetchImage all start from parse, and
 * fetchImage gives that same parsed handle to curl. fetchImage and generateUpstream share the
 * options set by common: a size-capped Sink collects the body, redirects are off, only http and
 * https are allowed, and connect and stall timeouts apply. generateUpstream posts to the images
 * service and turns each failure into a message for the author. It takes the picture from inline
 * base64 or fetches the returned address through fetchImage, and in either case the bytes must
 * sniff as an image.
 */
#include "ai/imageFetch.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "uploads/uploads.hpp"

namespace mz::svc::ai {

namespace {

using json = nlohmann::json;

// Lets unique_ptr own a parsed handle, so every early return in parse frees it.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Gives an empty string both when the part is absent and when curl fails, so callers treat missing
// and unreadable alike.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, which, &v, flags) != CURLUE_OK || !v) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

// Parses an http(s) address without credentials; the same handle is what the fetch uses, so the
// host that was checked is the host that is asked.
UrlPtr parse(std::string_view url) {
  if (url.empty() || url.size() > 4096) return nullptr;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return nullptr;
  UrlPtr u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return nullptr;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return nullptr;
  char* user = nullptr;
  // Reading the user part succeeds only when the address carries one, so success here refuses the
  // address.
  if (curl_url_get(u.get(), CURLUPART_USER, &user, 0) == CURLUE_OK) {
    curl_free(user);
    return nullptr;
  }
  return u;
}

// over tells a cap refusal apart from other curl errors.
struct Sink {
  std::string bytes;
  std::size_t cap = 0;
  bool over = false;
};

std::size_t collect(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  // e.g. cap 100, 90 held, 20 arriving: over is set, and returning 0 makes curl abort the transfer
  // with a write error.
  if (s->bytes.size() + len > s->cap) {
    s->over = true;
    return 0;
  }
  s->bytes.append(ptr, len);
  return len;
}

void common(CURL* e, Sink& sink) {
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed, so the request never leaves the host that parse checked.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 15L);
  // With the next option, aborts a transfer that sends under one byte per second for 60 seconds.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  // Lets curl refuse early when the reply announces a length above the cap; Sink still enforces
  // the cap when no length is sent.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.cap));
}

// Reads {"error":{"message":...}} or {"error":"..."}; invalid JSON is parsed without exceptions
// into a discarded value, and any other shape gives "".
std::string refusalMessage(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error")) {
    auto& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"];
    if (e.is_string()) return e;
  }
  return {};
}

}  // namespace

std::optional<Origin> originOf(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::nullopt;
  Origin o;
  o.scheme = part(u.get(), CURLUPART_SCHEME);
  o.host = part(u.get(), CURLUPART_HOST);
  for (auto& c : o.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  o.port = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  if (o.host.empty() || o.port <= 0) return std::nullopt;
  return o;
}

std::optional<std::string> pathOf(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::nullopt;
  return part(u.get(), CURLUPART_PATH);
}

Fetched fetchImage(const std::string& url, std::size_t cap) {
  Fetched out;
  auto u = parse(url);
  if (!u) {
    out.fault = FetchFault::Refused;
    return out;
  }
  CURL* e = curl_easy_init();
  Sink sink;
  sink.cap = cap;
  common(e, sink);
  curl_easy_setopt(e, CURLOPT_CURLU, u.get());
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 120L);
  CURLcode rc = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(e);
  // Checked before rc, because a cap abort also returns an error code that would otherwise read as
  // Unreachable.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
    out.fault = FetchFault::TooLarge;
    return out;
  }
  if (rc != CURLE_OK) {
    out.fault = FetchFault::Unreachable;
    out.detail = curl_easy_strerror(rc);
    return out;
  }
  if (out.status < 200 || out.status > 299) {
    out.fault = FetchFault::Unreachable;
    out.detail = "HTTP " + std::to_string(out.status);
    return out;
  }
  auto kind = uploads::sniff(sink.bytes);
  if (!kind) {
    out.fault = FetchFault::NotImage;
    return out;
  }
  out.mimeType = kind->mimeType;
  out.bytes = std::move(sink.bytes);
  return out;
}

UpstreamPicture generateUpstream(const std::string& base, const std::string& key, const std::string& model,
                                 const std::string& prompt, const std::string& negativePrompt, int width, int height) {
  UpstreamPicture out;
  json body = {{"prompt", prompt},
               {"n", 1},
               {"size", std::to_string(width) + "x" + std::to_string(height)},
               {"response_format", "b64_json"}};
  if (!model.empty()) body["model"] = model;
  if (!negativePrompt.empty()) body["negative_prompt"] = negativePrompt;
  // Invalid UTF-8 in the prompt is replaced rather than thrown on.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string url = base + "/images/generations";

  CURL* e = curl_easy_init();
  Sink sink;
  sink.cap = kMaxImageBytes * 2;  // base64 takes a third more than the picture
  common(e, sink);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!key.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + key).c_str());
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 300L);
  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);

  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
    out.error = "图片服务返回的图片过大";
    return out;
  }
  if (rc != CURLE_OK) {
    out.error = std::string("无法连接图片服务：") + curl_easy_strerror(rc);
    return out;
  }
  // Refused access and rate limiting get their own messages before the generic non-2xx one.
  if (status == 401 || status == 403) {
    out.error = "图片服务拒绝了访问，请检查图片服务的密钥设置";
    return out;
  }
  if (status == 429) {
    out.error = "图片服务请求过于频繁，请稍后重试";
    return out;
  }
  if (status < 200 || status > 299) {
    auto msg = refusalMessage(sink.bytes);
    out.error = "图片服务暂时不可用（" + std::to_string(status) + "）" + (msg.empty() ? "" : "：" + msg);
    return out;
  }
  auto j = json::parse(sink.bytes, nullptr, false);
  if (!j.is_object() || !j.contains("data") || !j["data"].is_array() || j["data"].empty() || !j["data"][0].is_object()) {
    out.error = "图片服务返回的数据无法识别";
    return out;
  }
  const auto& first = j["data"][0];
  std::string bytes;
  if (first.contains("b64_json") && first["b64_json"].is_string()) {
    const std::string& b64 = first["b64_json"].get_ref<const std::string&>();
    // At most 3 bytes per 4 characters, plus slack: 8 characters give a 9-byte buffer, then it is
    // cut to the decoded length. Line breaks are skipped.
    bytes.resize(b64.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(), b64.size(), "\r\n",
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      out.error = "图片服务返回的数据无法识别";
      return out;
    }
    bytes.resize(len);
  } else if (first.contains("url") && first["url"].is_string()) {
    // A returned address goes through fetchImage, with parse's rules and the default cap.
    auto got = fetchImage(first["url"].get<std::string>());
    if (got.fault == FetchFault::TooLarge) {
      out.error = "图片服务返回的图片过大";
      return out;
    }
    if (got.fault != FetchFault::None) {
      out.error = "无法取回图片服务生成的图片";
      return out;
    }
    bytes = std::move(got.bytes);
  } else {
    out.error = "图片服务返回的数据无法识别";
    return out;
  }
  // Both paths end here, so base64 that decodes to something other than an image is refused too.
  if (!uploads::sniff(bytes)) {
    out.error = "图片服务返回的不是图片";
    return out;
  }
  out.png = std::move(bytes);
  return out;
}

}  // namespace mz::svc::ai
