// Helpers shared by the writing routes: ownership checks and text limits. Another author's id is
// answered exactly like a missing one.
#pragma once

#include <string>

#include "app.hpp"
#include "store/chapters.hpp"

namespace mz::svc {

inline std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

inline std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// A text field limited to maxChars characters.
inline std::optional<std::string> optText(const json& b, std::string_view name, std::size_t maxChars,
                                          std::string_view label) {
  auto v = field::optStr(b, name, maxChars * 4 + 16);
  if (v && codePointCount(*v) > maxChars)
    badRequest(std::string(label) + "不能超过" + std::to_string(maxChars) + "个字");
  return v;
}

// A plan field (planMeta of a volume or chapter): absent keeps the stored plan, null clears it,
// an object of at most maxBytes (as JSON text) replaces it; anything else is refused.
inline store::PlanChange optPlan(const json& b, std::string_view name, std::size_t maxBytes = 256 * 1024) {
  auto it = b.find(name);
  if (it == b.end()) return std::nullopt;
  if (it->is_null()) return std::optional<std::string>{};
  if (!it->is_object()) badRequest(std::string(name) + " 必须是对象");
  auto text = it->dump();
  if (text.size() > maxBytes)
    badRequest(std::string(name) + " 不能超过" + std::to_string(maxBytes / 1024) + " KB");
  return std::optional<std::string>{std::move(text)};
}

using store::requireBook;
using store::requireChapter;
using store::requireVolume;
using store::touchBook;

// Parses stored JSON text back into a value (null when empty or unreadable).
inline json storedJson(const std::string& text) {
  if (text.empty()) return nullptr;
  auto j = parseJson(text);
  return j.is_discarded() ? json(nullptr) : j;
}

}  // namespace mz::svc
