/*
 * Checks how request paths resolve against a table of Brotli-compressed files: lookupAsset,
 * namesFile, contentTypeFor and contentSecurityPolicy, plus the embedded table assetTable gives.
 * FakeTable packs entries the same way, so each lookup test runs real decompression. The lookup
 * cases fix the resolution order: exact path, then the path with a trailing slash dropped, then
 * the path plus "/index.html", then the start page "/index.html" for routes. A path that names a
 * file, a corrupt blob or a missing start page yields no value.
 */
#include "mz/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

#include "test_support.hpp"

namespace mz {
namespace {

// A small table built the way the packer builds the real one.
class FakeTable {
 public:
  // Compresses body at quality 5 and records the compressed bytes with the uncompressed length.
  // With corrupt set, the entry keeps its size but can no longer decode, which lets tests reach
  // the decode-failure path.
  void add(std::string path, const std::string& body, bool corrupt = false) {
    // BrotliEncoderCompress reads size as the buffer capacity and writes back the bytes used. The
    // worst-case bound plus 16 spare bytes means a normal body never fails for lack of room.
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 16;
    std::vector<std::uint8_t> packed(size);
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                      reinterpret_cast<const std::uint8_t*>(body.data()), &size, packed.data()));
    packed.resize(size);
    // Filling the whole buffer with 0xFF leaves an invalid Brotli stream of the same length, so
    // any lookup that lands on this entry must fail instead of serving a body.
    if (corrupt) packed.assign(packed.size(), 0xFF);
    paths_.push_back(std::move(path));
    blobs_.push_back(std::move(packed));
    // The entry is built from the just-appended path and blob, so it refers to storage owned by
    // this table and is only usable while the FakeTable lives.
    entries_.push_back(AssetEntry{paths_.back(), blobs_.back(), body.size()});
  }
  std::span<const AssetEntry> table() const { return entries_; }

 private:
  // A deque does not relocate existing elements on push_back, so the paths and blobs that earlier
  // entries were built from stay where they were as more are added.
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<AssetEntry> entries_;
};

TEST(Assets, LookupOrder) {
  FakeTable t;
  t.add("/index.html", "<start>");
  t.add("/assets/app-1a2b.js", "js");
  t.add("/about.html", "about");
  t.add("/about", "exact about");
  t.add("/docs/index.html", "docs");
  t.add("/favicon.svg", "<svg/>");
  t.add("/assets/broken.css", "css", true);

  struct Case {
    std::string request, path, body, type;
  };
  // Read each row as request, resolved path, body, content type. "/about/" finds the exact
  // "/about" entry once the trailing slash is dropped, while "/docs" has no entry and becomes
  // "/docs/index.html". A dot inside a query string does not make a route name a file, and a
  // missing leading slash is tolerated.
  const std::vector<Case> cases = {
      {"/", "/index.html", "<start>", "text/html; charset=utf-8"},
      {"", "/index.html", "<start>", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "<start>", "text/html; charset=utf-8"},
      {"/assets/app-1a2b.js", "/assets/app-1a2b.js", "js", "text/javascript; charset=utf-8"},
      {"/about", "/about", "exact about", "application/octet-stream"},  // the path itself comes first
      {"/about/", "/about", "exact about", "application/octet-stream"},
      {"/docs", "/docs/index.html", "docs", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "docs", "text/html; charset=utf-8"},
      {"/writing/12/character", "/index.html", "<start>", "text/html; charset=utf-8"},  // deep route
      {"/writing-panel/12/character?title=a.b", "/index.html", "<start>", "text/html; charset=utf-8"},
      {"/favicon.svg?v=3#top", "/favicon.svg", "<svg/>", "image/svg+xml"},
      {"favicon.svg", "/favicon.svg", "<svg/>", "image/svg+xml"},
  };
  // SCOPED_TRACE tags every failure with the request string, so a failing row in this loop can be
  // told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto got = lookupAsset(t.table(), c.request);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->body, c.body);
    EXPECT_EQ(got->contentType, c.type);
  }
}

TEST(Assets, AMissingFileIsNotTheStartPage) {
  FakeTable t;
  t.add("/index.html", "<start>");
  t.add("/assets/broken.css", "css", true);
  for (const char* path : {"/assets/missing.js", "/logo.png", "/assets/broken.css", "/assets/../index.html",
                           "/missing.html", "/x.y/z.json?v=1", "/a/.hidden"}) {
    // Each of these either names a file by its last segment or hits the corrupt entry. The test
    // expects nothing rather than the start page, so a missing script is not answered with HTML.
    EXPECT_FALSE(lookupAsset(t.table(), path).has_value()) << path;
  }
  // namesFile looks only at the last path segment after the query is removed, so "app.js?v=1"
  // counts as a file and "12?title=a.b" does not.
  EXPECT_TRUE(namesFile("/assets/app.js?v=1"));
  EXPECT_FALSE(namesFile("/writing/12?title=a.b"));
  EXPECT_FALSE(namesFile("/v1.2/route"));
  EXPECT_TRUE(lookupAsset(t.table(), "/v1.2/route").has_value());  // a dot before the last segment is a route
}

TEST(Assets, ContentSecurityPolicy) {
  // The policy must name the given origin in connect-src both as is and with the matching socket
  // scheme. Here http becomes ws, and the later https origin becomes wss.
  const std::string local = contentSecurityPolicy("http://127.0.0.1:4415");
  for (const char* part : {"script-src 'self';", "frame-src 'none';", "object-src 'none';", "frame-ancestors 'none'",
                           "connect-src 'self' http://127.0.0.1:4415 ws://127.0.0.1:4415 https: wss:;",
                           "style-src 'self' 'unsafe-inline' https:;"}) {
    EXPECT_NE(local.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(local.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(contentSecurityPolicy("https://writing.example:8443").find("https://writing.example:8443 wss://writing.example:8443"),
            std::string::npos);
}

TEST(Assets, NothingWithoutAStartPage) {
  // Without "/index.html", named files still resolve but routes and the root find nothing. A start
  // page that will not decompress counts as absent, and so does an empty table.
  FakeTable t;
  t.add("/app.js", "js");
  EXPECT_TRUE(lookupAsset(t.table(), "/app.js").has_value());
  EXPECT_FALSE(lookupAsset(t.table(), "/").has_value());
  EXPECT_FALSE(lookupAsset(t.table(), "/missing").has_value());
  FakeTable corrupt;
  corrupt.add("/index.html", "<start>", true);
  EXPECT_FALSE(lookupAsset(corrupt.table(), "/").has_value());
  EXPECT_FALSE(lookupAsset({}, "/").has_value());
}

TEST(Assets, ContentTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},   {"/a.css", "text/css; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},   {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.json", "application/json"},               {"/logo.png", "image/png"},
      {"/bg.jpg", "image/jpeg"},                     {"/BG.JPG", "image/jpeg"},
      {"/favicon.svg", "image/svg+xml"},             {"/font.ttf", "font/ttf"},
      {"/font.woff2", "font/woff2"},                 {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},  {"/a.unknown", "application/octet-stream"},
  };
  // The extension match ignores case ("/BG.JPG") and looks only at the last segment, so
  // "/dir.d/noext" stays octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

// The table compiled into the program holds the built interface, byte for byte.
TEST(Assets, EmbeddedTableMatchesTheBuiltInterface) {
  // MZ_UI_DIST_DIR is the directory the test reads the interface build from.
  const std::filesystem::path dist = MZ_UI_DIST_DIR;
  const auto table = assetTable();
  ASSERT_FALSE(table.empty());
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) ++files;
  }
  // One table entry per regular file under the directory, so an extra or dropped file fails here
  // before any content is compared.
  EXPECT_EQ(table.size(), files);
  for (const auto& entry : table) {
    SCOPED_TRACE(std::string(entry.path));
    auto got = lookupAsset(table, entry.path);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->path, entry.path);
    // Compared as a flag so a stale build names the file instead of printing megabytes.
    const bool same = got->body == test::readFile(dist / std::string(entry.path.substr(1)));
    EXPECT_TRUE(same) << "embedded copy differs from ui/dist; rebuild after building the interface";
  }
  // A deep route with no file name must fall back to the embedded start page.
  auto start = lookupAsset(table, "/writing/1");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->path, "/index.html");
}

}  // namespace
}  // namespace mz
