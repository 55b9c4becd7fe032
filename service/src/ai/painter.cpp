/*
 * Paints pictures with cairo without any outside service, alongside helpers that read PNG sizes,
 * picture sizes and PNG data URLs. paintOffline seeds one generator from the request's scene,
 * style, prompt and number, and picks a palette tint from the prompt. It then draws a world map, a
 * portrait or one of six cover styles, lays grain over the result and encodes it as PNG. Every
 * routine draws its randomness from that single generator in call order, so the same request gives
 * the same picture. Adding, removing or reordering any draw changes everything drawn after it.
 * Colours pass through the Palette, so a tone named in the prompt shifts every routine alike.
 */
#include "ai/painter.hpp"

#include <cairo.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mz::svc::ai {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A small deterministic generator (splitmix64): the same request draws the same picture.
class Rng {
 public:
  // Two generators built with the same seed give the same sequence.
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits of a draw and divides them by the constant, giving a fraction below 1;
  // range stretches that fraction onto [a, b).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  double range(double a, double b) { return a + (b - a) * unit(); }
  // Plain modulo of a 64-bit draw, so n must be positive; below(4) gives 0 to 3.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t s_;
};

// Each byte is xored in and then multiplied; passing an earlier hash as h chains several strings
// into one value.
std::uint64_t fnv(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Rgb {
  double r, g, b;
};

// Splits 0xRRGGBB into channels from 0 to 1, e.g. 0xff8000 gives {1, about 0.502, 0}.
Rgb hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void set(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// The palette of a picture: its tone shifts every colour a little towards the tone's swatch.
struct Palette {
  Rgb tint{0, 0, 0};
  double amount = 0;
  // With amount 0.22, a colour moves 22% of the way to the tint; the default amount 0 leaves
  // colours unchanged.
  Rgb operator()(unsigned v) const { return mix(hex(v), tint, amount); }
};

Palette paletteFor(std::string_view prompt) {
  struct Tone {
    const char* name;
    unsigned colour;
    double amount;
  };
  static const Tone tones[] = {{"暖色", 0xb06935, 0.22}, {"冷色", 0x2c3e50, 0.25}, {"明亮", 0xffffff, 0.25},
                               {"暗黑", 0x1d1e22, 0.35}, {"清新", 0x67c23a, 0.18}};
  // Tones are tried in array order and the first name found in the prompt wins, so a prompt that
  // names two tones gets only the earlier one.
  for (auto& t : tones)
    if (prompt.find(t.name) != std::string_view::npos) return {hex(t.colour), t.amount};
  return {};
}

void verticalGradient(cairo_t* cr, double w, double h, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// Fades from alpha at the centre to clear at radius, filling only that circle.
void glow(cairo_t* cr, double x, double y, double radius, Rgb c, double alpha) {
  cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, radius);
  cairo_pattern_add_color_stop_rgba(p, 0, c.r, c.g, c.b, alpha);
  cairo_pattern_add_color_stop_rgba(p, 1, c.r, c.g, c.b, 0);
  cairo_set_source(cr, p);
  cairo_arc(cr, x, y, radius, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// A grain laid over the whole picture: a small tile of random specks, repeated.
void grain(cairo_t* cr, double w, double h, Rng& rng, double strength) {
  // Each pixel of the 96 by 96 tile takes two draws, 18432 in all, whatever the picture's size.
  const int n = 96;
  SurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n), cairo_surface_destroy);
  cairo_surface_flush(tile.get());
  unsigned char* data = cairo_image_surface_get_data(tile.get());
  const int stride = cairo_image_surface_get_stride(tile.get());
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
      // Alpha is at most strength times 255, e.g. strength 0.06 gives at most 15.
      const auto a = static_cast<std::uint32_t>(rng.unit() * strength * 255);
      const bool light = rng.unit() < 0.5;
      const std::uint32_t v = light ? a : 0;  // premultiplied: white specks or black specks
      *px = (a << 24) | (v << 16) | (v << 8) | v;
    }
  // Tells cairo the pixels were written directly; the flush before it came before any pixel was
  // touched.
  cairo_surface_mark_dirty(tile.get());
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile.get());
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void vignette(cairo_t* cr, double w, double h, double alpha) {
  // Half the diagonal reaches the corners: the shade is clear out to 45% of that distance and
  // reaches alpha at the corners.
  const double r = std::hypot(w, h) / 2;
  cairo_pattern_t* p = cairo_pattern_create_radial(w / 2, h / 2, r * 0.45, w / 2, h / 2, r);
  cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, alpha);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// A ridge of mountains across the picture, filled down to the bottom.
void ridge(cairo_t* cr, double w, double h, double base, double height, Rng& rng, Rgb c, double alpha) {
  const int n = 48;
  std::vector<double> ys(n + 1);
  // Starts inside the band and wanders by up to 22% of height per step, clamped to [base - height,
  // base], where a smaller y is higher.
  double y = base - rng.unit() * height;
  for (int i = 0; i <= n; ++i) {
    y += rng.range(-1, 1) * height * 0.22;
    y = std::clamp(y, base - height, base);
    ys[static_cast<std::size_t>(i)] = y;
  }
  // A peak or two stand above the rest.
  for (int k = 0; k < 2; ++k) {
    // at runs from 4 to 43, so at ± 4 stays within the 49 heights. Peaks come after the clamp and
    // may rise above the band: the centre is lifted by 0.45 height, the ends by 0.09 height.
    int at = rng.below(n - 8) + 4;
    for (int d = -4; d <= 4; ++d) ys[static_cast<std::size_t>(at + d)] -= height * 0.45 * (1 - std::abs(d) / 5.0);
  }
  // Runs from the bottom-left, along the ridge, to the bottom-right and closes, so the fill covers
  // everything below the line.
  cairo_move_to(cr, 0, h);
  for (int i = 0; i <= n; ++i) cairo_line_to(cr, w * i / n, ys[static_cast<std::size_t>(i)]);
  cairo_line_to(cr, w, h);
  cairo_close_path(cr);
  // Starts above the highest point the ridge can reach and fades to 35% of alpha at the bottom.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, base - height * 1.4, 0, h);
  cairo_pattern_add_color_stop_rgba(p, 0, c.r, c.g, c.b, alpha);
  cairo_pattern_add_color_stop_rgba(p, 1, c.r, c.g, c.b, alpha * 0.35);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void mist(cairo_t* cr, double w, double y, double thick, Rgb c, double alpha) {
  // A band 2·thick tall, clear at both edges and at alpha along y.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y - thick, 0, y + thick);
  cairo_pattern_add_color_stop_rgba(p, 0, c.r, c.g, c.b, 0);
  cairo_pattern_add_color_stop_rgba(p, 0.5, c.r, c.g, c.b, alpha);
  cairo_pattern_add_color_stop_rgba(p, 1, c.r, c.g, c.b, 0);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, 0, y - thick, w, thick * 2);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void sparkle(cairo_t* cr, double x, double y, double r) {
  cairo_move_to(cr, x, y - r);
  // Both control points sit at the centre and pull each side inward, giving a four-pointed star
  // with concave sides.
  cairo_curve_to(cr, x, y, x, y, x + r, y);
  cairo_curve_to(cr, x, y, x, y, x, y + r);
  cairo_curve_to(cr, x, y, x, y, x - r, y);
  cairo_curve_to(cr, x, y, x, y, x, y - r);
  cairo_fill(cr);
}

void branch(cairo_t* cr, double x, double y, double len, double angle, int depth, Rng& rng) {
  // At depth 8 a tree has at most 255 segments. Each child is 60–80% as long and turned 0.2–0.6
  // radians left or right, and a segment shorter than 2 ends its subtree.
  if (depth == 0 || len < 2) return;
  double x2 = x + std::cos(angle) * len, y2 = y + std::sin(angle) * len;
  cairo_set_line_width(cr, std::max(0.6, depth * 1.1));
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  branch(cr, x2, y2, len * rng.range(0.6, 0.8), angle - rng.range(0.2, 0.6), depth - 1, rng);
  branch(cr, x2, y2, len * rng.range(0.6, 0.8), angle + rng.range(0.2, 0.6), depth - 1, rng);
}

// ---- cover styles -----------------------------------------------------------------------------

void inkFantasy(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  verticalGradient(cr, w, h, pal(0xf1ebdd), pal(0xd8cfbd));
  glow(cr, w * rng.range(0.25, 0.75), h * 0.2, w * 0.5, pal(0xffffff), 0.5);
  set(cr, pal(0xb8322a), 0.85);
  cairo_arc(cr, w * rng.range(0.6, 0.8), h * rng.range(0.12, 0.2), w * 0.07, 0, 2 * kPi);
  cairo_fill(cr);
  const unsigned inks[] = {0xa9a59c, 0x7d7a72, 0x4b4944, 0x1f1e1c};
  for (int i = 0; i < 4; ++i) {
    // Ridges go from far to near: i 0 stands on 0.45h, is 0.2h tall at alpha 0.55; i 3 stands on
    // 0.84h, is 0.11h tall at alpha 0.91.
    double base = h * (0.45 + i * 0.13);
    ridge(cr, w, h, base, h * (0.2 - i * 0.03), rng, pal(inks[i]), 0.55 + i * 0.12);
    mist(cr, w, base + h * 0.02, h * 0.05, pal(0xf4efe4), 0.55);
  }
  set(cr, pal(0x1f1e1c), 0.5);
  for (int i = 0; i < 40; ++i) {
    cairo_arc(cr, rng.range(0, w), rng.range(h * 0.05, h), rng.range(0.5, 3.5), 0, 2 * kPi);
    cairo_fill(cr);
  }
}

void cyberXianxia(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  verticalGradient(cr, w, h, pal(0x0b0f2a), pal(0x2a0b3a));
  const double cx = w / 2, cy = h * rng.range(0.32, 0.4);
  glow(cr, cx, cy, w * 0.7, pal(0x7b2ff7), 0.55);
  cairo_set_line_width(cr, w * 0.006);
  for (int i = 0; i < 5; ++i) {
    set(cr, pal(i % 2 ? 0x00e5ff : 0xff3dcb), 0.7 - i * 0.1);
    // Rings grow by 0.07w from 0.16w and fade by 0.1 each, each a partial arc with random start
    // and end angles.
    cairo_arc(cr, cx, cy, w * (0.16 + i * 0.07), rng.range(0, kPi), rng.range(kPi * 1.2, kPi * 2.6));
    cairo_stroke(cr);
  }
  // The floor's neon grid, drawn in perspective towards the horizon.
  const double horizon = h * 0.66;
  cairo_set_line_width(cr, 1.2);
  set(cr, pal(0x00e5ff), 0.45);
  // Lines fan out from 0.02w apart at the horizon to 0.16w apart at the bottom, giving the
  // perspective.
  for (int i = -12; i <= 12; ++i) {
    cairo_move_to(cr, cx + i * w * 0.02, horizon);
    cairo_line_to(cr, cx + i * w * 0.16, h);
    cairo_stroke(cr);
  }
  for (int i = 1; i < 12; ++i) {
    // The power 1.8 crowds the cross lines towards the horizon: i 1 lies about 1% of the way down,
    // i 6 about 29%.
    double y = horizon + (h - horizon) * std::pow(i / 12.0, 1.8);
    cairo_move_to(cr, 0, y);
    cairo_line_to(cr, w, y);
    cairo_stroke(cr);
  }
  for (int i = 0; i < 30; ++i) {
    set(cr, pal(rng.unit() < 0.5 ? 0xff3dcb : 0x00e5ff), rng.range(0.2, 0.6));
    double x = rng.range(0, w);
    cairo_rectangle(cr, x, rng.range(0, horizon), 1.5, rng.range(h * 0.03, h * 0.2));
    cairo_fill(cr);
  }
}

void suspense(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  verticalGradient(cr, w, h, pal(0x15171c), pal(0x050506));
  const double mx = w * rng.range(0.3, 0.7), my = h * rng.range(0.16, 0.26);
  glow(cr, mx, my, w * 0.45, pal(0xc9d3d6), 0.35);
  set(cr, pal(0xe4e6e1), 0.92);
  cairo_arc(cr, mx, my, w * 0.11, 0, 2 * kPi);
  cairo_fill(cr);
  set(cr, pal(0x050506), 1);
  ridge(cr, w, h, h * 0.86, h * 0.06, rng, pal(0x050506), 1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int t = 0; t < 2; ++t) {
    set(cr, pal(0x050506), 1);
    // One tree grows near each side from 0.88h, pointing straight up (−π/2, because cairo's y
    // grows downward).
    branch(cr, w * (t ? rng.range(0.72, 0.9) : rng.range(0.08, 0.25)), h * 0.88, h * 0.13, -kPi / 2, 8, rng);
  }
  for (int i = 0; i < 3; ++i) mist(cr, w, h * (0.6 + i * 0.1), h * 0.06, pal(0x9aa3a8), 0.18);
  cairo_set_line_width(cr, 1);
  set(cr, pal(0xaab4b8), 0.18);
  // 120 short slanted strokes over the whole picture.
  for (int i = 0; i < 120; ++i) {
    double x = rng.range(0, w), y = rng.range(0, h);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - w * 0.01, y + h * 0.03);
    cairo_stroke(cr);
  }
  vignette(cr, w, h, 0.85);
}

void classicalRomance(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  verticalGradient(cr, w, h, pal(0xfbe9e7), pal(0xf3d1c8));
  const double cx = w / 2, cy = h * 0.4, r = w * 0.36;
  glow(cr, cx, cy, r * 1.6, pal(0xfff4e6), 0.8);
  cairo_set_line_width(cr, w * 0.012);
  set(cr, pal(0xc9a063), 0.8);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_stroke(cr);
  set(cr, pal(0xf7dfe0), 0.7);
  cairo_arc(cr, cx, cy, r * 0.96, 0, 2 * kPi);
  cairo_fill(cr);
  // Curtains hanging from the top corners.
  for (int side = 0; side < 2; ++side) {
    set(cr, pal(0xd98c9a), 0.55);
    double x0 = side ? w : 0, dir = side ? -1 : 1;
    cairo_move_to(cr, x0, 0);
    cairo_line_to(cr, x0 + dir * w * 0.38, 0);
    cairo_curve_to(cr, x0 + dir * w * 0.2, h * 0.2, x0 + dir * w * 0.12, h * 0.45, x0 + dir * w * 0.02, h * 0.7);
    cairo_line_to(cr, x0, h * 0.7);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  for (int i = 0; i < 70; ++i) {
    // Saving and restoring around each petal stops the translate, rotate and half-height scale
    // from piling up.
    cairo_save(cr);
    cairo_translate(cr, rng.range(0, w), rng.range(0, h));
    cairo_rotate(cr, rng.range(0, 2 * kPi));
    cairo_scale(cr, 1, 0.5);
    set(cr, pal(rng.unit() < 0.5 ? 0xe7879a : 0xf6b7c3), rng.range(0.4, 0.85));
    cairo_arc(cr, 0, 0, rng.range(w * 0.008, w * 0.02), 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

void urbanRealism(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  verticalGradient(cr, w, h, pal(0x23324d), pal(0xe89a5f));
  glow(cr, w * rng.range(0.2, 0.8), h * 0.62, w * 0.6, pal(0xffc27a), 0.45);
  // Two rows of buildings, the near one darker, with lit windows.
  for (int row = 0; row < 2; ++row) {
    // Starts slightly left of 0, so the first building may be cut by the edge, and adds buildings
    // until the row passes the right edge.
    double x = -rng.range(0, w * 0.05);
    while (x < w) {
      double bw = rng.range(w * 0.06, w * 0.16);
      double bh = rng.range(h * 0.15, h * (row ? 0.38 : 0.5));
      // Row 0 stands on 0.9h with lighter walls; row 1 stands on 0.98h, darker, and is drawn over
      // it.
      double top = h * (row ? 0.98 : 0.9) - bh;
      set(cr, pal(row ? 0x111722 : 0x2c3546), 1);
      cairo_rectangle(cr, x, top, bw, h - top);
      cairo_fill(cr);
      // Windows sit on a grid inside each building, and each is lit with chance 0.35.
      for (double wy = top + h * 0.015; wy < h - h * 0.02; wy += h * 0.022)
        for (double wx = x + bw * 0.12; wx < x + bw * 0.85; wx += bw * 0.2)
          if (rng.unit() < 0.35) {
            set(cr, pal(0xffd27f), rng.range(0.5, 0.95));
            cairo_rectangle(cr, wx, wy, bw * 0.1, h * 0.01);
            cairo_fill(cr);
          }
      x += bw + rng.range(0, w * 0.02);
    }
  }
  mist(cr, w, h * 0.72, h * 0.08, pal(0xf5c89a), 0.25);
}

void anime(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  verticalGradient(cr, w, h, pal(0x8ec5ff), pal(0xffd6ec));
  for (int c = 0; c < 5; ++c) {
    double cx = rng.range(0, w), cy = rng.range(h * 0.3, h * 0.9);
    set(cr, pal(0xffffff), 0.85);
    for (int k = 0; k < 6; ++k) {
      cairo_arc(cr, cx + rng.range(-w * 0.12, w * 0.12), cy + rng.range(-h * 0.02, h * 0.02), rng.range(w * 0.05, w * 0.1),
                0, 2 * kPi);
      cairo_fill(cr);
    }
  }
  for (int i = 0; i < 24; ++i) glow(cr, rng.range(0, w), rng.range(0, h), rng.range(w * 0.02, w * 0.08), pal(0xfff3b0), 0.5);
  set(cr, pal(0xffffff), 0.95);
  for (int i = 0; i < 30; ++i) sparkle(cr, rng.range(0, w), rng.range(0, h * 0.6), rng.range(w * 0.006, w * 0.025));
}

// ---- character portraits ----------------------------------------------------------------------

void portrait(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal) {
  static const unsigned backs[][2] = {{0x2b2f45, 0x7b5d8f}, {0x1f3b3a, 0x8fb7a0}, {0x3d2a26, 0xd9a46f}, {0x26344f, 0xa6c1e0}};
  const auto& b = backs[rng.below(4)];
  verticalGradient(cr, w, h, pal(b[0]), pal(b[1]));
  const double cx = w / 2, headY = h * 0.34, headR = std::min(w, h) * 0.11;
  glow(cr, cx, headY, std::min(w, h) * 0.5, pal(0xfff1d6), 0.5);
  Rgb robe = pal(rng.unit() < 0.5 ? 0x1b1d2a : 0x6e1f2a);
  // Shoulders and robe.
  cairo_move_to(cr, cx - w * 0.42, h);
  cairo_curve_to(cr, cx - w * 0.4, h * 0.62, cx - w * 0.2, h * 0.5, cx, h * 0.5);
  cairo_curve_to(cr, cx + w * 0.2, h * 0.5, cx + w * 0.4, h * 0.62, cx + w * 0.42, h);
  cairo_close_path(cr);
  set(cr, robe, 1);
  cairo_fill(cr);
  // The collar.
  set(cr, pal(0xe9d8b4), 0.9);
  cairo_set_line_width(cr, w * 0.015);
  cairo_move_to(cr, cx - w * 0.08, h * 0.52);
  cairo_line_to(cr, cx, h * 0.66);
  cairo_line_to(cr, cx + w * 0.08, h * 0.52);
  cairo_stroke(cr);
  // Neck and head.
  set(cr, pal(0xf0cfb0), 1);
  cairo_rectangle(cr, cx - headR * 0.35, headY + headR * 0.7, headR * 0.7, h * 0.5 - headY - headR * 0.6);
  cairo_fill(cr);
  cairo_save(cr);
  // The arc is added under the scale, so its path stays an ellipse after the restore; the fill
  // then uses the restored transform.
  cairo_translate(cr, cx, headY);
  cairo_scale(cr, 0.85, 1.05);
  cairo_arc(cr, 0, 0, headR, 0, 2 * kPi);
  cairo_restore(cr);
  cairo_fill(cr);
  // Hair falling past the shoulders.
  Rgb hair = pal(rng.unit() < 0.5 ? 0x14110f : 0x5b3a29);
  set(cr, hair, 1);
  cairo_arc(cr, cx, headY - headR * 0.1, headR * 1.02, kPi, 2 * kPi);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 26; ++i) {
    // Strands alternate sides: odd i goes right, even i goes left.
    double side = i % 2 ? 1 : -1;
    double x0 = cx + side * headR * rng.range(0.5, 0.95);
    cairo_set_line_width(cr, rng.range(w * 0.004, w * 0.012));
    cairo_move_to(cr, x0, headY - headR * 0.2);
    cairo_curve_to(cr, x0 + side * w * 0.05, headY + headR, x0 + side * rng.range(0, w * 0.08), h * 0.55,
                   x0 + side * rng.range(w * 0.02, w * 0.12), h * rng.range(0.6, 0.75));
    cairo_stroke(cr);
  }
  for (int i = 0; i < 40; ++i) glow(cr, rng.range(0, w), rng.range(0, h), rng.range(2, w * 0.02), pal(0xfff6de), 0.6);
}

// ---- world maps -------------------------------------------------------------------------------

struct MapLook {
  unsigned sea, land, line, mountain;
  double grain;
};

// Any style other than the three named gets the parchment look.
MapLook mapLook(std::string_view style) {
  if (style == "satellite") return {0x123a5c, 0x5f7d3f, 0xd9e4c8, 0x8c7a5b, 0.08};
  if (style == "lineart") return {0xffffff, 0xffffff, 0x111111, 0x111111, 0.02};
  if (style == "rpg") return {0x3aa7b5, 0x8fc25a, 0x3b2b1a, 0x7a5c3a, 0.04};
  return {0xcdb98f, 0xe8d9b0, 0x5b3a1f, 0x7a5532, 0.12};  // parchment
}

void blob(cairo_t* cr, double cx, double cy, double r, Rng& rng) {
  // Fourteen points at even angles, each radius jittered between 0.6 and 1.25 and each height
  // squashed to 0.8.
  const int n = 14;
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < n; ++i) {
    double a = 2 * kPi * i / n, rr = r * rng.range(0.6, 1.25);
    pts.push_back({cx + std::cos(a) * rr, cy + std::sin(a) * rr * 0.8});
  }
  // The modulo wraps, so the last point pairs with the first.
  auto mid = [&](int i) {
    auto& p = pts[static_cast<std::size_t>((i + n) % n)];
    auto& q = pts[static_cast<std::size_t>((i + 1 + n) % n)];
    return std::pair<double, double>{(p.first + q.first) / 2, (p.second + q.second) / 2};
  };
  auto m0 = mid(0);
  cairo_move_to(cr, m0.first, m0.second);
  // Each curve runs from one midpoint to the next, with the point between them as both control
  // points, giving a smooth closed outline; the caller fills and strokes the path.
  for (int i = 1; i <= n; ++i) {
    auto& p = pts[static_cast<std::size_t>(i % n)];
    auto m = mid(i);
    cairo_curve_to(cr, p.first, p.second, p.first, p.second, m.first, m.second);
  }
  cairo_close_path(cr);
}

void worldMap(cairo_t* cr, double w, double h, Rng& rng, const Palette& pal, std::string_view style,
              cairo_surface_t* sketch) {
  const MapLook look = mapLook(style);
  const bool lines = style == "lineart";
  set(cr, pal(look.sea), 1);
  cairo_paint(cr);
  if (!lines) glow(cr, w / 2, h / 2, std::max(w, h) * 0.7, pal(look.land), 0.25);
  const double unit = std::min(w, h);
  const int continents = 2 + rng.below(3);
  for (int i = 0; i < continents; ++i) {
    double cx = rng.range(w * 0.2, w * 0.8), cy = rng.range(h * 0.2, h * 0.8), r = rng.range(unit * 0.12, unit * 0.24);
    blob(cr, cx, cy, r, rng);
    set(cr, pal(look.land), 1);
    // Keeps the outline so the stroke that follows draws the coast.
    cairo_fill_preserve(cr);
    set(cr, pal(look.line), 0.85);
    cairo_set_line_width(cr, unit * 0.004);
    cairo_stroke(cr);
    // Mountains as small peaks, a river towards the coast.
    set(cr, pal(look.mountain), 0.9);
    cairo_set_line_width(cr, unit * 0.003);
    for (int m = 0; m < 6; ++m) {
      double mx = cx + rng.range(-r * 0.5, r * 0.5), my = cy + rng.range(-r * 0.4, r * 0.4), s = unit * 0.02;
      cairo_move_to(cr, mx - s, my + s * 0.6);
      cairo_line_to(cr, mx, my - s * 0.8);
      cairo_line_to(cr, mx + s, my + s * 0.6);
      cairo_stroke(cr);
    }
    set(cr, pal(style == "lineart" ? 0x111111 : 0x2f6f9f), 0.8);
    cairo_move_to(cr, cx, cy);
    cairo_curve_to(cr, cx + rng.range(-r, r) * 0.5, cy + rng.range(-r, r) * 0.5, cx + rng.range(-r, r) * 0.8,
                   cy + rng.range(-r, r) * 0.8, cx + rng.range(-r, r), cy + rng.range(-r, r));
    cairo_stroke(cr);
  }
  if (style == "rpg") {
    set(cr, pal(0xffffff), 0.18);
    cairo_set_line_width(cr, 1);
    for (double x = 0; x < w; x += unit / 16) {
      cairo_move_to(cr, x, 0);
      cairo_line_to(cr, x, h);
    }
    for (double y = 0; y < h; y += unit / 16) {
      cairo_move_to(cr, 0, y);
      cairo_line_to(cr, w, y);
    }
    cairo_stroke(cr);
  }
  // The compass rose in a corner.
  const double rx = w - unit * 0.1, ry = h - unit * 0.1, rs = unit * 0.05;
  set(cr, pal(look.line), 0.9);
  // Four triangles, each turned a quarter turn from the last, make the rose.
  for (int k = 0; k < 4; ++k) {
    cairo_save(cr);
    cairo_translate(cr, rx, ry);
    cairo_rotate(cr, k * kPi / 2);
    cairo_move_to(cr, 0, -rs);
    cairo_line_to(cr, rs * 0.22, 0);
    cairo_line_to(cr, -rs * 0.22, 0);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  // The author's sketch, scaled to fit the map and drawn in the map's ink.
  if (sketch) {
    // Scaled by the smaller ratio and centred: a 1024×768 map with a 512×512 sketch gives s 1.5,
    // drawn 768×768 at x offset 128.
    const double sw = cairo_image_surface_get_width(sketch), sh = cairo_image_surface_get_height(sketch);
    if (sw > 0 && sh > 0) {
      const double s = std::min(w / sw, h / sh);
      cairo_save(cr);
      cairo_translate(cr, (w - sw * s) / 2, (h - sh * s) / 2);
      cairo_scale(cr, s, s);
      set(cr, pal(look.line), 0.95);
      // The sketch's alpha is the mask, so only its drawn parts take the line colour.
      cairo_mask_surface(cr, sketch, 0, 0);
      cairo_restore(cr);
    }
  }
  (void)lines;
}

// Appends each encoded chunk to the std::string passed as closure, and always reports success.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct ReadCursor {
  std::string_view bytes;
  std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* c = static_cast<ReadCursor*>(closure);
  // Fails when fewer bytes remain than cairo asks for, so a truncated sketch ends as an error
  // surface.
  if (c->bytes.size() - c->at < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(c->bytes.data() + c->at, length, data);
  c->at += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::pair<int, int>> pngSize(std::string_view b) {
  // Needs the PNG signature and IHDR as the first chunk type at offset 12; width and height are
  // the big-endian words at offsets 16 and 20.
  if (b.size() < 24 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1A\n", 8) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto be32 = [&](std::size_t off) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[off + i]);
    return v;
  };
  auto w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 100000 || h > 100000) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<std::pair<int, int>> parseImageSize(std::string_view text) {
  // Tries 'x', then '*', then '×'; the last takes several bytes in UTF-8, so sepLen records how
  // far to skip.
  std::size_t sep = text.find('x');
  std::size_t sepLen = 1;
  if (sep == std::string_view::npos) sep = text.find('*');
  if (sep == std::string_view::npos) {
    sep = text.find("×");
    sepLen = std::string_view("×").size();
  }
  if (sep == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<int> {
    // At most five digits, so v stays at or below 99999 and cannot overflow.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto w = number(text.substr(0, sep)), h = number(text.substr(sep + sepLen));
  // "1024x768" gives (1024, 768); "32x32" and "4096x100" fail the 64–2048 bounds; "1024X768" finds
  // no separator.
  if (!w || !h || *w < 64 || *h < 64 || *w > 2048 || *h > 2048) return std::nullopt;
  return std::pair<int, int>{*w, *h};
}

std::optional<std::string> pngFromDataUrl(std::string_view url) {
  constexpr std::string_view head = "data:image/png;base64,";
  if (url.size() <= head.size() || url.substr(0, head.size()) != head) return std::nullopt;
  auto b64 = url.substr(head.size());
  std::string out(b64.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Line breaks and spaces inside the payload are skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), "\r\n ",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  // The decoded bytes must carry a readable PNG header.
  if (!pngSize(out)) return std::nullopt;
  return out;
}

std::string paintOffline(const PaintRequest& r) {
  const int w = r.width, h = r.height;
  // RGB24 has no alpha, so the result is opaque; a size cairo cannot make leaves an error surface,
  // which throws.
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot make the picture");
  CairoPtr cr(cairo_create(surface.get()), cairo_destroy);

  SurfacePtr sketch(nullptr, cairo_surface_destroy);
  if (!r.sketchPng.empty()) {
    ReadCursor cursor{r.sketchPng};
    sketch.reset(cairo_image_surface_create_from_png_stream(&readPng, &cursor));
    if (cairo_surface_status(sketch.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("草图无法读取");
  }

  // Each field is hashed on top of the last with a different xor between them, and the request's
  // number is spread by a multiplication at the end.
  std::uint64_t seed = fnv(r.scene);
  seed = fnv(r.style, seed ^ 0x5bd1e995ull);
  seed = fnv(r.prompt, seed ^ 0x27d4eb2full);
  seed ^= static_cast<std::uint64_t>(r.seed) * 0x9E3779B97F4A7C15ull;
  Rng rng(seed);
  const Palette pal = paletteFor(r.prompt);
  const double dw = w, dh = h;
  cairo_t* c = cr.get();

  if (r.scene == "world") {
    worldMap(c, dw, dh, rng, pal, r.style, sketch.get());
  } else if (r.scene == "character") {
    portrait(c, dw, dh, rng, pal);
  } else {
    using Draw = void (*)(cairo_t*, double, double, Rng&, const Palette&);
    struct Style {
      std::string_view name;
      Draw draw;
    };
    static const Style styles[] = {{"水墨玄幻", inkFantasy},       {"赛博修仙", cyberXianxia}, {"悬疑惊悚", suspense},
                                   {"古言唯美", classicalRomance}, {"都市写实", urbanRealism}, {"二次元", anime}};
    Draw draw = nullptr;
    for (auto& s : styles)
      if (s.name == r.style) draw = s.draw;
    // An unknown style name gets a style picked by hashing the prompt, so the same prompt keeps
    // the same style.
    if (!draw) draw = styles[fnv(r.prompt) % 6].draw;
    draw(c, dw, dh, rng, pal);
  }
  // Paper or film grain, a little stronger on the maps' parchment.
  grain(c, dw, dh, rng, r.scene == "world" ? mapLook(r.style).grain : 0.06);

  cairo_surface_flush(surface.get());
  // Drawing errors collect in the context's status, checked once before encoding.
  if (cairo_status(c) != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(cairo_status(c)));
  std::string png;
  png.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  if (cairo_surface_write_to_png_stream(surface.get(), &appendPng, &png) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot encode the picture");
  return png;
}

}  // namespace mz::svc::ai
