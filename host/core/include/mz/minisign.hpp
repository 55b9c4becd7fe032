// minisign signatures (Ed25519), verified with libsodium: the legacy form over the file itself and
// the pre-hashed form over its BLAKE2b-512 digest, the key id, and the trusted comment with its
// global signature. Also signing, for the release tool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mz::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

// Standard Base64 with padding; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(std::string_view text) {
  return base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A public key given as the Base64 of a public-key file (how the program's setting holds it), as
// the file's text (untrusted comment line, key line), or as the key line alone. An empty or
// malformed key answers nullopt with the reason in `error`.
std::optional<PublicKey> parsePublicKey(std::string_view text, std::string* error = nullptr);
// The public-key file's text for `key` ("untrusted comment: minisign public key XXXXXXXXXXXXXXXX\n<line>\n").
std::string publicKeyFile(const PublicKey& key);
std::string publicKeyLine(const PublicKey& key);

// A signature given as the Base64 of a signature file (how update manifests carry it) or as the
// file's text.
std::optional<Signature> parseSignature(std::string_view text, std::string* error = nullptr);
std::string signatureFile(const Signature& sig, std::string_view untrustedComment = "signature from minisign secret key");

enum class Verdict {
  Valid,
  KeyIdMismatch,    // signed by another key
  BadSignature,     // the file is not the one that was signed
  BadGlobalSignature,  // the trusted comment was changed
};
const char* describe(Verdict v);

Verdict verify(const PublicKey& key, const Signature& sig, std::string_view message);
// Reads the file (streamed through BLAKE2b-512 for pre-hashed signatures). A file that cannot be
// read answers nullopt with the system's reason in `error`.
std::optional<Verdict> verifyFile(const PublicKey& key, const Signature& sig, const std::filesystem::path& file,
                                  std::string* error = nullptr);

// ---- keys and signing (the release tool) ------------------------------------------------------

struct SecretKey {
  KeyId keyId{};
  std::array<std::uint8_t, 64> key{};  // libsodium's Ed25519 secret key (seed + public key)
  PublicKey publicKey() const;
};

SecretKey generateKey();
// The secret-key file in minisign's format. With a password the key is encrypted as minisign does
// (scrypt-salsa208-sha256, "Sc"); without one it is stored unencrypted (kdf 0) for throwaway keys.
// `lightKdf` uses scrypt's interactive limits instead of minisign's sensitive ones (tests).
std::string secretKeyFile(const SecretKey& key, const std::optional<std::string>& password, bool lightKdf = false);
std::optional<SecretKey> parseSecretKey(std::string_view fileText, const std::optional<std::string>& password,
                                        std::string* error = nullptr);
// Whether the secret-key file is encrypted (needs a password).
bool secretKeyEncrypted(std::string_view fileText);

// A pre-hashed signature of `file` with the trusted comment given.
std::optional<Signature> signFile(const SecretKey& key, const std::filesystem::path& file, std::string trustedComment,
                                  std::string* error = nullptr);

}  // namespace mz::minisign
