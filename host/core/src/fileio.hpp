// File writing shared by the program's commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mz::fileio {

// Writes `data` to a temporary file beside `target` and renames it over `target`, so the target
// is either the old file or the whole new one. Answers the system's error text on failure.
std::optional<std::string> writeAtomically(const std::filesystem::path& target, std::string_view data);

}  // namespace mz::fileio
