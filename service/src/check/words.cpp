/*
 * Finds sensitive words in text with an Aho–Corasick automaton. The constructor numbers each code
 * point that occurs in some word as a symbol from 1 and builds a trie over those symbols. It then
 * flattens the trie into nodes with sorted edge ranges plus a root table indexed by symbol, and
 * sets fail and output links breadth first. run walks the input once, decoding plain UTF-8 or the
 * body of a JSON string literal, and counts every word ending at each position, overlaps included.
 * Word lists come from tab-separated lines, read from a file or from the built-in text.
 */
#include "check/words.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mz::svc::check {

namespace {

// Decodes one code point; malformed bytes read as U+FFFD one byte at a time, so no input stops
// the scan or shifts later matches.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
  // gives 3 and 11110xxx gives 4; a continuation byte or any other lead gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  if (len == 1) {
    ++i;
    return b;
  }
  // Keeps the lead byte's payload bits. For 中 (E4 B8 AD), len is 3 and cp starts at 0x4, then
  // becomes 0x138, then 0x4E2D.
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // Only the lead byte is skipped, so the next byte is read again as a possible lead.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i] (-1 when they are not there).
int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes one character of a JSON string literal's body: an escape or one UTF-8 code point. A
// surrogate escape that is not half of a pair reads as U+FFFD.
char32_t nextJsonCodePoint(std::string_view s, std::size_t& i) {
  if (s[i] != '\\') return nextCodePoint(s, i);
  if (i + 1 >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'u': break;
    default: return static_cast<unsigned char>(e);  // \" \\ \/
  }
  int hi = hex4(s, i);
  if (hi < 0) return 0xFFFD;
  i += 4;
  if (hi < 0xD800 || hi > 0xDFFF) return static_cast<char32_t>(hi);
  // A low surrogate with no high one before it.
  if (hi >= 0xDC00) return 0xFFFD;
  if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
    int lo = hex4(s, i + 2);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      i += 6;
      return 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
    }
  }
  // A high surrogate without a low one; i stays just after it, so whatever follows is decoded on
  // its own.
  return 0xFFFD;
}

std::string trimmedLine(std::string_view s) {
  // Carriage returns are trimmed too, so lists saved with CRLF line ends parse the same.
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

WordMatcher::WordMatcher(const std::vector<Word>& words) : direct_(kDirect, 0) {
  // The trie over symbols, with ordered children while it is built.
  std::vector<std::map<std::uint32_t, int>> next(1);
  std::vector<int> wordAt(1, -1);
  std::uint32_t symbols = 0;
  // Symbols count up from 1 in order of first appearance. Code points below kDirect go in direct_
  // and the rest go in astral_, which leaves 0 for a code point in no word.
  auto symbolFor = [&](char32_t cp) {
    if (auto s = symbolOf(cp)) return s;
    ++symbols;
    if (cp < kDirect) direct_[cp] = symbols;
    else astral_.emplace(cp, symbols);
    return symbols;
  };
  for (const auto& w : words) {
    // Empty words are skipped, so the root never ends a word.
    if (w.text.empty()) continue;
    int state = 0;
    for (std::size_t i = 0; i < w.text.size();) {
      auto sym = symbolFor(nextCodePoint(w.text, i));
      auto& children = next[static_cast<std::size_t>(state)];
      auto it = children.find(sym);
      if (it != children.end()) {
        state = it->second;
        continue;
      }
      int n = static_cast<int>(next.size());
      children.emplace(sym, n);
      next.emplace_back();
      wordAt.push_back(-1);
      state = n;
    }
    // When a word repeats, the first entry and its type label are kept.
    auto& end = wordAt[static_cast<std::size_t>(state)];
    if (end >= 0) continue;  // a repeated word counts once
    end = static_cast<int>(words_.size());
    words_.push_back(w);
  }
  // Each node's edges are stored together in edges_ in ascending symbol order, because std::map
  // iterates sorted; step's binary search relies on this order.
  nodes_.resize(next.size());
  for (std::size_t n = 0; n < next.size(); ++n) {
    nodes_[n].word = wordAt[n];
    nodes_[n].firstEdge = static_cast<std::uint32_t>(edges_.size());
    nodes_[n].edgeCount = static_cast<std::uint32_t>(next[n].size());
    for (auto& [sym, child] : next[n]) edges_.push_back({sym, child});
  }
  // There is one slot per symbol plus slot 0, which stays 0 so that symbol 0 leads to the root.
  rootNext_.assign(static_cast<std::size_t>(symbols) + 1, 0);
  for (auto& [sym, child] : next[0]) rootNext_[sym] = child;
  // Fail links breadth first: a node's fail is the longest proper suffix that is in the trie.
  std::deque<int> queue;
  for (auto& [sym, child] : next[0]) queue.push_back(child);
  while (!queue.empty()) {
    int u = queue.front();
    queue.pop_front();
    for (auto& [sym, v] : next[static_cast<std::size_t>(u)]) {
      // A depth-one node fails to the root. A deeper node takes its parent's fail state's
      // transition on the same symbol; that state is shallower, and the breadth-first order has
      // already settled it.
      int target = u == 0 ? 0 : step(nodes_[static_cast<std::size_t>(u)].fail, sym);
      if (target == v) target = 0;
      auto& nv = nodes_[static_cast<std::size_t>(v)];
      nv.fail = target;
      const auto& ft = nodes_[static_cast<std::size_t>(target)];
      // outLink is the nearest word-ending node along the fail chain, so counting visits only word
      // ends.
      nv.outLink = ft.word >= 0 ? target : ft.outLink;
      queue.push_back(v);
    }
  }
}

// Symbol 0 is in no word and goes back to the root. Otherwise step follows fail links until a node
// has an edge on the symbol; the root answers from its table, giving 0 when no word starts with
// that symbol.
int WordMatcher::step(int state, std::uint32_t symbol) const {
  if (symbol == 0) return 0;
  for (;;) {
    if (state == 0) return rootNext_[symbol];
    const auto& n = nodes_[static_cast<std::size_t>(state)];
    auto first = edges_.begin() + n.firstEdge;
    auto last = first + n.edgeCount;
    auto it = std::lower_bound(first, last, symbol, [](const Edge& e, std::uint32_t s) { return e.symbol < s; });
    if (it != last && it->symbol == symbol) return it->next;
    state = n.fail;
  }
}

template <typename Decode>
Result WordMatcher::run(std::string_view text, Decode decode) const {
  std::vector<std::int64_t> counts(words_.size(), 0);
  Result r;
  int state = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // Plain ASCII in no word: straight back to the root.
    if (b < 0x80 && b != '\\' && direct_[b] == 0) {
      ++i;
      state = 0;
      continue;
    }
    state = step(state, symbolOf(decode(text, i)));
    if (state == 0) continue;
    const auto& n = nodes_[static_cast<std::size_t>(state)];
    // Counts every word that ends here. With the words 赌博 and 网络赌博, reading 网络赌博 reaches the
    // longer word's node, whose outLink leads to 赌博, so both words are counted and total rises by
    // 2.
    for (int o = n.word >= 0 ? state : n.outLink; o >= 0; o = nodes_[static_cast<std::size_t>(o)].outLink) {
      ++counts[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(o)].word)];
      ++r.total;
    }
  }
  // Only words that occurred are listed, in the order of the word list.
  for (std::size_t w = 0; w < words_.size(); ++w)
    if (counts[w] > 0) r.matches.push_back({words_[w].text, words_[w].typeLabel, counts[w]});
  return r;
}

Result WordMatcher::check(std::string_view utf8) const { return run(utf8, nextCodePoint); }

Result WordMatcher::checkJsonString(std::string_view escaped) const { return run(escaped, nextJsonCodePoint); }

std::vector<Word> parseWordList(std::string_view text, const std::string& source) {
  std::vector<Word> out;
  std::size_t lineNo = 0;
  // start may equal the size, so a last line with no newline is still read. A text that ends in a
  // newline yields one final empty line, which is skipped, and the break then ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    auto t = trimmedLine(line);
    // Blank lines and lines starting with # are skipped, but lineNo still counts them.
    if (t.empty() || t[0] == '#') continue;
    auto tab = t.find('\t');
    // The part before the first tab is the word and the rest is its type label; with no tab the
    // whole line is the word.
    Word w{trimmedLine(t.substr(0, tab)), tab == std::string::npos ? "" : trimmedLine(t.substr(tab + 1))};
    // The limit is counted in bytes; the error names the source and the line, counted from 1.
    if (w.text.size() > 400)
      throw std::runtime_error(source + ":" + std::to_string(lineNo) + ": word longer than 400 bytes");
    if (w.typeLabel.empty()) w.typeLabel = "敏感词";
    out.push_back(std::move(w));
    if (end == text.size()) break;
  }
  return out;
}

std::vector<Word> readWordList(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as they are; a file that cannot be read throws instead of giving
  // an empty list.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the sensitive-word list " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return parseWordList(ss.str(), file.string());
}

std::vector<Word> builtinWords() { return parseWordList(kBuiltin, "built-in list"); }

}  // namespace mz::svc::check
