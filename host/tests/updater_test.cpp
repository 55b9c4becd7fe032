/*
 * Tests the updater in four parts: manifest evaluation against a running version and platform
 * target, the rule on which URLs may be fetched, downloading a package into a staging file beside
 * the program while checking its minisign signature, and the bridge facility. A FileServer thread
 * on a loopback port serves registered paths and counts requests. Release makes a fresh key for
 * each instance and signs files with it. Install tests check that refused or interrupted downloads
 * leave the program as it was, with no `.update-` files behind. Facility tests post the updater's
 * work to a queue that pumpUntil drains on the test thread, and record deliveries to windows.
 */
#include "mz/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "mz/minisign.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

namespace fs = std::filesystem;
namespace ms = minisign;
using namespace std::chrono_literals;

// A plain HTTP/1.1 server on a loopback port that answers registered paths (one connection at a
// time is enough for the updater).
class FileServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // For example, a 400 KiB body goes out in 100 pieces of 4096 bytes, about 2 s with the pauses.
    bool slow = false;  // 4 KiB every 20 ms
  };
  // The zeroed address leaves the port at 0, so the kernel picks a free port, which getsockname
  // reads back. Binding or listening failures throw.
  FileServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FileServer() {
    // `shutdown` wakes the blocked accept so that `loop` returns and join can finish.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  void loop() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Each connection is served on its own detached thread so that a slow answer does not hold
      // up accept.
      std::thread([this, c] { serve(c); }).detach();
    }
  }
  void serve(int c) {
    std::string request;
    char buf[4096];
    // Only the request head is read, up to the blank line. A peer that closes early leaves
    // whatever arrived.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // The path is the text between the first two spaces: "GET /pkg HTTP/1.1" gives "/pkg". With no
    // space the path is "".
    const auto sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    // Unregistered paths answer 404 "missing", and their hits are still counted.
    Answer a{404, "missing", false};
    {
      std::lock_guard lock(mutex_);
      ++hits_[path];
      if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
    }
    // Content-Length and `Connection: close` let the client read exactly the body. The reason
    // phrase is a fixed "X".
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " + std::to_string(a.body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    std::size_t sent = 0;
    while (sent < a.body.size()) {
      const std::size_t n = a.slow ? std::min<std::size_t>(4096, a.body.size() - sent) : a.body.size() - sent;
      if (::send(c, a.body.data() + sent, n, MSG_NOSIGNAL) < 0) break;
      sent += n;
      if (a.slow) std::this_thread::sleep_for(20ms);
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A signing key and a signed package, as the release tool makes them.
struct Release {
  // Each Release generates its own key, so `release` and `stranger` in the tests below sign with
  // different keys.
  ms::SecretKey key = ms::generateKey();
  std::string pubkey = ms::base64Encode(ms::publicKeyFile(key.publicKey()));
  std::string sign(const fs::path& file) const {
    // The signature file is returned base64-encoded, the same way `pubkey` encodes the public key
    // file, and this is the form the updater is given.
    return ms::base64Encode(ms::signatureFile(*ms::signFile(key, file, "timestamp:1\tfile:package\thashed")));
  }
};

// Any entry whose name contains ".update-" counts as left-over staging.
bool noStagingLeft(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".update-") != std::string::npos) return false;
  return true;
}

TEST(UpdaterManifest, PlatformEntryTopLevelAndErrors) {
  const std::string target = "linux-x86_64";
  struct Case {
    const char* name;
    std::string manifest;
    bool ok;
    bool update;
    std::string error;
  };
  // The running version is 0.1.7. A leading "v" is accepted, and the platform entry is used over
  // the top level. Same, older or pre-release versions (0.1.7-rc.1 ranks below 0.1.7) answer ok
  // with no update, even with url or signature missing. A newer version lacking either is an
  // error.
  const std::vector<Case> cases = {
      {"platform entry",
       R"({"version":"0.1.8","notes":"修复","pub_date":"2026-01-02T03:04:05Z","platforms":{"linux-x86_64":{"url":"https://u.example/a","signature":"c2ln"},"windows-x86_64":{"url":"https://u.example/w","signature":"x"}}})",
       true, true, ""},
      {"top level", R"({"version":"v0.2.0","url":"https://u.example/a","signature":"c2ln"})", true, true, ""},
      {"same version", R"({"version":"0.1.7","platforms":{}})", true, false, ""},
      {"older version, nothing else", R"({"version":"0.1.6"})", true, false, ""},
      {"pre-release of the running version", R"({"version":"0.1.7-rc.1","url":"x","signature":"y"})", true, false, ""},
      {"no url", R"({"version":"0.1.8","platforms":{"linux-x86_64":{"signature":"c2ln"}}})", false, false, updater::kUrlMissing},
      {"no signature", R"({"version":"0.1.8","platforms":{"linux-x86_64":{"url":"https://u.example/a"}}})", false, false,
       updater::kSignatureMissing},
      {"no url at the top level", R"({"version":"0.1.8","signature":"c2ln"})", false, false, updater::kUrlMissing},
      {"empty signature at the top level", R"({"version":"0.1.8","url":"https://u.example/a","signature":""})", false, false,
       updater::kSignatureMissing},
      {"other platforms only", R"({"version":"0.1.8","platforms":{"windows-x86_64":{"url":"a","signature":"b"}}})", false,
       false, "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"not JSON", "<html>", false, false, "the updater response is not a JSON object"},
      {"no version", R"({"url":"a","signature":"b"})", false, false, "the `version` field was not set on the updater response"},
      {"bad version", R"({"version":"0.1"})", false, false,
       "the `version` field of the updater response is not a semantic version: 0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = updater::evaluateManifest(c.manifest, "0.1.7", target);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.update.has_value(), c.update);
    EXPECT_EQ(r.error, c.error);
  }
  // Details of the first case: date comes from pub_date, body from notes, and raw keeps the parsed
  // manifest.
  const auto r = updater::evaluateManifest(cases[0].manifest, "0.1.7", target);
  ASSERT_TRUE(r.update);
  EXPECT_EQ(r.update->currentVersion, "0.1.7");
  EXPECT_EQ(r.update->version, "0.1.8");
  EXPECT_EQ(r.update->date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(r.update->body, "修复");
  EXPECT_EQ(r.update->url, "https://u.example/a");
  EXPECT_EQ(r.update->signature, "c2ln");
  EXPECT_EQ(r.update->raw["version"], "0.1.8");
  EXPECT_EQ(updater::platformTarget().rfind("linux-", 0), 0u);
}

TEST(UpdaterTransport, HttpsOrLoopbackHttp) {
  // Allowed: https to any host (the scheme is matched without case) and http to 127.x.x.x,
  // localhost or [::1].
  for (const char* ok : {"https://updates.example/latest.json", "http://127.0.0.1:4415/downloads/updates/latest.json",
                         "http://127.3.2.1/x", "http://localhost:8/x", "http://[::1]:4415/x", "HTTPS://Updates.Example/x"})
    EXPECT_FALSE(updater::transportError(ok)) << ok;
  // Refused: http to other hosts, names that only begin like a loopback address, other schemes,
  // empty or unparsable text, and a hex loopback inside a domain.
  for (const char* bad : {"http://updates.example/x", "http://192.168.1.2/x", "http://127.0.0.1.example/x", "ftp://127.0.0.1/x",
                          "file:///usr/bin/x", "", "not a url", "http://0x7f000001.example/x"})
    EXPECT_EQ(updater::transportError(bad), std::string(updater::kInsecureTransport)) << bad;
}

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir.path() / "mozhan-writing";
    // Mode 0751 lets the test check that the installed program keeps the old file's permissions.
    writeAll(program, "#!old program\n");
    ::chmod(program.c_str(), 0751);
    // The package is 200000 'n' bytes plus the 11 bytes of "new program", which is 200011 bytes,
    // the length the events must report.
    writeAll(dir.path() / "package", std::string(200000, 'n') + "new program");
    server.set("/pkg", {200, readAll(dir.path() / "package")});
  }
  test::TempDir dir;
  fs::path program;
  FileServer server;
  Release release;
};

TEST_F(UpdaterInstall, AVerifiedPackageReplacesTheProgramWithItsPermissions) {
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  updater::DownloadEvents events{[&](std::optional<std::uint64_t> l) { length = l; }, [&](std::uint64_t n) { received += n; }};
  auto staged = updater::downloadVerified(server.url("/pkg"), release.sign(dir.path() / "package"), release.pubkey, program, events);
  ASSERT_TRUE(staged.ok) << staged.error;
  EXPECT_EQ(staged.staged.parent_path(), program.parent_path());
  EXPECT_EQ(readAll(program), "#!old program\n");  // nothing changed before the install step
  EXPECT_EQ(length, 200011u);
  EXPECT_EQ(received, 200011u);
  // An empty result from installStaged means the install succeeded.
  ASSERT_FALSE(updater::installStaged(staged.staged, program));
  EXPECT_EQ(readAll(program), readAll(dir.path() / "package"));
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // Masking with 07777 drops the file type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_TRUE(noStagingLeft(dir.path()));
}

TEST_F(UpdaterInstall, RefusedPackagesLeaveTheProgramUntouched) {
  const std::string good = release.sign(dir.path() / "package");
  Release stranger;
  // The package on the service differs from the one that was signed.
  writeAll(dir.path() / "other", "other bytes");
  // The tampered body is the signed package plus one extra byte.
  server.set("/tampered", {200, readAll(dir.path() / "package") + "x"});
  server.set("/gone", {404, "missing"});
  struct Case {
    const char* name;
    std::string url, signature, pubkey, error;
  };
  // Errors are compared by prefix, since some messages carry detail after it.
  const std::vector<Case> cases = {
      {"tampered package", server.url("/tampered"), good, release.pubkey, updater::kSignatureRefused},
      {"another key's signature", server.url("/pkg"), stranger.sign(dir.path() / "package"), release.pubkey,
       updater::kSignatureRefused},
      {"signature of another file", server.url("/pkg"), release.sign(dir.path() / "other"), release.pubkey,
       updater::kSignatureRefused},
      {"garbage signature", server.url("/pkg"), "c2lnbmF0dXJl", release.pubkey, updater::kSignatureRefused},
      {"empty key", server.url("/pkg"), good, "", updater::kNoPublicKey},
      {"malformed key", server.url("/pkg"), good, "dW50cnVzdGVk", updater::kNoPublicKey},
      {"plain http elsewhere", "http://updates.example/pkg", good, release.pubkey, updater::kInsecureTransport},
      {"missing package", server.url("/gone"), good, release.pubkey, "下载更新包失败：HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = updater::downloadVerified(c.url, c.signature, c.pubkey, program, {});
    EXPECT_FALSE(staged.ok);
    EXPECT_EQ(staged.error.substr(0, c.error.size()), c.error) << staged.error;
    EXPECT_EQ(readAll(program), "#!old program\n");
    EXPECT_TRUE(noStagingLeft(dir.path()));
  }
  // Without a usable key nothing is even fetched.
  EXPECT_EQ(server.requests("/pkg"), 3);
}

TEST_F(UpdaterInstall, AKillDuringTheDownloadLeavesTheProgramUntouched) {
  // At 4 KiB per 20 ms this 400 KiB body takes about 2 s, which leaves time to kill the child
  // mid-download.
  std::string big(400 * 1024, 'b');
  writeAll(dir.path() / "big", big);
  server.set("/slow", {200, big, true});
  const std::string signature = release.sign(dir.path() / "big");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto staged = updater::downloadVerified(server.url("/slow"), signature, release.pubkey, program, {});
    // The child installs only if the download completed, and `_exit` keeps it out of the test
    // framework's exit handlers.
    if (staged.ok) updater::installStaged(staged.staged, program);
    ::_exit(0);
  }
  // The staging name depends on the program and the process id, so the parent can find the child's
  // file.
  const fs::path staging = updater::stagingPath(program, child);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::error_code ec;
  // Polls for up to 20 s until the staging file exists and holds bytes, which shows the download
  // has begun.
  while (std::chrono::steady_clock::now() < deadline && !(fs::exists(staging, ec) && fs::file_size(staging, ec) > 0))
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(fs::file_size(staging, ec), 0u) << "the download never started";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readAll(program), "#!old program\n");
  // The next job clears what the killed one left.
  EXPECT_TRUE(fs::exists(staging));
  updater::removeStaleStaging(program);
  EXPECT_TRUE(noStagingLeft(dir.path()));
}

TEST(UpdaterInstallBlocker, SystemPackagesUpdateThroughTheirPackageManager) {
  test::TempDir dir;
  const auto program = dir.path() / "mozhan-writing";
  writeAll(program, "x");
  // A program not installed by the system package manager, at an existing path, is not blocked. A
  // packaged one gets a message naming the version. An empty path is always blocked.
  EXPECT_FALSE(updater::installBlocker(program, false, "0.1.8"));
  const auto packaged = updater::installBlocker(program, true, "0.1.8");
  ASSERT_TRUE(packaged);
  EXPECT_EQ(*packaged, "发现新版本 0.1.8：本程序由系统软件包安装，请通过系统的软件包管理器更新");
  EXPECT_TRUE(updater::installBlocker("", false, "0.1.8"));
}

// The facility through the bridge: the event loop is a queue the test drains.
class UpdaterFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir.path() / "mozhan-writing";
    writeAll(program, "old");
    writeAll(dir.path() / "package", std::string(300 * 1024, 'p'));
    // A slow 300 KiB package spreads progress events over time, so a second request can arrive
    // while the first download runs.
    server.set("/pkg", {200, readAll(dir.path() / "package"), true});
    updater::Settings s;
    s.currentVersion = "0.1.7";
    s.target = "linux-test";
    s.endpoint = server.url("/latest.json");
    s.pubkey = release.pubkey;
    s.program = program;
    // The updater posts its work here instead of running it. Tasks wait under the mutex until
    // pumpUntil runs them on the test thread.
    auto post = [this](std::function<void()> task) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(task));
      cv.notify_all();
    };
    updaterPtr = std::make_shared<updater::Updater>(s, post, [this](const Delivery& d) { deliveries.push_back(d); });
    updater::Updater::registerFacility(updaterPtr, registry);
  }
  void publish(const std::string& version) {
    // A signed manifest for the linux-test target pointing at /pkg. It has no pub_date, so the
    // update's date is null.
    server.set("/latest.json", {200, Json{{"version", version},
                                          {"notes", "新功能"},
                                          {"platforms", {{"linux-test", {{"url", server.url("/pkg")},
                                                                         {"signature", release.sign(dir.path() / "package")}}}}}}
                                         .dump()});
  }
  // Calls a command and runs the event loop until it answers.
  std::shared_ptr<std::optional<Outcome>> call(const std::string& cmd, const Json& args, const std::string& label = "main") {
    // A shared holder lets the reply arrive after `call` returns, when the queue is pumped. Some
    // replies arrive during dispatch itself.
    auto out = std::make_shared<std::optional<Outcome>>();
    registry.dispatch(cmd, args, CallContext{label, true}, [out](Outcome o) { *out = std::move(o); });
    return out;
  }
  // Runs queued tasks on this thread until `done` holds. All waits share one 30 s deadline, and
  // FAIL() returns from here when it passes.
  void pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        if (!cv.wait_until(lock, deadline, [this] { return !queue.empty(); })) FAIL() << "the updater never answered";
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  }
  // Picks deliveries by window and channel id and collapses consecutive repeats, so many Progress
  // events count as one entry. It adds each chunkLength to `bytes` when given.
  std::vector<std::string> eventsOf(const std::string& window, std::int64_t channel, std::uint64_t* bytes = nullptr) {
    std::vector<std::string> out;
    for (const auto& d : deliveries) {
      if (d.window != window || d.message["id"] != channel) continue;
      const std::string e = d.message["payload"]["event"];
      if (e == "Progress" && bytes) *bytes += d.message["payload"]["data"]["chunkLength"].get<std::uint64_t>();
      if (out.empty() || out.back() != e) out.push_back(e);
    }
    return out;
  }

  test::TempDir dir;
  fs::path program;
  FileServer server;
  Release release;
  CommandRegistry registry;
  std::shared_ptr<updater::Updater> updaterPtr;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::vector<Delivery> deliveries;
};

TEST_F(UpdaterFacility, CheckThenInstallWithProgressAndASecondRequestJoins) {
  // The published version equals the running one, so check answers null.
  server.set("/latest.json", {200, R"({"version":"0.1.7"})"});
  auto none = call("plugin:updater|check", {});
  pumpUntil([&] { return none->has_value(); });
  ASSERT_TRUE((*none)->ok) << (*none)->error;
  EXPECT_TRUE((*none)->value.is_null());

  publish("0.1.8");
  auto checked = call("plugin:updater|check", {});
  // The panel checks too and gets its own resource id.
  auto panelChecked = call("plugin:updater|check", {}, "writing-panel-1-character");
  pumpUntil([&] { return checked->has_value() && panelChecked->has_value(); });
  ASSERT_TRUE((*checked)->ok) << (*checked)->error;
  const Json info = (*checked)->value;
  EXPECT_EQ(info["version"], "0.1.8");
  EXPECT_EQ(info["currentVersion"], "0.1.7");
  EXPECT_EQ(info["body"], "新功能");
  EXPECT_TRUE(info["date"].is_null());
  EXPECT_EQ(info["rawJson"]["notes"], "新功能");

  // A resource id belongs to the window that checked.
  auto foreign = call("plugin:updater|download_and_install", {{"rid", info["rid"]}, {"onEvent", -1}}, "writing-panel-1-character");
  ASSERT_TRUE(foreign->has_value());
  // Using main's id from another window fails at once, without running the queue.
  EXPECT_FALSE((*foreign)->ok);

  auto first = call("plugin:updater|download_and_install", {{"rid", info["rid"]}, {"onEvent", -1}});
  // Waiting for main's first event makes sure the download is under way before the second request,
  // which then joins it.
  pumpUntil([&] { return !eventsOf("main", -1).empty(); });
  auto second = call("plugin:updater|download_and_install", {{"rid", (*panelChecked)->value["rid"]}, {"onEvent", -7}},
                     "writing-panel-1-character");
  pumpUntil([&] { return first->has_value() && second->has_value(); });
  ASSERT_TRUE((*first)->ok) << (*first)->error;
  ASSERT_TRUE((*second)->ok) << (*second)->error;
  EXPECT_EQ(server.requests("/pkg"), 1);  // one download for both
  std::uint64_t mainBytes = 0, panelBytes = 0;
  EXPECT_EQ(eventsOf("main", -1, &mainBytes), (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(eventsOf("writing-panel-1-character", -7, &panelBytes), (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(mainBytes, 300u * 1024);
  EXPECT_EQ(panelBytes, 300u * 1024);
  // The first delivery is main's Started event, which carries the full content length.
  EXPECT_EQ(deliveries.front().message["payload"]["data"]["contentLength"], 300 * 1024);
  EXPECT_EQ(readAll(program), readAll(dir.path() / "package"));

  // A later request for the installed version answers at once.
  auto again = call("plugin:updater|check", {});
  pumpUntil([&] { return again->has_value(); });
  auto third = call("plugin:updater|download_and_install", {{"rid", (*again)->value["rid"]}, {"onEvent", -2}});
  ASSERT_TRUE(third->has_value());
  EXPECT_TRUE((*third)->ok);
  // The install answered without fetching the package again.
  EXPECT_EQ(server.requests("/pkg"), 1);
}

TEST_F(UpdaterFacility, RefusalsAndBadArguments) {
  server.set("/latest.json", {500, "boom"});
  auto failed = call("plugin:updater|check", {});
  pumpUntil([&] { return failed->has_value(); });
  EXPECT_EQ((*failed)->error, "更新服务返回 HTTP 500");

  server.set("/latest.json", {200, R"({"version":"0.1.9","platforms":{"linux-test":{"url":"http://updates.example/p","signature":"x"}}})"});
  auto insecure = call("plugin:updater|check", {});
  pumpUntil([&] { return insecure->has_value(); });
  // An insecure package URL in the manifest is refused at check time, before any download.
  EXPECT_EQ((*insecure)->error, updater::kInsecureTransport);

  auto stale = call("plugin:updater|download_and_install", {{"rid", 999}, {"onEvent", -1}});
  ASSERT_TRUE(stale->has_value());
  EXPECT_EQ((*stale)->error, "更新信息已失效，请重新检查更新");
  auto badChannel = call("plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", 3}});
  ASSERT_TRUE(badChannel->has_value());
  // Channel ids must be negative, so 3 is refused as an argument error.
  EXPECT_EQ((*badChannel)->error,
            "invalid args `onEvent` for command `plugin:updater|download_and_install`: a channel id is a negative integer");
  // Neither failed check nor the refused installs touched the program.
  EXPECT_EQ(readAll(program), "old");
}

}  // namespace
}  // namespace mz
