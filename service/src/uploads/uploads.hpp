// Upload store for mz-service: decides a file's type from its bytes, checks the per-scene limits
// that the public configuration also announces, and keeps files under random names in one folder.
// No HTTP here; the "/base/comm/upload" route and the "/upload/" file route call this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mz::uploads {

struct FileKind {
  std::string extension;  // "png", "jpg", "gif", "webp", "bmp", "ico", "avif"
  std::string mimeType;   // "image/png" …
};

// The type of a file taken from its first bytes only; nullopt for anything that is not one of
// the known image formats (SVG is deliberately not accepted: it can carry script).
std::optional<FileKind> sniff(std::string_view bytes);

struct SceneLimit {
  double maxSizeMB = 5;
  std::vector<std::string> extensions;  // without dot, lower case; empty = every sniffed kind
};

// Per-scene limits. Defaults: "default" 5 MB, "avatar" 5 MB, "bookCover" 5 MB,
// "customBackground" 10 MB, "aiCover" 10 MB, "aiImage" (the service's own AI pictures) 16 MB; an
// unknown scene uses "default".
struct UploadConfig {
  bool enabled = true;
  std::map<std::string, SceneLimit> limits;

  static UploadConfig defaults();
  const SceneLimit& limitFor(std::string_view scene) const;
  // The `upload` section of "/base/comm/publicConfig": {enabled, limits: {scene: {maxSizeMB,
  // extensions:[".png", …]}}}.
  nlohmann::json publicJson() const;
};

// Why a file was refused; message() gives the Chinese text for the envelope.
enum class Refusal { Disabled, Empty, NotImage, TooLarge, ExtensionNotAllowed };

struct UploadError {
  Refusal reason;
  std::string message;
};

struct StoredFile {
  std::string name;      // random stored name, e.g. "3f9c…e1.png"
  std::string urlPath;   // "/upload/" + name
  std::string mimeType;
  std::uint64_t size{};
};

class UploadStore {
 public:
  // The folder is created if missing. Throws std::runtime_error if it cannot be.
  UploadStore(std::filesystem::path folder, UploadConfig config = UploadConfig::defaults());

  const UploadConfig& config() const { return config_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Checks and stores one uploaded file. `sentName` and `sentType` are what the client claimed;
  // they are only used for the extension check of the scene, never for the stored name or type.
  // The file is written to a temporary name and renamed, so a failure leaves nothing behind.
  // Returns the stored file, or the refusal (std::runtime_error only for disk failures).
  struct Outcome {
    std::optional<StoredFile> file;
    std::optional<UploadError> error;
  };
  Outcome store(std::string_view bytes, std::string_view scene, std::string_view sentName) const;

  // Resolves a name taken from a "/upload/<name>" request to a file inside the folder. Only
  // names this store could have made are accepted (hex, one dot, known extension): anything
  // with '/', '\\', "..", NUL or other characters gives nullopt, as does a missing file.
  std::optional<std::filesystem::path> resolve(std::string_view name) const;

  // MIME type for a stored name's extension (for the Content-Type of the served file).
  static std::string mimeTypeForName(std::string_view name);

 private:
  std::filesystem::path folder_;
  UploadConfig config_;
};

}  // namespace mz::uploads
