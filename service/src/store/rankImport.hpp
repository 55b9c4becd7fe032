// Import of ranking snapshots from a file: CSV with a header line, or JSON Lines (one object per
// line), both with the same field names (service/README.md lists them). The whole file is read and
// checked first; a bad row stops the import with its line number and nothing is written. Then,
// in one transaction, every source and day the file names is replaced by the file's rows, and the
// sample data is removed for good.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace mz::svc::store::rank {

struct ImportResult {
  bool ok = false;
  std::string error;  // "第 N 行：…" for a bad row
  std::int64_t snapshots = 0;
  std::int64_t rows = 0;
};

// `name` (the file's name) decides the format: ".csv" is CSV, anything else JSON Lines.
ImportResult importFile(Database& db, std::string_view name, std::string_view bytes);

}  // namespace mz::svc::store::rank
