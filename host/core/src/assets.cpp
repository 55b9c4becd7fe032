/*
 * Serves the program's pages from a table of Brotli-compressed entries and says how they are
 * served. lookupAsset normalises a request path and uses namesFile to decide whether it names a
 * file or a route. It then finds candidates with findExact and inflates the match with decompress.
 * contentTypeFor picks the MIME type from the extension, and contentSecurityPolicy builds the
 * policy text around the service origin.
 */
#include "mz/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace mz {

namespace {

const AssetEntry* findExact(std::span<const AssetEntry> table, std::string_view path) {
  for (const auto& e : table) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// The entry's recorded size sets both the buffer given to Brotli and the length the output must
// have. A decode error, or output of any other length, gives nullopt.
std::optional<std::string> decompress(const AssetEntry& e) {
  std::string out(e.size, '\0');
  std::size_t outSize = e.size;
  auto rc = BrotliDecoderDecompress(e.data.size(), e.data.data(), &outSize,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || outSize != e.size) return std::nullopt;
  return out;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".xml", "application/xml"},
  }};
  // Only a dot in the last segment counts, so "/v1.2/readme" is octet-stream. The extension is
  // lower-cased in ASCII only, so "/A.WOFF2" matches ".woff2".
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const auto& [k, v] : kTypes) {
    if (k == ext) return std::string(v);
  }
  return "application/octet-stream";
}

bool namesFile(std::string_view path) {
  // Query and fragment are cut first, so "/app?x=1.2" is a route while "/a/b.js" is a file.
  path = path.substr(0, path.find_first_of("?#"));
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

std::string contentSecurityPolicy(std::string_view serviceOrigin) {
  std::string service(serviceOrigin);
  std::string socket;
  if (service.starts_with("https://")) socket = "wss://" + service.substr(8);
  else if (service.starts_with("http://")) socket = "ws://" + service.substr(7);
  std::string connect = "'self'";
  if (!service.empty()) connect += " " + service;
  if (!socket.empty()) connect += " " + socket;
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline' https:; "
         "font-src 'self' data: https:; "
         "img-src 'self' data: blob: http: https:; "
         "media-src 'self' data: blob: https:; "
         "connect-src " + connect + " https: wss:; "
         "worker-src 'self' blob:; "
         "frame-src 'none'; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "form-action 'none'; "
         "frame-ancestors 'none'";
}

std::optional<ServedAsset> lookupAsset(std::span<const AssetEntry> table, std::string_view requestPath) {
  // Strip query and fragment; the table is keyed by absolute paths.
  std::string path(requestPath.substr(0, requestPath.find_first_of("?#")));
  // For example, "about/" becomes "/about", and "/" stays "/".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  // A path whose last segment has an extension names a file: it is that file or nothing, so a
  // missing script or picture is a 404, not the start page. Route paths fall back to the start page.
  if (namesFile(path)) {
    const AssetEntry* e = findExact(table, path);
    auto body = e ? decompress(*e) : std::nullopt;
    if (!body) return std::nullopt;
    return ServedAsset{std::string(e->path), contentTypeFor(e->path), std::move(*body)};
  }
  const std::string trimmed = path == "/" ? "" : path;
  // For "/about" the tries are "/about", "/about.html", "/about/index.html", then the start page.
  // For "/", the first two would be "/" and ".html" and are skipped. An entry that fails to
  // decompress moves on to the next candidate.
  const std::string candidates[] = {path, trimmed + ".html", trimmed + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    if (c == "/" || c == ".html") continue;
    if (const AssetEntry* e = findExact(table, c)) {
      auto body = decompress(*e);
      if (!body) continue;
      return ServedAsset{std::string(e->path), contentTypeFor(e->path), std::move(*body)};
    }
  }
  return std::nullopt;
}

}  // namespace mz
