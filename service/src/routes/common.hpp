// Helpers shared by the writing routes: ownership checks and text limits. Another author's id is
// answered exactly like a missing one.
#pragma once

#include <string>

#include "app.hpp"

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

inline void requireBook(Conn& c, std::int64_t userId, std::int64_t bookId) {
  if (!c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2 AND deleted=0", bookId, userId))
    notFound("作品不存在");
}

// Returns the volume's book id.
inline std::int64_t requireVolume(Conn& c, std::int64_t userId, std::int64_t volumeId) {
  auto b = c.scalar(
      "SELECT v.bookId FROM volumes v JOIN books b ON b.id=v.bookId "
      "WHERE v.id=?1 AND v.userId=?2 AND v.deleted=0 AND b.deleted=0",
      volumeId, userId);
  if (!b) notFound("分卷不存在");
  return *b;
}

// Returns the chapter's book id.
inline std::int64_t requireChapter(Conn& c, std::int64_t userId, std::int64_t chapterId) {
  auto b = c.scalar(
      "SELECT ch.bookId FROM chapters ch JOIN books b ON b.id=ch.bookId "
      "WHERE ch.id=?1 AND ch.userId=?2 AND ch.deleted=0 AND b.deleted=0",
      chapterId, userId);
  if (!b) notFound("章节不存在");
  return *b;
}

inline void touchBook(Conn& c, std::int64_t bookId, const std::string& now) {
  c.run("UPDATE books SET updateTime=?1 WHERE id=?2", now, bookId);
}

// Parses stored JSON text back into a value (null when empty or unreadable).
inline json storedJson(const std::string& text) {
  if (text.empty()) return nullptr;
  auto j = parseJson(text);
  return j.is_discarded() ? json(nullptr) : j;
}

}  // namespace mz::svc
