#include "check/words.hpp"

#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mz::svc::check {

namespace {

// Decodes one code point; malformed bytes read as U+FFFD one byte at a time, so no input stops
// the scan or shifts later matches.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  if (len == 1) {
    ++i;
    return b;
  }
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

std::string trimmedLine(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// A small starting list for a web-novel platform: traffic diverted off the platform, gambling and
// illegal goods. Authors or operators replace it with their own file.
constexpr std::string_view kBuiltin =
    "加微信\t广告引流\n"
    "加我微信\t广告引流\n"
    "加QQ群\t广告引流\n"
    "扫码领取\t广告引流\n"
    "代写论文\t广告引流\n"
    "网络赌博\t赌博\n"
    "赌博网站\t赌博\n"
    "百家乐\t赌博\n"
    "六合彩\t赌博\n"
    "冰毒\t违禁品\n"
    "海洛因\t违禁品\n"
    "摇头丸\t违禁品\n"
    "枪支弹药\t违禁品\n"
    "迷药\t违禁品\n"
    "办假证\t违法信息\n"
    "代开发票\t违法信息\n";

}  // namespace

WordMatcher::WordMatcher(const std::vector<Word>& words) : nodes_(1) {
  for (const auto& w : words) {
    if (w.text.empty()) continue;
    int state = 0;
    for (std::size_t i = 0; i < w.text.size();) {
      auto cp = nextCodePoint(w.text, i);
      auto it = nodes_[static_cast<std::size_t>(state)].next.find(cp);
      if (it == nodes_[static_cast<std::size_t>(state)].next.end()) {
        nodes_.emplace_back();
        int n = static_cast<int>(nodes_.size()) - 1;
        nodes_[static_cast<std::size_t>(state)].next.emplace(cp, n);
        state = n;
      } else {
        state = it->second;
      }
    }
    auto& end = nodes_[static_cast<std::size_t>(state)];
    if (end.word >= 0) continue;  // a repeated word counts once
    end.word = static_cast<int>(words_.size());
    words_.push_back(w);
  }
  // Fail links breadth first: a node's fail is the longest proper suffix that is in the trie.
  std::deque<int> queue;
  for (auto& [cp, child] : nodes_[0].next) queue.push_back(child);
  while (!queue.empty()) {
    int u = queue.front();
    queue.pop_front();
    for (auto& [cp, v] : nodes_[static_cast<std::size_t>(u)].next) {
      int f = nodes_[static_cast<std::size_t>(u)].fail;
      int target = 0;
      for (;;) {
        auto& fn = nodes_[static_cast<std::size_t>(f)].next;
        auto it = fn.find(cp);
        if (it != fn.end() && it->second != v) {
          target = it->second;
          break;
        }
        if (f == 0) break;
        f = nodes_[static_cast<std::size_t>(f)].fail;
      }
      auto& nv = nodes_[static_cast<std::size_t>(v)];
      nv.fail = target;
      auto& ft = nodes_[static_cast<std::size_t>(target)];
      nv.outLink = ft.word >= 0 ? target : ft.outLink;
      queue.push_back(v);
    }
  }
}

int WordMatcher::step(int state, char32_t cp) const {
  for (;;) {
    const auto& n = nodes_[static_cast<std::size_t>(state)];
    auto it = n.next.find(cp);
    if (it != n.next.end()) return it->second;
    if (state == 0) return 0;
    state = n.fail;
  }
}

Result WordMatcher::check(std::string_view text) const {
  std::vector<std::int64_t> counts(words_.size(), 0);
  Result r;
  int state = 0;
  for (std::size_t i = 0; i < text.size();) {
    state = step(state, nextCodePoint(text, i));
    const auto& n = nodes_[static_cast<std::size_t>(state)];
    for (int o = n.word >= 0 ? state : n.outLink; o >= 0; o = nodes_[static_cast<std::size_t>(o)].outLink) {
      ++counts[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(o)].word)];
      ++r.total;
    }
  }
  for (std::size_t w = 0; w < words_.size(); ++w)
    if (counts[w] > 0) r.matches.push_back({words_[w].text, words_[w].typeLabel, counts[w]});
  return r;
}

std::vector<Word> parseWordList(std::string_view text, const std::string& source) {
  std::vector<Word> out;
  std::size_t lineNo = 0;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    auto t = trimmedLine(line);
    if (t.empty() || t[0] == '#') continue;
    auto tab = t.find('\t');
    Word w{trimmedLine(t.substr(0, tab)), tab == std::string::npos ? "" : trimmedLine(t.substr(tab + 1))};
    if (w.text.size() > 400)
      throw std::runtime_error(source + ":" + std::to_string(lineNo) + ": word longer than 400 bytes");
    if (w.typeLabel.empty()) w.typeLabel = "敏感词";
    out.push_back(std::move(w));
    if (end == text.size()) break;
  }
  return out;
}

std::vector<Word> readWordList(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the sensitive-word list " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return parseWordList(ss.str(), file.string());
}

std::vector<Word> builtinWords() { return parseWordList(kBuiltin, "built-in list"); }

}  // namespace mz::svc::check
