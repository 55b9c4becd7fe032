// The reply envelope for success and for every failure class, and a server that keeps serving.
#include "harness.hpp"

#include <fstream>
#include <functional>

using mzt::json;

namespace {

// A function-local static, so every test in this file that calls it shares one service process,
// started on first use and stopped when the static is destroyed at exit. Data from one test stays
// visible to later ones, so each test registers its own author with a phone number no other test
// uses.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

// Checks the whole envelope: the HTTP status, a JSON object body whose code equals the given code,
// a string msg, a data key and a JSON content type. A failed ASSERT here returns only from this
// helper, and the calling test goes on.
void expectEnvelope(const mzt::Reply& r, long status, int code) {
  EXPECT_EQ(r.status, status) << r.body;
  ASSERT_TRUE(r.env.is_object()) << "not a JSON envelope: " << r.body.substr(0, 200);
  EXPECT_EQ(r.env["code"], code) << r.body;
  EXPECT_TRUE(r.env["msg"].is_string());
  EXPECT_TRUE(r.env.contains("data"));
  // The harness lowercases header names as it stores them, so lookups always use lowercase keys.
  auto ct = r.headers.find("content-type");
  ASSERT_NE(ct, r.headers.end());
  EXPECT_NE(ct->second.find("application/json"), std::string::npos);
}

}  // namespace

// The service was started with port 0, so the port it reports in this line is the one it chose,
// and the harness reads base and port from it.
TEST(Envelope, FirstLineNamesTheAddress) {
  EXPECT_EQ(svc().firstLine(), "mz-service listening on " + svc().base());
  EXPECT_GT(svc().port(), 0);
}

// Needs no token. get() puts /api in front of the path, and the checks pin the default public
// configuration.
TEST(Envelope, SuccessCarriesCode200AndData) {
  auto r = svc().get("/base/comm/publicConfig");
  expectEnvelope(r, 200, 200);
  const auto& d = r.data();
  EXPECT_EQ(d["auth"]["passwordLoginEnabled"], true);
  EXPECT_EQ(d["auth"]["inviteRegisterRequired"], false);
  EXPECT_EQ(d["auth"]["passwordMinLength"], 8);
  EXPECT_EQ(d["wallet"]["rechargeEnabled"], false);
  EXPECT_EQ(d["wallet"]["rechargeClosedText"], "充值暂未开放");
  EXPECT_EQ(d["upload"]["enabled"], true);
  EXPECT_TRUE(d["upload"]["limits"].is_object());
  EXPECT_EQ(d["ai"]["aiEnabled"], true);
}

// Goes through request() with the full /api path, so each case can set or leave out the method,
// content type and Authorization header on its own. Every failure must carry an envelope code
// equal to its HTTP status.
TEST(Envelope, FailureClassesEachGetTheirEnvelope) {
  auto token = svc().registerAuthor("13900000001")["token"].get<std::string>();
  struct Case {
    const char* name;
    std::string method, path, body, contentType;
    bool auth;
    long status;
  };
  std::vector<Case> cases = {
      {"unknown api path", "GET", "/api/no/such/thing", "", "", true, 404},
      {"wrong method", "GET", "/api/writing/book/bookAdd", "", "", true, 405},
      {"missing token", "POST", "/api/writing/book/bookList", "{}", "application/json", false, 401},
      {"malformed JSON", "POST", "/api/writing/book/bookAdd", "{\"title\": ", "application/json", true, 400},
      {"JSON that is not an object", "POST", "/api/writing/book/bookAdd", "[1,2]", "application/json", true, 400},
      {"title of the wrong type", "POST", "/api/writing/book/bookAdd", R"({"title": 42})", "application/json", true,
       400},
      {"id of the wrong type", "GET", "/api/writing/book/bookDetail?id=abc", "", "", true, 400},
      {"ids not a list", "POST", "/api/writing/book/bookDelete", R"({"ids": "1"})", "application/json", true, 400},
      {"missing book", "GET", "/api/writing/book/bookDetail?id=999999", "", "", true, 404},
      {"broken query escape", "GET", "/api/writing/book/bookDetail?id=%zz", "", "", true, 400},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> h;
    // A Content-Type header is sent only when a case names one, so the GET cases carry none.
    if (!c.contentType.empty()) h.push_back("Content-Type: " + c.contentType);
    if (c.auth) h.push_back("Authorization: " + token);
    auto r = svc().request(c.method, c.path, c.body, h);
    // For failures the envelope code is the HTTP status itself, for example 405 and 405.
    expectEnvelope(r, c.status, static_cast<int>(c.status));
    EXPECT_FALSE(r.env["msg"].get<std::string>().empty());
  }
}

// Sends a 50 MiB body. The refusal message must name the 20MB limit, and the service must still
// answer afterwards.
TEST(Envelope, OversizedBodyIsRefusedAndTheServerKeepsServing) {
  auto token = svc().registerAuthor("13900000002")["token"].get<std::string>();
  std::string big(50u * 1024 * 1024, 'x');
  auto r = svc().postRaw("/writing/book/bookAdd", big, token);
  expectEnvelope(r, 413, 413);
  EXPECT_NE(r.env["msg"].get<std::string>().find("20MB"), std::string::npos);

  // Nothing was stored and the next request is answered normally.
  auto list = svc().post("/writing/book/bookList", json::object(), token);
  // The author is new, so an empty list shows the refused bookAdd stored nothing.
  expectEnvelope(list, 200, 200);
  EXPECT_TRUE(list.data().empty());
  // running() reaps without blocking, so it is false only if the process has already exited.
  EXPECT_TRUE(svc().running());
}

// Each allowed origin must get a 204 preflight that echoes the origin, allows credentials and
// allows the authorization header. A plain GET must echo it too. Any other origin gets no
// allow-origin header at all.
TEST(Envelope, CorsAllowsTheDesktopOriginWithCredentialsOnly) {
  for (std::string origin : {"mz://app", "http://127.0.0.1:4414", "http://localhost:4414"}) {
    SCOPED_TRACE(origin);
    auto pre = svc().request("OPTIONS", "/api/writing/book/bookList", "",
                             {"Origin: " + origin, "Access-Control-Request-Method: POST",
                              "Access-Control-Request-Headers: authorization, content-type"});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.headers["access-control-allow-origin"], origin);
    EXPECT_EQ(pre.headers["access-control-allow-credentials"], "true");
    EXPECT_NE(pre.headers["access-control-allow-headers"].find("authorization"), std::string::npos);
    auto r = svc().request("GET", "/api/base/comm/publicConfig", "", {"Origin: " + origin});
    EXPECT_EQ(r.headers["access-control-allow-origin"], origin);
  }
  auto other = svc().request("GET", "/api/base/comm/publicConfig", "", {"Origin: http://evil.example"});
  // count() is used because operator[] would insert an empty value and hide whether the header was
  // present.
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
}

// The harness starts the service with --ui-dir set to dataDir/ui, so files written there are what
// browser mode serves.
TEST(Envelope, BrowserModeServesTheInterfaceAndDeepLinks) {
  auto ui = svc().dataDir() / "ui";
  std::filesystem::create_directories(ui / "assets");
  std::ofstream(ui / "index.html") << "<!doctype html><title>墨栈码字</title>";
  std::ofstream(ui / "assets" / "app.js") << "console.log(1)";
  // Sits one level above the ui folder, as the target for the path traversal attempts below.
  std::ofstream(svc().dataDir() / "secret.txt") << "outside";

  auto index = svc().request("GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("墨栈码字"), std::string::npos);
  // No file matches this path, so the service must fall back to index.html as text/html for
  // client-side routing.
  auto deep = svc().request("GET", "/writing/12");
  EXPECT_EQ(deep.status, 200);
  EXPECT_NE(deep.body.find("墨栈码字"), std::string::npos);
  EXPECT_NE(deep.headers["content-type"].find("text/html"), std::string::npos);
  auto js = svc().request("GET", "/assets/app.js");
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_NE(js.headers["content-type"].find("javascript"), std::string::npos);
  auto missing = svc().request("GET", "/assets/missing.js");
  // A missing asset gets the JSON 404 envelope, not the index page.
  expectEnvelope(missing, 404, 404);
  // Plain, percent-encoded and mixed traversal paths. Only the absence of the outside file's
  // content is checked, not any particular status.
  for (std::string p : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt"}) {
    SCOPED_TRACE(p);
    auto r = svc().request("GET", p);
    EXPECT_EQ(r.body.find("outside"), std::string::npos);
  }
}

// dataDir/updates is served under /downloads/updates/. r.env here is the file's own JSON, not an
// envelope.
TEST(Envelope, UpdateFilesAreServedFromTheirFolder) {
  auto dir = svc().dataDir() / "updates";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "latest.json") << R"({"version":"0.2.0"})";
  auto r = svc().request("GET", "/downloads/updates/latest.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.env["version"], "0.2.0");
  expectEnvelope(svc().request("GET", "/downloads/updates/none.json"), 404, 404);
}

// Uses its own service so the shared one stays up. stop() sends SIGTERM and waits about 5 s. After
// a forced SIGKILL it records -2, which fails WIFEXITED, so this passes only if the service exits
// with status 0 after SIGTERM.
TEST(Envelope, StopsCleanlyOnSigterm) {
  mzt::Service s;
  s.stop();
  ASSERT_TRUE(WIFEXITED(s.exitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.exitStatus()), 0);
}

// Uses a raw socket so that bytes libcurl would never send reach the service's parser. Each case
// must get a JSON envelope whose code equals its status, and the connection must then close within
// 10 s.
TEST(Envelope, MalformedAndOversizedRequestsGetTheirEnvelopeBeforeTheConnectionCloses) {
  auto token = svc().registerAuthor("13900000003")["token"].get<std::string>();
  // Ends without the blank line, so each case appends its own framing headers and body.
  std::string post = "POST /api/writing/book/bookAdd HTTP/1.1\r\nHost: x\r\nAuthorization: " + token +
                     "\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  std::vector<Case> cases = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"a TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
      {"no HTTP version", "GET /api/writing/sync/ping\r\n\r\n", 400},
      {"an unknown method", "GARBAGE /api/writing/sync/ping HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"a target that is no path", "GET api/writing/sync/ping HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"an unknown HTTP version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"a 100 KB header", "GET /api/writing/sync/ping HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(100000, 'a') + "\r\n\r\n",
       431},
      {"120 header fields",
       [] {
         // 120 small fields, so the refusal comes from the number of fields, not from the header
         // size.
         std::string r = "GET /api/writing/sync/ping HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 120; ++i) r += "X-F" + std::to_string(i) + ": 1\r\n";
         return r + "\r\n";
       }(),
       431},
      {"a 10 KB address", "GET /api/writing/sync/ping?q=" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"control bytes in Authorization",
       std::string("GET /api/user/info/person HTTP/1.1\r\nHost: x\r\nAuthorization: ab\x01\x02" "cd\r\n\r\n"), 400},
      {"a space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"a folded header line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  2\r\n\r\n", 400},
      {"a 23-digit Content-Length", post + "Content-Length: 12345678901234567890123\r\n\r\n{}", 413},
      {"a negative Content-Length", post + "Content-Length: -5\r\n\r\n{}", 400},
      {"two different lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"a length and chunks", post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
      {"an unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"a broken chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
      {"a chunk longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}}\r\n0\r\n\r\n", 400},
      {"a chunk size past 2^60", post + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\n", 413},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, since each one is expected to be closed.
    mzt::RawConn conn(svc().port());
    conn.send(c.request);
    auto r = conn.reply(10000);
    ASSERT_TRUE(r) << "no reply";
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(r->env["code"], c.status) << r->body;
    EXPECT_FALSE(r->env["msg"].get<std::string>().empty());
    EXPECT_NE(r->headers["content-type"].find("application/json"), std::string::npos);
    // Reads and throws away anything further until the service closes the socket.
    EXPECT_TRUE(conn.closedWithin(10000));
  }

  // A chunked body that grows past the limit is refused once it does, before it is all sent.
  {
    mzt::RawConn conn(svc().port());
    conn.send(post + "Transfer-Encoding: chunked\r\n\r\n");
    // 1<<20 is 1048576 bytes, which %zx writes as the size line "100000". 22 of these chunks add
    // up to 22 MiB.
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 22; ++i) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      // Once the service refuses and closes, send() fails, and the reply already sent is read
      // below.
      if (!conn.send(std::string(size) + chunk + "\r\n")) break;  // the service may stop reading
    }
    auto r = conn.reply(10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->env["code"], 413);
  }
  // A small chunked body is read as any other.
  {
    mzt::RawConn conn(svc().port());
    // Chunk sizes 5 and 0xd (13) cover {"tit and le":"分块"}, where the two characters take 6 UTF-8
    // bytes. The ;name=x extension and the X-Trailer field must be accepted and ignored.
    conn.send(post + "Transfer-Encoding: chunked\r\n\r\n5;name=x\r\n{\"tit\r\n" + "d\r\nle\":\"分块\"}\r\n0\r\nX-Trailer: 1\r\n\r\n");
    auto r = conn.reply(10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->env["code"], 200) << r->body;
    EXPECT_EQ(r->env["data"]["title"], "分块");
  }
  // The shared service must have survived every malformed request above.
  EXPECT_TRUE(svc().running());
  EXPECT_EQ(svc().get("/writing/sync/ping").env["code"], 200);
}

TEST(Envelope, DeeplyNestedOrCrowdedJsonIsRefusedWhileParsing) {
  auto token = svc().registerAuthor("13900000004")["token"].get<std::string>();
  auto book = svc().post("/writing/book/bookAdd", {{"title", "深"}}, token).data()["id"];
  auto ch = svc().post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", "章"}}, token).data()["id"];
  // Splices contentJson into the body as raw text, so it arrives as a JSON value. The second case
  // passes the same text as a JSON string instead.
  auto save = [&](const std::string& contentJson) {
    return svc().postRaw("/writing/chapter/chapterSaveContent",
                         "{\"id\":" + ch.dump() + ",\"expectedVersion\":0,\"textContent\":\"x\",\"contentJson\":" +
                             contentJson + "}",
                         token);
  };
  // 66,000 brackets opened and then closed: valid JSON, but far too deep.
  std::string deep = std::string(66000, '[') + std::string(66000, ']');
  struct Case {
    const char* name;
    mzt::Reply reply;
    std::string msg;
  };
  std::vector<Case> cases;
  cases.push_back({"a document nested 66,000 deep", save(deep), "请求体嵌套层级过深"});
  // dump() of a string value gives a flat string literal, so the body itself parses. The refusal
  // then comes from parsing contentJson's text, which has its own message.
  cases.push_back({"the same as a JSON text", save(json(deep).dump()), "contentJson 不是有效的 JSON"});
  cases.push_back({"feedback context nested 100,000 deep",
                   svc().postRaw("/notice/feedback/submit",
                                 R"({"title":"t","description":"d","contextInfo":[{"label":"l","value":)" +
                                     std::string(100000, '[') + std::string(100000, ']') + "}]}",
                                 token),
                   "请求体嵌套层级过深"});
  // 1.5 million flat zeros, so the count of values, not their depth, causes the refusal.
  std::string crowded = "{\"ids\":[";
  for (int i = 0; i < 1500000; ++i) crowded += "0,";
  // Turns the trailing comma into the closing bracket.
  crowded.back() = ']';
  crowded += "}";
  cases.push_back({"a body of 1.5 million values", svc().postRaw("/writing/chapter/chapterDelete", crowded, token),
                   "请求体内容过多"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, 400) << c.reply.body.substr(0, 200);
    EXPECT_EQ(c.reply.env["code"], 400);
    // The exact refusal message is part of the contract.
    EXPECT_EQ(c.reply.env["msg"], c.msg);
  }
  EXPECT_TRUE(svc().running());

  // The deepest documents the editor makes are well inside the limit: sixty nested lists.
  json doc = {{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "最深处"}, {"marks", {{{"type", "bold"}}}}}}}};
  // Each wrap adds four JSON levels (object, array, object, array), so 60 wraps put the paragraph
  // more than 240 levels deep, and this must still save.
  for (int i = 0; i < 60; ++i)
    doc = {{"type", "bulletList"}, {"content", {{{"type", "listItem"}, {"content", {doc}}}}}};
  doc = {{"type", "doc"}, {"content", {doc}}};
  auto ok = save(doc.dump());
  ASSERT_EQ(ok.env["code"], 200) << ok.body.substr(0, 200);
  auto detail = svc().get("/writing/chapter/chapterDetail?id=" + ch.dump(), token);
  // The content is stored and returned as structured JSON equal to what was sent.
  EXPECT_EQ(detail.data()["contentJson"], doc);
}

TEST(Envelope, IdsAndPagesOutsideTheirRangeAreRefused) {
  auto token = svc().registerAuthor("13900000005")["token"].get<std::string>();
  // Kept as int64 so that the bookDetail query at the end can be built with to_string.
  auto book = svc().post("/writing/book/bookAdd", {{"title", "界"}}, token).data()["id"].get<std::int64_t>();
  auto ch = svc().post("/writing/chapter/chapterAdd", {{"bookId", book}, {"title", "章"}}, token).data()["id"];
  struct Case {
    const char* name;
    std::function<mzt::Reply()> call;
  };
  // std::function holds each request back until the loop runs it under its own SCOPED_TRACE.
  std::vector<Case> cases = {
      {"id 2^64-1 in the query", [&] { return svc().get("/writing/book/bookDetail?id=18446744073709551615", token); }},
      {"id 2^63 in the query", [&] { return svc().get("/writing/book/bookDetail?id=9223372036854775808", token); }},
      {"id 2^64-1 in the body",
       [&] { return svc().postRaw("/writing/book/bookUpdate", R"({"id":18446744073709551615,"title":"x"})", token); }},
      {"id 1e300 in the body", [&] { return svc().postRaw("/writing/book/bookUpdate", R"({"id":1e300,"title":"x"})", token); }},
      {"id 1.5 in the body", [&] { return svc().postRaw("/writing/book/bookUpdate", R"({"id":1.5,"title":"x"})", token); }},
      {"book page 2^63-1",
       [&] { return svc().postRaw("/writing/book/bookPage", R"({"page":9223372036854775807,"size":10})", token); }},
      {"recycle page 2^63-1",
       [&] { return svc().postRaw("/writing/book/bookRecyclePage", R"({"page":9223372036854775807})", token); }},
      {"notice page 2^63-1", [&] { return svc().get("/notice/info/page?page=9223372036854775807&size=12", token); }},
      {"feedback page 2^63-1", [&] { return svc().get("/notice/feedback/myPage?page=9223372036854775807", token); }},
      {"history page 2^63-1", [&] {
         return svc().get("/writing/chapter/chapterHistoryList?chapterId=" + ch.dump() + "&page=9223372036854775807",
                          token);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.env["code"], 400);
  }
  // The largest page that is served is empty, not the first one.
  auto last = svc().postRaw("/writing/book/bookPage", R"({"page":1000000,"size":10})", token);
  EXPECT_EQ(last.env["code"], 200);
  EXPECT_TRUE(last.data()["list"].empty());
  // The refused updates with out-of-range ids left the real book unchanged.
  EXPECT_EQ(svc().get("/writing/book/bookDetail?id=" + std::to_string(book), token).data()["title"], "界");
}
