// The interface's files, compressed at build time and compiled into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mz {

struct AssetEntry {
  std::string_view path;               // "/index.html", "/assets/app-1a2b.js", ...
  std::span<const std::uint8_t> data;  // Brotli-compressed bytes
  std::size_t size;                    // uncompressed size
};

// The table the packer generated (defined in the generated source).
std::span<const AssetEntry> assetTable();

struct ServedAsset {
  std::string path;         // the entry that answered
  std::string contentType;  // from the extension
  std::string body;         // decompressed bytes
};

// Looks `requestPath` up in `table`. A path that names a file (its last segment has an
// extension) answers that file or nothing. Any other path (a route of the interface) answers the
// first of: the path, path + ".html", path + "/index.html", then "/index.html"; nothing only when
// even the start page is missing or corrupt.
std::optional<ServedAsset> lookupAsset(std::span<const AssetEntry> table, std::string_view requestPath);

// Whether the last segment of `path` (query and fragment aside) has an extension.
bool namesFile(std::string_view path);

// The Content-Security-Policy of the interface's pages: its own scripts only, inline styles and
// outside stylesheets and fonts (the icon font), pictures from anywhere, requests to the
// writing service (`serviceOrigin`, its WebSocket form, and any https/wss address), and no
// frames, plugins or form posts; no page of another origin may frame it.
std::string contentSecurityPolicy(std::string_view serviceOrigin);

std::string contentTypeFor(std::string_view path);

}  // namespace mz
