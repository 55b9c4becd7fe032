// A spreadsheet (.xlsx, Office Open XML) of one sheet: a header row and rows of text or numbers,
// written as the minimal set of parts spreadsheet programs need (cells as inline strings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mz::svc::store::rank {

using XlsxCell = std::variant<std::monostate, std::string, std::int64_t>;

std::string xlsx(const std::string& sheetName, const std::vector<std::string>& header,
                 const std::vector<std::vector<XlsxCell>>& rows);

}  // namespace mz::svc::store::rank
