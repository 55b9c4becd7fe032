/*
 * Decides an upload's image type from its first bytes, applies the scene's size and extension
 * limits, and stores accepted bytes in one folder under a random 32-digit hex name. UploadConfig
 * maps scene names to limits and falls back to "default"; publicJson reports the same limits to
 * clients. store writes to a hidden ".part-" file and renames it into place only after every byte
 * is written and synced. resolve accepts back only names of the shape store makes, and
 * mimeTypeForName gives the served type for such a name.
 */
#include "uploads/uploads.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace mz::uploads {

namespace fs = std::filesystem;

namespace {

// Returns false instead of reading past the end when the buffer is too short.
bool at(std::string_view b, std::size_t off, std::string_view magic) {
  return b.size() >= off + magic.size() && b.substr(off, magic.size()) == magic;
}

std::uint32_t le32(std::string_view b, std::size_t off) {
  std::uint32_t v = 0;
  // Reads four bytes little-endian, with bytes 28 00 00 00 giving 40. The caller must make sure
  // off+4 is within the buffer.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  return v;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "jpeg" and "jpg" name the same kind.
std::string canonicalExt(std::string_view ext) {
  std::string e = lower(ext);
  // "jpe" maps to "jpg" as well, so comparisons treat all three names the same.
  if (e == "jpeg" || e == "jpe") return "jpg";
  return e;
}

std::string formatMB(double mb) {
  std::ostringstream os;
  // Whole values print without decimals, so 5 gives "5" and 2.5 gives "2.5".
  if (std::floor(mb) == mb) {
    os << static_cast<long long>(mb);
  } else {
    os << mb;
  }
  return os.str();
}

// The same set of extensions that sniff can return; resolve matches them exactly, in lower case.
const char* const kKnownExtensions[] = {"png", "jpg", "gif", "webp", "bmp", "ico", "avif"};

}  // namespace

std::optional<FileKind> sniff(std::string_view b) {
  if (at(b, 0, "\x89PNG\r\n\x1A\n")) return FileKind{"png", "image/png"};
  if (at(b, 0, "\xFF\xD8\xFF")) return FileKind{"jpg", "image/jpeg"};
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return FileKind{"gif", "image/gif"};
  // "VP8" at offset 12 covers the VP8, VP8L and VP8X chunk names.
  if (at(b, 0, "RIFF") && at(b, 8, "WEBP") && at(b, 12, "VP8")) return FileKind{"webp", "image/webp"};
  if (at(b, 4, "ftyp") && (at(b, 8, "avif") || at(b, 8, "avis"))) return FileKind{"avif", "image/avif"};
  // Requires at least 26 bytes, so le32 at offset 14 stays in bounds. The 32-bit value there must
  // be one of the listed sizes.
  if (at(b, 0, "BM") && b.size() >= 26) {
    const std::uint32_t dib = le32(b, 14);
    if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 108 || dib == 124)
      return FileKind{"bmp", "image/bmp"};
  }
  // Bytes 4–5 are the ICO image count, and requiring it to be non-zero rejects buffers that only
  // begin with the four header bytes.
  if (at(b, 0, std::string_view("\0\0\1\0", 4)) && b.size() >= 22 && (b[4] != 0 || b[5] != 0))
    return FileKind{"ico", "image/x-icon"};
  return std::nullopt;
}

UploadConfig UploadConfig::defaults() {
  UploadConfig c;
  c.limits["default"] = SceneLimit{5, {}};
  c.limits["avatar"] = SceneLimit{5, {}};
  c.limits["bookCover"] = SceneLimit{5, {}};
  c.limits["customBackground"] = SceneLimit{10, {}};
  c.limits["aiCover"] = SceneLimit{10, {}};
  c.limits["aiImage"] = SceneLimit{16, {}};
  return c;
}

const SceneLimit& UploadConfig::limitFor(std::string_view scene) const {
  static const SceneLimit fallback{};
  if (auto it = limits.find(std::string(scene)); it != limits.end()) return it->second;
  // An unknown scene uses "default", and when that entry is missing too, a static SceneLimit{}: 5
  // MB with any sniffed kind.
  if (auto it = limits.find("default"); it != limits.end()) return it->second;
  return fallback;
}

nlohmann::json UploadConfig::publicJson() const {
  nlohmann::json lim = nlohmann::json::object();
  for (const auto& [scene, l] : limits) {
    nlohmann::json e = {{"maxSizeMB", l.maxSizeMB}};
    if (!l.extensions.empty()) {
      nlohmann::json exts = nlohmann::json::array();
      for (const auto& x : l.extensions) {
        exts.push_back("." + x);
        // A scene with no extension list gets no "extensions" key at all, which means every
        // sniffed kind is allowed.
        if (x == "jpg") exts.push_back(".jpeg");  // names the author's files really carry
      }
      e["extensions"] = exts;
    }
    lim[scene] = e;
  }
  return {{"enabled", enabled}, {"limits", lim}};
}

UploadStore::UploadStore(fs::path folder, UploadConfig config) : folder_(std::move(folder)), config_(std::move(config)) {
  // sodium_init must succeed before store can call randombytes_buf.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_)) {
    throw std::runtime_error("cannot create upload folder " + folder_.string() + ": " + ec.message());
  }
}

UploadStore::Outcome UploadStore::store(std::string_view bytes, std::string_view scene,
                                        std::string_view sentName) const {
  auto refuse = [](Refusal r, std::string msg) { return Outcome{std::nullopt, UploadError{r, std::move(msg)}}; };
  if (!config_.enabled) return refuse(Refusal::Disabled, "上传功能暂未开放");
  if (bytes.empty()) return refuse(Refusal::Empty, "未选择文件");
  const SceneLimit& limit = config_.limitFor(scene);
  // Example: 5 MB is 5 × 1024 × 1024 = 5242880 bytes. A file of exactly that size passes, and one
  // byte more is refused.
  const double maxBytes = limit.maxSizeMB * 1024.0 * 1024.0;
  if (static_cast<double>(bytes.size()) > maxBytes) {
    return refuse(Refusal::TooLarge, "图片大小不能超过 " + formatMB(limit.maxSizeMB) + "MB");
  }
  const auto kind = sniff(bytes);
  if (!kind) return refuse(Refusal::NotImage, "仅支持上传图片");
  if (!limit.extensions.empty()) {
    // Both the real kind and the name the author sees must be in the list.
    std::string sentExt;
    // A sent name with no dot gives an empty extension, which never matches a listed one. Example:
    // with only png listed, a JPEG named a.png is refused because of its real kind.
    if (const auto dot = sentName.rfind('.'); dot != std::string_view::npos) sentExt = canonicalExt(sentName.substr(dot + 1));
    bool kindOk = false, nameOk = false;
    std::string list;
    for (const auto& x : limit.extensions) {
      kindOk |= canonicalExt(x) == kind->extension;
      nameOk |= canonicalExt(x) == sentExt;
      list += (list.empty() ? "." : "、.") + x;
    }
    if (!kindOk || !nameOk) return refuse(Refusal::ExtensionNotAllowed, "仅支持 " + list + " 格式");
  }

  // 16 random bytes become 32 lower-case hex digits, which is the shape resolve checks for.
  unsigned char rnd[16];
  randombytes_buf(rnd, sizeof rnd);
  char hex[sizeof rnd * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
  const std::string name = std::string(hex) + "." + kind->extension;
  const fs::path finalPath = folder_ / name;
  const fs::path tmpPath = folder_ / (".part-" + std::string(hex));

  // O_EXCL fails if the temporary file already exists, and O_NOFOLLOW refuses a symlink placed at
  // that path.
  const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::runtime_error("cannot write upload: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  bool ok = true;
  // The loop retries partial writes and writes interrupted by EINTR until every byte is out.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // errno is saved here because fsync and close can overwrite it.
  const int err = errno;
  ok = ok && ::fsync(fd) == 0;
  // close runs even after a failed write or fsync, so the descriptor is never leaked.
  ok = (::close(fd) == 0) && ok;
  std::error_code ec;
  if (ok) fs::rename(tmpPath, finalPath, ec);
  // On any failure the temporary file is removed before the exception, so no partial file stays in
  // the folder.
  if (!ok || ec) {
    fs::remove(tmpPath, ec);
    throw std::runtime_error("cannot write upload: " + std::string(std::strerror(ok ? EIO : err)));
  }
  return Outcome{StoredFile{name, "/upload/" + name, kind->mimeType, bytes.size()}, std::nullopt};
}

std::optional<fs::path> UploadStore::resolve(std::string_view name) const {
  // Exactly what store() makes: 32 lower-case hex digits, a dot, a known extension.
  if (name.size() < 34 || name.size() > 40 || name[32] != '.') return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const std::string_view ext = name.substr(33);
  bool known = false;
  for (const char* k : kKnownExtensions) known |= ext == k;
  if (!known) return std::nullopt;
  const fs::path p = folder_ / std::string(name);
  std::error_code ec;
  // symlink_status does not follow links, so a symlink in the folder is refused even if it points
  // at a regular file.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  return p;
}

std::string UploadStore::mimeTypeForName(std::string_view name) {
  const auto dot = name.rfind('.');
  // "jpeg" and "jpe" map like "jpg". A name without a dot or with an unknown extension gets
  // application/octet-stream.
  const std::string ext = dot == std::string_view::npos ? std::string() : canonicalExt(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "avif") return "image/avif";
  return "application/octet-stream";
}

}  // namespace mz::uploads
