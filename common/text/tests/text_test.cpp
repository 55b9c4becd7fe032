// mz_text against the word-count table the interface's tests read as well, and its UTF-8 decoding
// of well-formed and malformed bytes.
#include "mz/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

nlohmann::json sharedCases() {
  const auto path = std::filesystem::path(MZ_SOURCE_DIR) / "common/text/word-count-cases.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("test data missing: " + path.string());
  return nlohmann::json::parse(file)["cases"];
}

TEST(WordCount, SharedCasesOfBothLanguages) {
  const auto cases = sharedCases();
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    EXPECT_EQ(mz::text::wordCount(c["text"].get<std::string>()), c["count"].get<std::int64_t>())
        << c["name"].get<std::string>();
  }
}

TEST(WordCount, EveryWhiteSpaceOfTheTableIsSpaceAndNothingElseBelowTheAstralPlanes) {
  // The table's "every white-space character" case, read back as code points, is exactly the set
  // isSpace answers true for in the Basic Multilingual Plane.
  std::u32string listed;
  for (const auto& c : sharedCases())
    if (c["name"] == "every white-space character") listed = mz::text::decode(c["text"].get<std::string>());
  ASSERT_FALSE(listed.empty());
  std::u32string found;
  for (char32_t c = 0; c <= 0xFFFF; ++c)
    if (mz::text::isSpace(c)) found.push_back(c);
  EXPECT_EQ(found, listed);
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x101)
    EXPECT_FALSE(mz::text::isSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
}

struct Malformed {
  const char* name;
  std::string bytes;
  std::int64_t count;   // one U+FFFD per byte that starts no well-formed sequence
  std::size_t decoded;  // scalar values decode() answers
};

TEST(WordCount, MalformedBytesCountOneReplacementEach) {
  const std::vector<Malformed> cases = {
      {"a stray continuation byte",
       "a\x80"
       "b",
       3, 3},
      {"a truncated three-byte sequence at the end", "a\xE4\xB8", 3, 3},
      {"an overlong slash", "\xC0\xAF", 2, 2},
      {"an encoded surrogate", "\xED\xA0\x80", 3, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4, 4},
      {"a lead byte that never starts a sequence", "\xFF", 1, 1},
      {"a broken sequence before a good one",
       "\xE4\xB8"
       "\xE4\xB8\xAD",
       3, 3},
      {"a space after a broken byte still does not count", "\xE4 ", 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mz::text::wordCount(c.bytes), c.count) << c.name;
    const auto decoded = mz::text::decode(c.bytes);
    EXPECT_EQ(decoded.size(), c.decoded) << c.name;
    EXPECT_FALSE(mz::text::valid(c.bytes)) << c.name;
    EXPECT_FALSE(mz::text::decodeStrict(c.bytes).has_value()) << c.name;
  }
}

TEST(WordCount, AgreesWithCountingTheDecodedTextOnAnyBytes) {
  // Pieces around the three-byte characters the count reads without decoding: spaces and their
  // neighbours, the leads E0 and ED (overlong and surrogate forms), cut-off and stray bytes.
  const std::vector<std::string> pieces = {
      "a",           " ",           "\t",          "\r",           "\xC2\xA0",       "\xE1\x9A\x80", "\xE1\x9A\x81",
      "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
      "\xE3\x80\x81", "\xEF\xBB\xBF", "\xEF\xBB\xBE", "龙",           "\xF0\x9F\x90\x89", "\xED\xA0\x80", "\xED\x9F\xBF",
      "\xE0\x80\x80", "\xE0\xA0\x80", "\xFF",         "\x80",         "\xE4\xB8",        "\xE4",         "\xC0\xAF"};
  std::uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (auto k = next() % 10; k > 0; --k) text += pieces[next() % pieces.size()];
    std::int64_t want = 0;
    for (char32_t c : mz::text::decode(text))
      if (!mz::text::isSpace(c)) want += c > 0xFFFF ? 2 : 1;
    ASSERT_EQ(mz::text::wordCount(text), want) << testing::PrintToString(text);
  }
}

TEST(Utf8, BoundaryScalarsRoundTrip) {
  const std::u32string scalars = {0x0,    0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                                  0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  const std::string bytes = mz::text::encode(scalars);
  EXPECT_EQ(bytes.size(), 1u + 1 + 2 + 2 + 3 + 3 + 3 + 3 + 3 + 4 + 4);
  EXPECT_TRUE(mz::text::valid(bytes));
  EXPECT_EQ(mz::text::decode(bytes), scalars);
  EXPECT_EQ(mz::text::decodeStrict(bytes), scalars);
}

TEST(Utf8, DecodeOneAnswersTheLengthOrZero) {
  char32_t c = 0;
  EXPECT_EQ(mz::text::decodeOne("中", 0, c), 3u);
  EXPECT_EQ(c, U'中');
  EXPECT_EQ(mz::text::decodeOne("\xF0\x9F\x98\x80", 0, c), 4u);
  EXPECT_EQ(c, U'\U0001F600');
  // A sequence cut off by the end of the view is not read past it.
  const std::string whole = "\xE4\xB8\xAD";
  EXPECT_EQ(mz::text::decodeOne(std::string_view(whole).substr(0, 2), 0, c), 0u);
  EXPECT_EQ(mz::text::decodeOne("\x80", 0, c), 0u);
}

}  // namespace
