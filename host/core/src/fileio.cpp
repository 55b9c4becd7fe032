#include "fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace mz::fileio {

namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  auto v = rng();
  for (int i = 0; i < 12; ++i, v >>= 4) s += kHex[v & 0xF];
  return s;
}

}  // namespace

std::optional<std::string> writeAtomically(const std::filesystem::path& target, std::string_view data) {
  namespace fs = std::filesystem;
  if (target.empty() || !target.has_filename()) return errnoText(EISDIR);
  std::error_code ec;
  // Refuse a folder up front: renaming over it would fail later with a less helpful text.
  if (fs::is_directory(target, ec)) return errnoText(EISDIR);

  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // A short name: the target's own name may already be near the file-name limit.
    tmp = dir / (".mz-" + randomSuffix() + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errnoText(errno);
  }
  if (fd < 0) return errnoText(EEXIST);

  // A replaced file keeps its permission bits.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return errnoText(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return errnoText(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return errnoText(err);
  }
  return std::nullopt;
}

}  // namespace mz::fileio
