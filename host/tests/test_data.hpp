// Test data kept in the repository (host/tests/data/, see its README for where each file comes
// from). The build hands the tests the repository's root as MZ_SOURCE_DIR.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace mz::test {

inline std::filesystem::path repoPath(const std::string& relative) {
  return std::filesystem::path(MZ_SOURCE_DIR) / relative;
}

// Parses a JSON file under the repository root; a missing or unreadable file is an error that
// names the path looked for, so a test never passes on data it did not read.
inline nlohmann::json loadRepoJson(const std::string& relative) {
  const auto path = repoPath(relative);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("test data missing: " + path.string());
  try {
    return nlohmann::json::parse(file);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("test data unreadable: " + path.string() + ": " + e.what());
  }
}

}  // namespace mz::test
