// The AI pictures of each author: what was asked, where the picture is kept (an upload address) or
// why it failed. Every function takes the author's id and touches only that author's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace mz::svc::store::images {

struct Image {
  std::int64_t id = 0;
  std::int64_t bookId = 0;
  std::string scene;  // "cover", "character", "world"
  std::string title;
  std::string prompt;
  std::string style;
  std::string imageUrl;  // empty when the generation failed
  std::string errorMsg;
  std::string createTime;
};

std::int64_t add(Conn& c, std::int64_t userId, const Image& image);

struct Page {
  std::vector<Image> list;
  std::int64_t total = 0;
};
// Newest first. `scene` set: only that scene; unset: the artist's pictures (every scene but
// covers). `bookId` set: only that book's.
Page page(Conn& c, std::int64_t userId, const std::optional<std::string>& scene, std::optional<std::int64_t> bookId,
          std::int64_t limit, std::int64_t offset);

// Deletes the records; false when any is not the author's (then nothing is deleted).
bool remove(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);

// Empties the gallery (of one book, or of every book): covers are kept. Returns the count removed.
std::int64_t clearGallery(Conn& c, std::int64_t userId, std::optional<std::int64_t> bookId);

}  // namespace mz::svc::store::images
