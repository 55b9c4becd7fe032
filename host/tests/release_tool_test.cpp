// The release tool as a publisher runs it: a key pair, a published update in an updates folder, and
// a manifest the updater accepts and whose package verifies against the key's public half.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "mz/minisign.hpp"
#include "mz/updater.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
};

ToolRun release(const std::string& args) {
  const std::string cmd = std::string(MZ_RELEASE_BINARY) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = ::pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ReleaseTool, KeyPairPublishAndAManifestTheUpdaterAccepts) {
  test::TempDir dir;
  const fs::path key = dir.path() / "update.key";
  const fs::path updates = dir.path() / "updates";
  const ToolRun made = release("keygen --no-password --key " + key.string());
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The printed line is the program's setting: the Base64 of the public-key file.
  const std::string setting = made.out.substr(made.out.rfind('\n', made.out.size() - 2) + 1, std::string::npos);
  auto pub = minisign::parsePublicKey(setting);
  ASSERT_TRUE(pub) << made.out;
  EXPECT_EQ(minisign::publicKeyFile(*pub), readAll(key.string() + ".pub"));
  EXPECT_NE(release("keygen --no-password --key " + key.string()).status, 0);  // never over an existing key

  std::ofstream(dir.path() / "pkg", std::ios::binary) << "package bytes\n";
  const ToolRun published = release("publish --key " + key.string() + " --package " + (dir.path() / "pkg").string() +
                                " --version 0.2.0 --notes '新章节' --target linux-test --updates-dir " + updates.string() +
                                " --base-url http://127.0.0.1:4415/");
  ASSERT_EQ(published.status, 0) << published.out;
  const std::string manifest = readAll(updates / "latest.json");
  const auto r = updater::evaluateManifest(manifest, "0.1.7", "linux-test");
  ASSERT_TRUE(r.ok && r.update) << r.error;
  EXPECT_EQ(r.update->url, "http://127.0.0.1:4415/downloads/updates/mozhan-writing-0.2.0-linux-test");
  EXPECT_EQ(r.update->body, "新章节");
  EXPECT_FALSE(r.update->date.empty());
  const fs::path package = updates / "mozhan-writing-0.2.0-linux-test";
  EXPECT_FALSE(updater::verifyPackage(package, r.update->signature, setting));
  // The .minisig beside it is the same signature, for the minisign tool.
  EXPECT_EQ(minisign::base64Encode(readAll(package.string() + ".minisig")), r.update->signature);

  // A second platform of the same version joins the manifest; a bad version is refused.
  ASSERT_EQ(release("publish --key " + key.string() + " --package " + (dir.path() / "pkg").string() +
                    " --version 0.2.0 --target linux-other --updates-dir " + updates.string())
                .status,
            0);
  EXPECT_TRUE(updater::evaluateManifest(readAll(updates / "latest.json"), "0.1.7", "linux-test").update);
  EXPECT_TRUE(updater::evaluateManifest(readAll(updates / "latest.json"), "0.1.7", "linux-other").update);
  const ToolRun bad = release("publish --key " + key.string() + " --package " + (dir.path() / "pkg").string() +
                          " --version 0.3 --updates-dir " + updates.string());
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("not a semantic version"), std::string::npos);

  // A signature made by `sign` verifies too; another key's public half refuses it.
  ASSERT_EQ(release("sign --key " + key.string() + " " + (dir.path() / "pkg").string()).status, 0);
  const std::string sig = minisign::base64Encode(readAll((dir.path() / "pkg").string() + ".minisig"));
  EXPECT_FALSE(updater::verifyPackage(dir.path() / "pkg", sig, setting));
  const std::string stranger = minisign::base64Encode(minisign::publicKeyFile(minisign::generateKey().publicKey()));
  EXPECT_TRUE(updater::verifyPackage(dir.path() / "pkg", sig, stranger));
}

}  // namespace
}  // namespace mz
