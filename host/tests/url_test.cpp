// The URL parser against the web-platform URL cases, and the link check that guards every
// address the program opens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mz/siphash.hpp"
#include "mz/url.hpp"
#include "test_data.hpp"

namespace {

using mz::Url;

// The getters of the web's URL object, over the parsed components.
std::string protocolOf(const Url& u) { return u.scheme + ":"; }
std::string hostnameOf(const Url& u) { return u.host.value_or(""); }
std::string portOf(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }
std::string hostOf(const Url& u) { return u.port ? hostnameOf(u) + ":" + portOf(u) : hostnameOf(u); }
std::string searchOf(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hashOf(const Url& u) { return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""; }

std::string describe(const nlohmann::json& c) {
  std::ostringstream out;
  out << "input " << c["input"].dump();
  if (!c["base"].is_null()) out << " base " << c["base"].dump();
  return out.str();
}

// Compares one parsed case; answers the mismatches as text (empty when the case passes).
std::string compareCase(const nlohmann::json& c) {
  std::optional<Url> base;
  if (!c["base"].is_null()) {
    base = mz::parseUrl(c["base"].get<std::string>());
  }
  const bool expectFailure = c.value("failure", false);
  if (!c["base"].is_null() && !base) {
    return expectFailure ? "" : "base did not parse";
  }
  const auto url = mz::parseUrl(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (expectFailure) return url ? "parsed as " + url->href() + " but must fail" : "";
  if (!url) return "failed to parse, expected " + c["href"].get<std::string>();

  std::string mismatches;
  auto check = [&](const char* field, const std::string& actual) {
    const auto expected = c[field].get<std::string>();
    if (actual != expected) mismatches += std::string(" ") + field + " \"" + actual + "\" != \"" + expected + "\";";
  };
  check("href", url->href());
  check("protocol", protocolOf(*url));
  check("username", url->username);
  check("password", url->password);
  check("host", hostOf(*url));
  check("hostname", hostnameOf(*url));
  check("port", portOf(*url));
  check("pathname", url->path);
  check("search", searchOf(*url));
  check("hash", hashOf(*url));
  return mismatches;
}

TEST(UrlParser, WebPlatformCases) {
  const auto data = mz::test::loadRepoJson("host/tests/data/url/urltestdata.json");

  int run = 0;
  std::vector<std::string> failures;
  for (const auto& c : data) {
    if (!c.is_object()) continue;  // comments between the cases
    ++run;
    const std::string problem = compareCase(c);
    if (!problem.empty()) failures.push_back(describe(c) + ": " + problem);
  }
  EXPECT_GT(run, 800);
  for (const auto& f : failures) ADD_FAILURE() << f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << run << " cases failed";
}

TEST(UrlParser, RelativeReferencesAgainstAParsedBase) {
  const auto base = mz::parseUrl("https://user:pw@example.com:8443/books/12/chapters?tab=1#top");
  ASSERT_TRUE(base);
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"3", "https://user:pw@example.com:8443/books/12/3"},
      {"../", "https://user:pw@example.com:8443/books/"},
      {"/a/%2e%2E/b", "https://user:pw@example.com:8443/b"},
      {"?q=a b", "https://user:pw@example.com:8443/books/12/chapters?q=a%20b"},
      {"#end", "https://user:pw@example.com:8443/books/12/chapters?tab=1#end"},
      {"//other.test", "https://other.test/"},
      {"\\\\other.test\\x", "https://other.test/x"},
      {"http:x", "http://x/"},
  };
  for (const auto& c : cases) {
    const auto url = mz::parseUrl(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParser, RejectsBytesThatAreNotUtf8) {
  for (const std::string& input : {std::string("http://example.com/\xff"), std::string("http://\xc3"),
                                  std::string("https://a.test/\xed\xa0\x80"), std::string("http://\xc0\xaf.test/")}) {
    EXPECT_FALSE(mz::parseUrl(input)) << "bytes of length " << input.size();
  }
}

struct LinkCase {
  std::string input;
  std::string url;    // expected normalised address, when the check passes
  std::string error;  // expected message, when it fails
};

TEST(LinkCheck, Cases) {
  const LinkCase cases[] = {
      // Passing addresses come out in their normalised form.
      {"  HTTPS://EXAMPLE.COM  ", "https://example.com/", ""},
      {"\n\thttp://Example.com:80/a/./b/../c?x#y\r\n", "http://example.com/a/c?x#y", ""},
      {"https://example.com:443", "https://example.com/", ""},
      {"http://example.com:8080/", "http://example.com:8080/", ""},
      {"\xe3\x80\x80https://example.com/\xe3\x80\x80", "https://example.com/", ""},  // ideographic spaces
      {"https://\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd/\xe8\xb7\xaf?q=\xe5\x80\xbc#\xe7\x89\x87",
       "https://xn--fsqu00a.xn--fiqs8s/%E8%B7%AF?q=%E5%80%BC#%E7%89%87", ""},
      {"https://\xef\xbc\xa5\xef\xbd\x98\xef\xbd\x81\xef\xbd\x8d\xef\xbd\x90\xef\xbd\x8c\xef\xbd\x85.com",
       "https://example.com/", ""},  // full-width letters
      // Symbols that IDNA2008 refuses but the web accepts in host names.
      {"https://\xf0\x9f\x92\xa9.example/", "https://xn--ls8h.example/", ""},
      {"https://AB\xe2\x98\x83.\xc3\xbc\xe2\x98\x83.net", "https://xn--ab-gsx.xn--tda270q.net/", ""},
      // Hyphens anywhere in a label, as the web allows and libidn2 alone does not.
      {"http://-\xc3\xb1.com/", "http://xn----rga.com/", ""},
      {"http://AB--\xc3\x91.com/", "http://xn--ab---jqa.com/", ""},
      {"http://-\xe2\x98\x83-.com/", "http://xn-----fsx.com/", ""},
      {"http://-a--b-.com/", "http://-a--b-.com/", ""},
      {"http://0x7f.1/", "http://127.0.0.1/", ""},
      {"http://3232235777", "http://192.168.1.1/", ""},
      {"http://[0:0::FFFF:127.0.0.1]:8080", "http://[::ffff:7f00:1]:8080/", ""},
      {"http://user:p@ss@example.com/", "http://user:p%40ss@example.com/", ""},
      {"https://example.com/a b<c>", "https://example.com/a%20b%3Cc%3E", ""},
      // Empty after trimming.
      {"", "", "链接不能为空"},
      {" \t\r\n ", "", "链接不能为空"},
      {"\xe3\x80\x80", "", "链接不能为空"},
      // Control characters inside the address (the web's parser would silently drop tabs).
      {"http://exa\tmple.com/", "", "链接包含非法字符"},
      {"http://example.com/\nnext", "", "链接包含非法字符"},
      {"http://example.com/\x7f", "", "链接包含非法字符"},
      {"http://example.com/\xc2\x85x", "", "链接包含非法字符"},
      {"http://example.com/\xc2\x9f", "", "链接包含非法字符"},
      {std::string("http://example.com/\0x", 21), "", "链接包含非法字符"},
      {"http://example.com/\xff", "", "链接包含非法字符"},
      // Not an absolute address.
      {"example.com", "", "链接地址无效"},
      {"//example.com/x", "", "链接地址无效"},
      {"http://", "", "链接地址无效"},
      {"https://example.com:65536/", "", "链接地址无效"},
      {"http://exa mple.com/", "", "链接地址无效"},
      {"http://[::1/", "", "链接地址无效"},
      {"http://1.2.3.256/", "", "链接地址无效"},
      {"http://xn--a.com/", "", "链接地址无效"},
      {"http://xn--ls8h-.com/", "", "链接地址无效"},
      {"http://a\xd7\x90.com/", "", "链接地址无效"},      // left-to-right and Hebrew in one label
      {"http://a\xe2\x80\x8d" "b.com/", "", "链接地址无效"},  // a zero width joiner out of place
      {"http://-\xd7\x90.com/", "", "链接地址无效"},      // the bidi rule still applies beside hyphens
      {"http://-\xc3\xb1.\xd7\x90.com/", "", "链接地址无效"},
      {"https://a.\xef\xbf\xbf.com/", "", "链接地址无效"},
      // Parseable, but not a web address.
      {"javascript:alert(1)", "", "仅支持打开 http/https 链接"},
      {"JavaScript://%0aalert(1)", "", "仅支持打开 http/https 链接"},
      {"file:///etc/passwd", "", "仅支持打开 http/https 链接"},
      {"ftp://example.com/", "", "仅支持打开 http/https 链接"},
      {"mailto:someone@example.com", "", "仅支持打开 http/https 链接"},
      {"data:text/html,<script>alert(1)</script>", "", "仅支持打开 http/https 链接"},
  };
  for (const auto& c : cases) {
    const auto result = mz::checkLink(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok) << c.input << " failed with " << result.error;
      EXPECT_EQ(result.url, c.url) << c.input;
      EXPECT_EQ(result.error, "") << c.input;
    } else {
      EXPECT_FALSE(result.ok) << c.input << " passed as " << result.url;
      EXPECT_EQ(result.error, c.error) << c.input;
      EXPECT_EQ(result.url, "") << c.input;
    }
  }
}

TEST(LinkCheck, OneWindowLabelPerNormalisedAddress) {
  // Two spellings of one address give the same in-app browser window.
  const auto a = mz::checkLink(" HTTP://Example.COM:80 ");
  const auto b = mz::checkLink("http://example.com/");
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(mz::inAppBrowserLabel(a.url), mz::inAppBrowserLabel(b.url));
  const auto c = mz::checkLink("http://example.com/other");
  ASSERT_TRUE(c.ok);
  EXPECT_NE(mz::inAppBrowserLabel(a.url), mz::inAppBrowserLabel(c.url));
}

TEST(UriHasOrigin, ExactlyTheOriginAndNothingThatMerelyStartsLikeIt) {
  struct Case {
    const char* uri;
    const char* origin;
    bool same;
  };
  const std::vector<Case> cases = {
      {"mz://app/index.html", "mz://app", true},
      {"mz://app", "mz://app", true},
      {"mz://app?x=1", "mz://app", true},
      {"mz://app#top", "mz://app", true},
      {"mz://application/index.html", "mz://app", false},
      {"mz://app.evil/", "mz://app", false},
      {"mz://ap/", "mz://app", false},
      {"http://127.0.0.1:4414/", "http://127.0.0.1:4414", true},
      {"http://127.0.0.1:44140/", "http://127.0.0.1:4414", false},
      {"http://127.0.0.1:4415/", "http://127.0.0.1:4414", false},
      {"http://127.0.0.1/", "http://127.0.0.1:4414", false},
      {"http://127.0.0.1:4414@evil.example/", "http://127.0.0.1:4414", false},
      {"https://127.0.0.1:4414/", "http://127.0.0.1:4414", false},
      {"", "mz://app", false},
      {"mz://app/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mz::uriHasOrigin(c.uri, c.origin), c.same) << c.uri << " vs " << c.origin;
}

}  // namespace
