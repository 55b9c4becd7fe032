// The bank of daily writing suggestions the inspiration insights pick from, written for this
// program. The order is part of what authors see day by day: add new entries at the end.
#pragma once

#include <string>
#include <vector>

namespace mz::svc::store::inspiration {

const std::vector<std::string>& suggestionBank();

}  // namespace mz::svc::store::inspiration
