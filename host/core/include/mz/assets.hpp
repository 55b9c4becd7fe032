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

// Looks `requestPath` up in `table` in the order: the path, path + ".html", path + "/index.html",
// then "/index.html". Answers nothing only when even the start page is missing or corrupt.
std::optional<ServedAsset> lookupAsset(std::span<const AssetEntry> table, std::string_view requestPath);

std::string contentTypeFor(std::string_view path);

}  // namespace mz
