/*
 * Tests the minisign routines against vectors and files stored in the repository. Keys and
 * signatures parse from their text form or its Base64, and verify returns a Verdict that names
 * which check failed: key id, message signature or global signature. Keys made by generateKey
 * round-trip through their file forms, including secret keys encrypted with a password, and
 * signFile output verifies. The file ends with the ordering and parsing rules of parseSemVer and
 * compareSemVer.
 */
#include "mz/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "mz/semver.hpp"
#include "test_data.hpp"
#include "test_support.hpp"

namespace mz {
namespace {

namespace ms = minisign;

// Reads a repository file whole in binary; a missing file throws, so a test cannot go on with
// empty data.
std::string readRepoFile(const std::string& relative) {
  std::ifstream in(test::repoPath(relative), std::ios::binary);
  if (!in) throw std::runtime_error("test data missing: " + relative);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The vectors of host/tests/data/minisign: legacy and pre-hashed signatures, a changed message and
// an edited trusted comment.
TEST(Minisign, Vectors) {
  const auto vectors = test::loadRepoJson("host/tests/data/minisign/vectors.json");
  const auto key = ms::parsePublicKey(vectors["publicKey"].get<std::string>());
  ASSERT_TRUE(key);
  // At least four cases are needed, since the next test indexes cases 0, 2 and 3.
  ASSERT_GE(vectors["cases"].size(), 4u);
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string text = c["signature"].get<std::string>();
    // Files on disk hold the text; manifests carry its Base64.
    for (const std::string& form : {text, ms::base64Encode(text)}) {
      const auto sig = ms::parseSignature(form);
      ASSERT_TRUE(sig);
      const auto verdict = ms::verify(*key, *sig, c["message"].get<std::string>());
      // verify must say Valid exactly when the vector expects it; describe names the verdict in
      // the failure output.
      EXPECT_EQ(verdict == ms::Verdict::Valid, c["expect"] == "valid") << ms::describe(verdict);
    }
  }
}

TEST(Minisign, WhatEachFailureIs) {
  const auto vectors = test::loadRepoJson("host/tests/data/minisign/vectors.json");
  auto key = ms::parsePublicKey(vectors["publicKey"].get<std::string>());
  ASSERT_TRUE(key);
  // As the prehashed flags and verdicts below show, cases 0, 2 and 3 are a legacy signature, a
  // pre-hashed one and one with an edited trusted comment.
  const auto legacy = ms::parseSignature(vectors["cases"][0]["signature"].get<std::string>());
  const auto prehashed = ms::parseSignature(vectors["cases"][2]["signature"].get<std::string>());
  const auto edited = ms::parseSignature(vectors["cases"][3]["signature"].get<std::string>());
  ASSERT_TRUE(legacy && prehashed && edited);
  EXPECT_FALSE(legacy->prehashed);
  EXPECT_TRUE(prehashed->prehashed);

  EXPECT_EQ(ms::verify(*key, *prehashed, "test"), ms::Verdict::Valid);
  // Changing one letter's case in the message breaks the signature over it.
  EXPECT_EQ(ms::verify(*key, *prehashed, "tesT"), ms::Verdict::BadSignature);
  // With the trusted comment edited, the failure is reported as the global signature, not the
  // message signature.
  EXPECT_EQ(ms::verify(*key, *edited, "test"), ms::Verdict::BadGlobalSignature);
  // The same key bytes under another id: the signature names a key this program does not trust.
  ms::PublicKey otherId = *key;
  // Flipping one bit of the first id byte is enough; the id is checked before any signature, for
  // both the legacy and the pre-hashed form.
  otherId.keyId[0] ^= 1;
  EXPECT_EQ(ms::verify(otherId, *prehashed, "test"), ms::Verdict::KeyIdMismatch);
  EXPECT_EQ(ms::verify(otherId, *legacy, "test"), ms::Verdict::KeyIdMismatch);
  // Another key that claims the right id.
  ms::PublicKey otherKey = ms::generateKey().publicKey();
  otherKey.keyId = key->keyId;
  // With the id matching, verification gets as far as the signature itself and fails there.
  EXPECT_EQ(ms::verify(otherKey, *legacy, "test"), ms::Verdict::BadSignature);
}

TEST(Minisign, FilesAsTheToolWritesThem) {
  test::TempDir dir;
  const std::string pubText = readRepoFile("host/tests/data/minisign/aead-minisign.pub");
  const std::string sigText = readRepoFile("host/tests/data/minisign/aead-message.txt.minisig");
  const auto message = test::repoPath("host/tests/data/minisign/aead-message.txt");
  // The setting's form (Base64 of the key file), the file itself and its key line alone.
  for (const std::string& form : {ms::base64Encode(pubText), pubText, pubText.substr(pubText.find('\n') + 1)}) {
    auto key = ms::parsePublicKey(form);
    ASSERT_TRUE(key) << form;
    auto sig = ms::parseSignature(sigText);
    ASSERT_TRUE(sig);
    EXPECT_EQ(ms::verifyFile(*key, *sig, message), ms::Verdict::Valid);
    // publicKeyFile rebuilds the key file byte for byte, whichever of the three forms was parsed.
    EXPECT_EQ(ms::publicKeyFile(*key), pubText);
  }
  // One byte more in the file.
  const auto tampered = dir.path() / "message.txt";
  std::ofstream(tampered, std::ios::binary) << readRepoFile("host/tests/data/minisign/aead-message.txt") << "!";
  EXPECT_EQ(ms::verifyFile(*ms::parsePublicKey(pubText), *ms::parseSignature(sigText), tampered), ms::Verdict::BadSignature);
  std::string error;
  // A file that cannot be read is not Valid, and the error text names the missing path.
  EXPECT_FALSE(ms::verifyFile(*ms::parsePublicKey(pubText), *ms::parseSignature(sigText), dir.path() / "missing", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(Minisign, EmptyOrMalformedKeysAreRefused) {
  const std::string pub = readRepoFile("host/tests/data/minisign/aead-minisign.pub");
  // The 56 characters that follow the comment line; cut to 40 they give a truncated key below.
  const std::string line = pub.substr(pub.find('\n') + 1, 56);
  for (const std::string& bad :
       {std::string(), std::string("   "), std::string("dW50cnVzdGVk"), line.substr(0, 40), std::string("untrusted comment: x\n"),
        ms::base64Encode("untrusted comment: key\nnot base64!\n"),
        // A key line with another algorithm.
        ms::base64Encode(std::string("EX") + std::string(40, 'a'))}) {
    std::string error;
    EXPECT_FALSE(ms::parsePublicKey(bad, &error)) << bad;
    // Each refusal also fills the error text.
    EXPECT_FALSE(error.empty());
  }
  // Signatures: empty, a short Base64 string, and a comment followed by a line that is not a
  // signature.
  for (const std::string& bad : {std::string(), std::string("c2lnbmF0dXJl"), std::string("untrusted comment: a\nb\n")})
    EXPECT_FALSE(ms::parseSignature(bad)) << bad;
}

TEST(Minisign, SignedByTheReleaseKeyAndReadBack) {
  test::TempDir dir;
  const auto file = dir.path() / "package";
  // 300000 bytes of 'x' followed by "end", 300003 bytes in all.
  std::ofstream(file, std::ios::binary) << std::string(300000, 'x') << "end";
  const ms::SecretKey key = ms::generateKey();
  // With no password the secret key file is stored unencrypted, as secretKeyEncrypted confirms.
  const std::string keyFile = ms::secretKeyFile(key, std::nullopt);
  EXPECT_FALSE(ms::secretKeyEncrypted(keyFile));
  auto back = ms::parseSecretKey(keyFile, std::nullopt);
  ASSERT_TRUE(back);
  // The trusted comment passes through signatureFile and Base64 and is read back unchanged.
  auto sig = ms::signFile(*back, file, "timestamp:1\tfile:package\thashed");
  ASSERT_TRUE(sig);
  const auto parsed = ms::parseSignature(ms::base64Encode(ms::signatureFile(*sig)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->trustedComment, "timestamp:1\tfile:package\thashed");
  // Verified with the public half of the same key, given in the Base64 form of its key file.
  EXPECT_EQ(ms::verifyFile(*ms::parsePublicKey(ms::base64Encode(ms::publicKeyFile(key.publicKey()))), *parsed, file),
            ms::Verdict::Valid);

  // Encrypted as minisign does: the right password opens it, another one is refused.
  const std::string locked = ms::secretKeyFile(key, std::string("correct horse"), true);
  EXPECT_TRUE(ms::secretKeyEncrypted(locked));
  // The first 20 Base64 characters of the raw key must not appear in the locked file.
  EXPECT_EQ(locked.find(ms::base64Encode(key.key.data(), key.key.size()).substr(0, 20)), std::string::npos);
  auto opened = ms::parseSecretKey(locked, std::string("correct horse"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, key.key);
  std::string why;
  EXPECT_FALSE(ms::parseSecretKey(locked, std::string("wrong"), &why));
  // A wrong password is refused with this exact message.
  EXPECT_EQ(why, "wrong password for the secret key");
  // An encrypted key opened with no password at all is refused too.
  EXPECT_FALSE(ms::parseSecretKey(locked, std::nullopt, &why));

  // A damaged key file is refused rather than used.
  std::string damaged = keyFile;
  // The character ten from the end becomes 'A', or 'B' if it already was 'A', so it always
  // changes.
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
  std::string error;
  EXPECT_FALSE(ms::parseSecretKey(damaged, std::nullopt, &error));
}

TEST(SemVer, Order) {
  // Each row is smaller than the next, as semantic versioning orders them.
  const std::vector<std::string> ascending = {"0.1.6",        "0.1.7-alpha",   "0.1.7-alpha.1", "0.1.7-alpha.beta",
                                              "0.1.7-beta",   "0.1.7-beta.2",  "0.1.7-beta.11", "0.1.7-rc.1",
                                              "0.1.7",        "0.1.8",         "0.1.10",        "0.2.0",
                                              "1.0.0",        "10.0.0"};
  // Each adjacent pair is compared in both directions, so the list checks 13 orderings twice.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parseSemVer(ascending[i]), b = parseSemVer(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compareSemVer(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compareSemVer(*b, *a), 0);
  }
  // Build metadata and a leading "v" do not count.
  EXPECT_EQ(compareSemVer(*parseSemVer("0.1.7+build.5"), *parseSemVer("0.1.7")), 0);
  EXPECT_EQ(compareSemVer(*parseSemVer("v0.1.7"), *parseSemVer("0.1.7")), 0);
  // Refused: too few or too many parts, leading zeros in a number or numeric pre-release, a letter
  // part, an empty pre-release or build, an empty identifier, surrounding spaces, and a major too
  // big for 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          " 1.2.3", "1.2.3 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parseSemVer(bad)) << bad;
}

}  // namespace
}  // namespace mz
