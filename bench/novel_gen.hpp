// Deterministic sample text for the benchmarks: chapters of Chinese prose in the usual TXT layout.
#pragma once

#include <cstdint>
#include <string>

namespace mzbench {

// A paragraph-ish sentence of Chinese characters; `seed` varies the text.
inline std::string sentence(std::uint32_t& seed) {
  static const char* const words[] = {"少年", "背起", "长剑", "走出", "山门", "清晨", "雾气", "未散", "远处",
                                      "传来", "钟声", "他说", "我们", "一路", "向北", "城门", "高耸", "人声",
                                      "鼎沸", "风起", "云涌", "夜色", "渐深", "灯火", "阑珊", "江湖", "恩怨"};
  std::string s;
  const int n = 12 + static_cast<int>(seed % 18);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % (sizeof words / sizeof *words)];
    if (i + 1 < n && (seed >> 8) % 7 == 0) s += "，";
  }
  s += "。";
  return s;
}

// A chapter body of about `chars` characters, one paragraph per line.
inline std::string chapterText(std::size_t chars, std::uint32_t seed) {
  std::string out;
  std::size_t count = 0;
  while (count < chars) {
    std::string para;
    for (int k = 0; k < 3; ++k) para += sentence(seed);
    count += para.size() / 3;  // every character here is three bytes in UTF-8
    if (!out.empty()) out += '\n';
    out += para;
  }
  return out;
}

// A whole novel of roughly `bytes` bytes of UTF-8: volumes of 30 chapters of ~3000 characters.
inline std::string novelText(std::size_t bytes) {
  std::string out = "《基准测试之书》\n作者：墨栈\n简介：\n一本用来测量导入速度的书。\n\n";
  std::uint32_t seed = 7;
  int chapter = 0;
  while (out.size() < bytes) {
    if (chapter % 30 == 0) out += "第" + std::to_string(chapter / 30 + 1) + "卷 卷名\n";
    ++chapter;
    out += "第" + std::to_string(chapter) + "章 章节标题\n";
    out += chapterText(3000, seed++);
    out += "\n\n";
  }
  return out;
}

}  // namespace mzbench
