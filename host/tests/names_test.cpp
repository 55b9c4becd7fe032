/*
 * Tests cleanName, which turns a title into one file-name component. Forbidden characters and C0
 * or C1 controls become underscores, white space is trimmed at the ends and collapsed inside, and
 * leading and trailing dots and spaces go. The result is cut to 80 Unicode scalar values, and an
 * empty, "." or ".." result gives the fallback. Parameterised cases pin exact outputs; the last
 * test checks that hostile titles joined to a folder stay directly inside it.
 */
#include "mz/names.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

namespace mz {
namespace {

// One parameterised case: a label shown on failure, the input, the fallback and the expected
// output.
struct NameCase {
  const char* what;
  std::string text;
  std::string fallback;
  std::string expected;
};

class CleanNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanNameTest, Cleans) {
  const auto& c = GetParam();
  EXPECT_EQ(cleanName(c.text, c.fallback), c.expected) << c.what;
}

// Builds long inputs for the length cases.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The cut counts scalar values: 100 copies of "abc" keep 80 characters, 26 whole copies plus "ab",
// and 81 four-byte emoji keep 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanNameTest,
    ::testing::Values(
        NameCase{"colon and question mark become underscores, the space stays", "第1章: 开始?_12", "未命名章节",
                 "第1章_ 开始__12"},
        NameCase{"only dots and spaces: the underscore before the id survives", ". . ..  _7", "未命名章节", "_7"},
        NameCase{"every forbidden character", "a\"b*c/d:e<f>g?h\\i|j", "x", "a_b_c_d_e_f_g_h_i_j"},
        NameCase{"surrounding white space trimmed, inner runs collapsed", "  \t第一卷   上 \u3000 篇\n ", "x",
                 "第一卷 上 篇"},
        NameCase{"inner control characters are replaced, not collapsed", "a\tb\nc\x01" "d\x7f" "e", "x", "a_b_c_d_e"},
        NameCase{"C1 controls replaced", "a\u0085b\u009fc", "x", "a_b_c"},
        NameCase{"a byte-order mark is white space, next line (U+0085) a control", "\uFEFF第一章\u0085", "x",
                 "第一章_"},
        NameCase{"empty gives the fallback", "", "未命名作品", "未命名作品"},
        NameCase{"white space only gives the fallback", " \t\u3000 ", "backup", "backup"},
        NameCase{"dot-dot gives the fallback", "..", "backup", "backup"},
        NameCase{"single dot gives the fallback", ".", "backup", "backup"},
        NameCase{"traversal keeps no separator", "../../etc/passwd", "x", "_.._etc_passwd"},
        NameCase{"Windows traversal", "..\\..\\Windows", "x", "_.._Windows"},
        NameCase{"trailing dots and spaces stripped", "name. . ", "x", "name"},
        NameCase{"NUL byte replaced", std::string("a\0b", 3), "x", "a_b"},
        NameCase{"invalid UTF-8 becomes the replacement character", "a\xff\xfe" "b", "x", "a\uFFFD\uFFFDb"},
        NameCase{"80 scalar values kept, not bytes", repeat("章", 100), "x", repeat("章", 80)},
        NameCase{"a long title can cut off the id", repeat("长", 100) + "_12", "x", repeat("长", 80)},
        NameCase{"300 characters of ASCII", repeat("abc", 100), "x", repeat("abc", 26) + "ab"},
        NameCase{"four-byte characters count once", repeat("😀", 81), "x", repeat("😀", 80)}));

// However hostile the title, the cleaned name is one path component that stays in its folder.
TEST(CleanName, HostileNamesNeverLeaveTheRoot) {
  test::TempDir root;
  // Includes an embedded NUL, line and paragraph separators, a Windows drive path and inputs long
  // enough to reach the 80-character cut.
  const std::vector<std::string> hostile = {
      "..", "../..", "/", "//", "/etc/passwd", "a/../../b", "..\\..", "C:\\Windows", "\x01\x02..\x03",
      std::string("..\0/..", 6), " . ", "~", "./.", repeat("../", 100), repeat("字", 300), "\u2028..\u2029",
  };
  for (const auto& h : hostile) {
    const std::string name = cleanName(h, "fallback");
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\\'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    // lexically_normal folds any ".." or separator, so a parent equal to the root shows the name
    // stayed a single component.
    const auto joined = (root.path() / name).lexically_normal();
    EXPECT_EQ(joined.parent_path(), root.path().lexically_normal());
    // Creating each name on disk checks that the file system accepts it as a directory name.
    std::filesystem::create_directory(joined);
    EXPECT_TRUE(std::filesystem::is_directory(joined));
  }
  // Nothing was created beside the root.
  for (const auto& e : std::filesystem::directory_iterator(root.path())) {
    EXPECT_EQ(e.path().parent_path(), root.path());
  }
}

}  // namespace
}  // namespace mz
