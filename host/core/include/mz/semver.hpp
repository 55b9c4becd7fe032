// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build parts) and their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mz {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // ignored by the order
};

// Strict semantic-version text; a leading "v" is accepted. nullopt for anything else.
std::optional<SemVer> parseSemVer(std::string_view text);

// <0, 0, >0 like strcmp; build metadata does not count, a pre-release sorts before its release.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace mz
