// The sensitive-word check: finds every occurrence of a list of words in a text in one pass
// (Aho–Corasick over Unicode code points), overlapping occurrences included, and counts them per
// word. Building takes time proportional to the list, a check time proportional to the text plus
// the occurrences found. Code points are first turned into symbols of the list's own alphabet by a
// table: a character that is in no word (most of any text) sends the scan back to the root without
// a lookup. The text can be given as UTF-8 or as the body of a JSON string literal, still escaped,
// so that a request's text is checked where it lies in the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mz::svc::check {

struct Word {
  std::string text;
  std::string typeLabel;
};

struct Match {
  std::string word;
  std::string typeLabel;
  std::int64_t count = 0;
};

struct Result {
  std::vector<Match> matches;  // words found, in the order of the list
  std::int64_t total = 0;      // occurrences of all words
};

class WordMatcher {
 public:
  explicit WordMatcher(const std::vector<Word>& words);
  // Malformed UTF-8 reads as U+FFFD one byte at a time.
  Result check(std::string_view utf8) const;
  // The characters between the quotes of a JSON string literal, escapes undone on the way (the
  // literal must be valid JSON; a lone surrogate escape reads as U+FFFD).
  Result checkJsonString(std::string_view escaped) const;
  std::size_t size() const { return words_.size(); }

 private:
  struct Node {
    std::uint32_t firstEdge = 0;  // this node's edges in edges_, sorted by symbol
    std::uint32_t edgeCount = 0;
    int fail = 0;
    int word = -1;     // the word ending here
    int outLink = -1;  // the nearest node on the fail chain that ends a word
  };
  struct Edge {
    std::uint32_t symbol;
    int next;
  };
  std::uint32_t symbolOf(char32_t cp) const {
    if (cp < kDirect) return direct_[cp];
    auto it = astral_.find(cp);
    return it == astral_.end() ? 0 : it->second;
  }
  int step(int state, std::uint32_t symbol) const;
  template <typename Decode>
  Result run(std::string_view text, Decode decode) const;

  static constexpr char32_t kDirect = 0x10000;
  // Symbol of each code point of the basic plane (0: in no word); others in astral_.
  std::vector<std::uint32_t> direct_;
  std::unordered_map<char32_t, std::uint32_t> astral_;
  std::vector<int> rootNext_;  // the root's move for each symbol (the root has the most edges)
  std::vector<Edge> edges_;
  std::vector<Node> nodes_;
  std::vector<Word> words_;
};

// Reads a list: one word a line, optionally followed by a tab and its type label; blank lines and
// lines starting with "#" are skipped. Throws std::runtime_error naming the file and line.
std::vector<Word> readWordList(const std::filesystem::path& file);
std::vector<Word> parseWordList(std::string_view text, const std::string& source);
// The small list built into the service (used when no file is set).
std::vector<Word> builtinWords();

}  // namespace mz::svc::check
