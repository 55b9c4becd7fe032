// The reply envelope for success and for every failure class, and a server that keeps serving.
#include "harness.hpp"

#include <fstream>

using mzt::json;

namespace {

mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

void expectEnvelope(const mzt::Reply& r, long status, int code) {
  EXPECT_EQ(r.status, status) << r.body;
  ASSERT_TRUE(r.env.is_object()) << "not a JSON envelope: " << r.body.substr(0, 200);
  EXPECT_EQ(r.env["code"], code) << r.body;
  EXPECT_TRUE(r.env["msg"].is_string());
  EXPECT_TRUE(r.env.contains("data"));
  auto ct = r.headers.find("content-type");
  ASSERT_NE(ct, r.headers.end());
  EXPECT_NE(ct->second.find("application/json"), std::string::npos);
}

}  // namespace

TEST(Envelope, FirstLineNamesTheAddress) {
  EXPECT_EQ(svc().firstLine(), "mz-service listening on " + svc().base());
  EXPECT_GT(svc().port(), 0);
}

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
    if (!c.contentType.empty()) h.push_back("Content-Type: " + c.contentType);
    if (c.auth) h.push_back("Authorization: " + token);
    auto r = svc().request(c.method, c.path, c.body, h);
    expectEnvelope(r, c.status, static_cast<int>(c.status));
    EXPECT_FALSE(r.env["msg"].get<std::string>().empty());
  }
}

TEST(Envelope, OversizedBodyIsRefusedAndTheServerKeepsServing) {
  auto token = svc().registerAuthor("13900000002")["token"].get<std::string>();
  std::string big(50u * 1024 * 1024, 'x');
  auto r = svc().postRaw("/writing/book/bookAdd", big, token);
  expectEnvelope(r, 413, 413);
  EXPECT_NE(r.env["msg"].get<std::string>().find("20MB"), std::string::npos);

  // Nothing was stored and the next request is answered normally.
  auto list = svc().post("/writing/book/bookList", json::object(), token);
  expectEnvelope(list, 200, 200);
  EXPECT_TRUE(list.data().empty());
  EXPECT_TRUE(svc().running());
}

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
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
}

TEST(Envelope, BrowserModeServesTheInterfaceAndDeepLinks) {
  auto ui = svc().dataDir() / "ui";
  std::filesystem::create_directories(ui / "assets");
  std::ofstream(ui / "index.html") << "<!doctype html><title>墨栈码字</title>";
  std::ofstream(ui / "assets" / "app.js") << "console.log(1)";
  std::ofstream(svc().dataDir() / "secret.txt") << "outside";

  auto index = svc().request("GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("墨栈码字"), std::string::npos);
  auto deep = svc().request("GET", "/writing/12");
  EXPECT_EQ(deep.status, 200);
  EXPECT_NE(deep.body.find("墨栈码字"), std::string::npos);
  EXPECT_NE(deep.headers["content-type"].find("text/html"), std::string::npos);
  auto js = svc().request("GET", "/assets/app.js");
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_NE(js.headers["content-type"].find("javascript"), std::string::npos);
  auto missing = svc().request("GET", "/assets/missing.js");
  expectEnvelope(missing, 404, 404);
  for (std::string p : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt"}) {
    SCOPED_TRACE(p);
    auto r = svc().request("GET", p);
    EXPECT_EQ(r.body.find("outside"), std::string::npos);
  }
}

TEST(Envelope, UpdateFilesAreServedFromTheirFolder) {
  auto dir = svc().dataDir() / "updates";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "latest.json") << R"({"version":"0.2.0"})";
  auto r = svc().request("GET", "/downloads/updates/latest.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.env["version"], "0.2.0");
  expectEnvelope(svc().request("GET", "/downloads/updates/none.json"), 404, 404);
}

TEST(Envelope, StopsCleanlyOnSigterm) {
  mzt::Service s;
  s.stop();
  ASSERT_TRUE(WIFEXITED(s.exitStatus()));
  EXPECT_EQ(WEXITSTATUS(s.exitStatus()), 0);
}
