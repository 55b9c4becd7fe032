// The offline painter at cover size: time to paint and encode one 768×1152 cover, p50 and p95
// over every style and tone, and the PNG's size. Prints figures only.
//
//   mz-bench-images [--rounds 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ai/painter.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// Nearest-rank percentile on a sorted copy: the index is floor(p·n), clamped to the last element.
// With 30 samples, p=0.5 picks index 15 and p=0.95 picks index 28, and p=1.0 gives the maximum.
// Empty input yields 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  // Only flag-and-value pairs are read, so a trailing "--rounds" without a value is ignored; a
  // non-numeric or non-positive count becomes 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  const char* styles[] = {"水墨玄幻", "赛博修仙", "悬疑惊悚", "古言唯美", "都市写实", "二次元"};
  const char* tones[] = {"暖色", "冷色", "明亮", "暗黑", "清新"};
  std::vector<double> all, bytes;
  std::printf("offline cover 768x1152, %d rounds of 6 styles x 5 tones\n", rounds);
  for (const char* style : styles) {
    std::vector<double> times;
    // Each style gets rounds × 5 paintings, one per tone. The prompt carries the round number and
    // the tone, so no two requests within a style are alike.
    for (int r = 0; r < rounds; ++r)
      for (const char* tone : tones) {
        mz::svc::ai::PaintRequest req;
        req.scene = "cover";
        req.style = style;
        req.prompt = std::string("孤城残雪，剑修立于城头，第") + std::to_string(r) + "稿，" + tone + "色调";
        req.width = 768;
        req.height = 1152;
        auto t0 = Clock::now();
        auto png = mz::svc::ai::paintOffline(req);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        times.push_back(ms);
        all.push_back(ms);
        // Sizes are kept in KiB across every style; percentile(bytes, 1.0) below reports the
        // largest PNG.
        bytes.push_back(static_cast<double>(png.size()) / 1024.0);
      }
    std::printf("  %-12s p50 %7.1f ms  p95 %7.1f ms\n", style, percentile(times, 0.5), percentile(times, 0.95));
  }
  std::printf("all styles: p50 %.1f ms, p95 %.1f ms; PNG p50 %.0f KiB, max %.0f KiB\n", percentile(all, 0.5),
              percentile(all, 0.95), percentile(bytes, 0.5), percentile(bytes, 1.0));
  return 0;
}
