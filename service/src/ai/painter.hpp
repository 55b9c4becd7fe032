// The built-in offline painter: draws real pictures with cairo, without any network. A picture
// follows its scene (cover, character portrait, world map), the chosen style and the tone named in
// the prompt; the same request always gives the same PNG bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mz::svc::ai {

// The code under which the offline painter is offered among the image models.
inline constexpr std::string_view kOfflinePainter = "mz-offline-painter";

struct PaintRequest {
  std::string scene;   // "cover", "character" or "world"
  std::string style;   // a cover style ("水墨玄幻" …) or a map style ("parchment" …); may be empty
  std::string prompt;  // the scene description (the tone is read from it: "暖色", "冷色" …)
  std::string title;
  int width = 768;
  int height = 1152;
  std::string sketchPng;  // world maps: the author's sketch as PNG bytes (empty: none)
  std::int64_t seed = 0;
};

// The PNG bytes of the picture. Throws std::runtime_error when cairo fails (or the sketch is not a
// readable PNG).
std::string paintOffline(const PaintRequest& r);

// "768x1152" (also "768*1152", "768×1152") → {768, 1152}; nullopt when malformed or outside
// 64…2048 a side.
std::optional<std::pair<int, int>> parseImageSize(std::string_view text);

// The bytes of a "data:image/png;base64,…" address; nullopt when it is not one or does not decode.
std::optional<std::string> pngFromDataUrl(std::string_view dataUrl);

// Width and height of PNG bytes (from the header); nullopt when they are not a PNG.
std::optional<std::pair<int, int>> pngSize(std::string_view bytes);

}  // namespace mz::svc::ai
