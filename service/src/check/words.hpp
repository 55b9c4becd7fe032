// The sensitive-word check: finds every occurrence of a list of words in a text in one pass
// (Aho–Corasick over Unicode code points), overlapping occurrences included, and counts them per
// word. Building takes time proportional to the list, a check time proportional to the text plus
// the occurrences found.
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
  Result check(std::string_view utf8) const;
  std::size_t size() const { return words_.size(); }

 private:
  struct Node {
    std::unordered_map<char32_t, int> next;
    int fail = 0;
    int word = -1;     // the word ending here
    int outLink = -1;  // the nearest node on the fail chain that ends a word
  };
  int step(int state, char32_t cp) const;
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
