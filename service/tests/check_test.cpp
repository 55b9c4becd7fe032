// The sensitive-word matcher against a plain count of every occurrence, and the request reader
// that hands it the text where it lies in the JSON body, against the document parser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "check/words.hpp"
#include "core/api.hpp"
#include "core/json_member.hpp"

using nlohmann::json;
namespace check = mz::svc::check;

namespace {

// Every occurrence of every word, overlapping ones included, by trying each start.
std::map<std::string, std::int64_t> plainCount(const std::vector<std::string>& words, const std::string& text) {
  std::map<std::string, std::int64_t> out;
  for (const auto& w : words)
    for (std::size_t at = text.find(w); at != std::string::npos; at = text.find(w, at + 1))
      // Only starts on a character boundary: a word never matches inside another character.
      if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++out[w];
  return out;
}

std::map<std::string, std::int64_t> counts(const check::Result& r) {
  std::map<std::string, std::int64_t> out;
  std::int64_t total = 0;
  for (const auto& m : r.matches) {
    out[m.word] = m.count;
    total += m.count;
  }
  EXPECT_EQ(total, r.total);
  return out;
}

// What Ctx::body() and field::optStrRef make of a body: the refusal's text, or the member's text
// (nullopt when absent or null).
struct Parsed {
  std::string error;
  std::optional<std::string> text;
};

Parsed byDocument(const std::string& body, const std::string& name) {
  Parsed p;
  try {
    mz::svc::Ctx c;
    c.rawBody = body;
    if (auto* s = mz::svc::field::optStrRef(c.body(), name, std::string::npos)) p.text = *s;
  } catch (const mz::svc::ApiError& e) {
    p.error = e.msg;
  }
  return p;
}

Parsed byMember(const std::string& body, const std::string& name) {
  Parsed p;
  try {
    // The literal as it stands, compared by what it reads as.
    if (auto raw = mz::svc::rawTextMember(body, name)) p.text = json::parse("\"" + std::string(*raw) + "\"").get<std::string>();
  } catch (const mz::svc::ApiError& e) {
    p.error = e.msg;
  }
  return p;
}

}  // namespace

TEST(Check, MatcherFindsWhatAPlainCountFinds) {
  // Words that share prefixes and suffixes (fail links), repeat, and leave the basic plane.
  std::vector<std::string> words = {"ab", "abab", "bab", "b", "龙", "青龙", "龙吟", "🐉", "🐉龙", "a🐉", "ab"};
  std::vector<check::Word> list;
  for (const auto& w : words) list.push_back({w, "测试"});
  check::WordMatcher m(list);
  EXPECT_EQ(m.size(), words.size() - 1);  // the repeated word counts once
  std::vector<std::string> pieces = {"a", "b", "龙", "青", "吟", "🐉", "x", "\n", "\xFF"};
  std::mt19937 rng(7);
  std::vector<std::string> distinct(words.begin(), words.end() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    auto len = rng() % 40;
    for (std::size_t k = 0; k < len; ++k) text += pieces[rng() % pieces.size()];
    EXPECT_EQ(counts(m.check(text)), plainCount(distinct, text)) << text;
    // The same text as the body of a JSON string literal, escaped as a client may escape it.
    std::string valid;
    for (std::size_t k = 0; k < text.size(); ++k)
      if (text[k] != '\xFF') valid += text[k];
    for (bool ascii : {false, true}) {  // as it stands, or \uXXXX for everything outside ASCII
      auto literal = json(valid).dump(-1, ' ', ascii);
      EXPECT_EQ(counts(m.checkJsonString(std::string_view(literal).substr(1, literal.size() - 2))),
                plainCount(distinct, valid))
          << literal;
    }
  }
}

TEST(Check, EscapedTextDecodesLikeTheDocumentParser) {
  check::WordMatcher m({{"\"引\"", "符号"}, {"a\nb", "换行"}, {"😀", "表情"}, {"\\", "斜杠"}, {"\xEF\xBF\xBD", "替代"}});
  struct Case {
    std::string literal;  // between the quotes
    std::map<std::string, std::int64_t> found;
  };
  for (const auto& c : std::vector<Case>{
           {R"(\"引\")", {{"\"引\"", 1}}},
           {R"(a\nb a\u000ab)", {{"a\nb", 2}}},
           {R"(\ud83d\ude00😀)", {{"😀", 2}}},
           {R"(\\\/)", {{"\\", 1}}},
           {R"(\ud83d x)", {{"\xEF\xBF\xBD", 1}}},  // a lone surrogate (the request reader refuses it)
       })
    EXPECT_EQ(counts(m.checkJsonString(c.literal)), c.found) << c.literal;
}

TEST(Check, RequestTextIsReadAndRefusedLikeTheDocument) {
  std::string deep(300, '[');
  deep += std::string(300, ']');
  for (const std::string& body : std::vector<std::string>{
           R"({"content":"青龙\n出海"})",
           "  {\"a\":[1,{\"b\":null}],\"content\":\"x\\u9f99\\ud83d\\ude00\",\"n\":-0.5e+3}\r\n",
           R"({"content":"first","content":"last"})",
           R"({"content":"text","content":null})",
           R"({"con\u0074ent":"escaped key"})",
           "\xEF\xBB\xBF{\"content\":\"bom\"}",
           R"({})",
           "",
           "   ",
           R"({"content":null})",
           R"({"content":12})",
           R"({"content":["龙"]})",
           R"({"content":true})",
           R"([1,2])",
           R"("content")",
           R"({"content":"open)",
           R"({"content":"a"} x)",
           R"({"content":"a",})",
           R"({"content":"\x"})",
           R"({"content":"\ud83d"})",
           R"({"content":"\ude00"})",
           R"({"content":"\u12"})",
           "{\"content\":\"tab\there\"}",
           "{\"content\":\"\xC0\xAF\"}",
           "{\"content\":\"\xED\xA0\x80\"}",
           "{\"content\":\"\xF4\x90\x80\x80\"}",
           "{\"content\":\"\xE9\xBE\"}",
           R"({"n":01,"content":"a"})",
           R"({"n":1.,"content":"a"})",
           R"({"n":-,"content":"a"})",
           R"({"n":nul,"content":"a"})",
           R"({"content":"a" "b"})",
           R"({content:"a"})",
           "{\"x\":" + deep + ",\"content\":\"a\"}",
       }) {
    auto want = byDocument(body, "content");
    auto got = byMember(body, "content");
    EXPECT_EQ(got.error, want.error) << body;
    EXPECT_EQ(got.text, want.text) << body;
  }
}
