/*
 * Reads, writes and checks minisign public keys, secret keys and signatures with libsodium. The
 * parsers turn each format's Base64 lines into fixed-size byte arrays, and the matching writers
 * build the same byte layouts back. verify and verifyFile first check the signature against the
 * message, or against its BLAKE2b-512 digest when prehashed. They then check the global signature
 * over the signature bytes followed by the trusted comment. Functions that reach libsodium call
 * init() first, directly or through base64Decode/base64Encode; failures come back as nullopt or an
 * empty string, with the reason in an optional error pointer.
 */
#include "mz/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <ctime>
#include <fstream>

namespace mz::minisign {

namespace {

// Prefix of the first line of every key and signature file; the signature format also needs
// kTrusted on its third line.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// A null pointer means the caller does not want the reason; the text is then dropped.
void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The static local runs sodium_init once per process, and C++ makes that first initialisation
// thread-safe; callers ignore the answer.
bool init() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Lines of a small text file, without their line ends ("\r\n" or "\n").
std::vector<std::string_view> lines(std::string_view text) {
  // A final "\n" adds no empty last line, because the loop stops once pos reaches the end:
  // "a\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Byte 7 is printed first, so byte 0 becomes the last two digits: bytes {0x01, 0, 0, 0, 0, 0, 0,
// 0} print as "0000000000000001".
std::string keyIdHex(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xF];
  }
  return out;
}

// A text given either as itself or as the Base64 of itself: the settings and manifests carry the
// Base64 form, files on disk the text.
std::string unwrapBase64(std::string_view text) {
  // Text already starting with the untrusted prefix is used as it is. Otherwise the Base64
  // decoding is used only if it too starts with that prefix. Anything else, such as a bare key
  // line, is returned trimmed and left for the caller to decode.
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  if (auto bytes = base64Decode(text)) {
    std::string decoded(bytes->begin(), bytes->end());
    if (std::string_view(decoded).starts_with(kUntrusted)) return decoded;
  }
  return std::string(text);
}

// Reads 64 KiB at a time; gcount also picks up the short last read that sets eof. The stream
// therefore always ends in a failed state, and callers test only bad() to tell a read error from
// the normal end.
void blake2b512File(std::ifstream& in, std::array<std::uint8_t, 64>& digest) {
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, digest.size());
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) crypto_generichash_blake2b_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned long long>(got));
  }
  crypto_generichash_blake2b_final(&state, digest.data(), digest.size());
}

// The global signature covers the 64 signature bytes followed by the exact trusted-comment bytes,
// so editing the comment breaks it even when the file's signature still holds.
Verdict checkGlobal(const PublicKey& key, const Signature& sig) {
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  if (crypto_sign_verify_detached(sig.globalSignature.data(), global.data(), global.size(), key.key.data()) != 0)
    return Verdict::BadGlobalSignature;
  return Verdict::Valid;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  init();
  if (text.empty()) return std::nullopt;
  // Room for three bytes per four characters plus slack: a 56-character key line gets 45 bytes and
  // is then cut down to the decoded length.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are skipped, and the end pointer must reach the end of the text, so stray
  // characters such as white space after the padding make the decode fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  init();
  // ENCODED_LEN counts the terminating NUL; the strlen resize drops it and any unused tail.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Accepts a bare Base64 key line, a public-key file (comment line, then key line), or either of
// these wrapped once more in Base64.
std::optional<PublicKey> parsePublicKey(std::string_view text, std::string* error) {
  const std::string unwrapped = unwrapBase64(text);
  std::string_view line = trim(unwrapped);
  if (line.empty()) {
    setError(error, "the public key is empty");
    return std::nullopt;
  }
  if (line.starts_with(kUntrusted)) {
    auto ls = lines(line);
    if (ls.size() < 2) {
      setError(error, "the public-key file has no key line");
      return std::nullopt;
    }
    line = trim(ls[1]);
  }
  auto bytes = base64Decode(line);
  // 42 bytes are the algorithm marker (2), the key id (8) and the Ed25519 public key (32).
  if (!bytes || bytes->size() != 42) {
    setError(error, "the public key is not a minisign key");
    return std::nullopt;
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    setError(error, "the public key is not an Ed25519 key");
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

// Builds the same 42-byte layout that parsePublicKey reads back, so the two round-trip.
std::string publicKeyLine(const PublicKey& key) {
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  return base64Encode(raw.data(), raw.size());
}

std::string publicKeyFile(const PublicKey& key) {
  return std::string(kUntrusted) + "minisign public key " + keyIdHex(key.keyId) + "\n" + publicKeyLine(key) + "\n";
}

// Expects four lines: untrusted comment, signature line, trusted comment, global signature. Any
// lines after the fourth are ignored.
std::optional<Signature> parseSignature(std::string_view text, std::string* error) {
  const std::string unwrapped = unwrapBase64(text);
  auto ls = lines(unwrapped);
  if (ls.size() < 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted)) {
    setError(error, "the signature is not a minisign signature");
    return std::nullopt;
  }
  auto sigBytes = base64Decode(trim(ls[1]));
  auto globalBytes = base64Decode(trim(ls[3]));
  // The signature line is 74 bytes: the marker (2), the key id (8) and the Ed25519 signature (64).
  // The global line is a bare 64-byte signature.
  if (!sigBytes || sigBytes->size() != 74 || !globalBytes || globalBytes->size() != 64) {
    setError(error, "the signature is not a minisign signature");
    return std::nullopt;
  }
  Signature sig;
  const std::uint8_t a0 = (*sigBytes)[0], a1 = (*sigBytes)[1];
  // "Ed" means the message itself was signed, "ED" means its BLAKE2b-512 digest was signed; any
  // other marker is refused.
  if (a0 == 'E' && a1 == 'd') {
    sig.prehashed = false;
  } else if (a0 == 'E' && a1 == 'D') {
    sig.prehashed = true;
  } else {
    setError(error, "the signature uses an unknown algorithm");
    return std::nullopt;
  }
  std::memcpy(sig.keyId.data(), sigBytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), sigBytes->data() + 10, 64);
  // The comment is kept exactly as written after the prefix, untrimmed, because the global
  // signature covers these exact bytes.
  sig.trustedComment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(sig.globalSignature.data(), globalBytes->data(), 64);
  return sig;
}

std::string signatureFile(const Signature& sig, std::string_view untrustedComment) {
  // The marker follows prehashed, so a parsed signature written back keeps its algorithm.
  std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(sig.prehashed ? 'D' : 'd')};
  raw.insert(raw.end(), sig.keyId.begin(), sig.keyId.end());
  raw.insert(raw.end(), sig.signature.begin(), sig.signature.end());
  return std::string(kUntrusted) + std::string(untrustedComment) + "\n" + base64Encode(raw.data(), raw.size()) + "\n" +
         std::string(kTrusted) + sig.trustedComment + "\n" +
         base64Encode(sig.globalSignature.data(), sig.globalSignature.size()) + "\n";
}

const char* describe(Verdict v) {
  switch (v) {
    case Verdict::Valid:
      return "valid";
    case Verdict::KeyIdMismatch:
      return "signed with another key";
    case Verdict::BadSignature:
      return "the signature does not match the file";
    case Verdict::BadGlobalSignature:
      return "the trusted comment was changed";
  }
  // Reached only for a value outside the four named verdicts.
  return "invalid";
}

// A key-id mismatch is reported before any cryptography runs. A failing message signature wins
// over a failing global signature.
Verdict verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  init();
  if (sig.keyId != key.keyId) return Verdict::KeyIdMismatch;
  int rc;
  if (sig.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_blake2b(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data());
  }
  if (rc != 0) return Verdict::BadSignature;
  return checkGlobal(key, sig);
}

std::optional<Verdict> verifyFile(const PublicKey& key, const Signature& sig, const std::filesystem::path& file,
                                  std::string* error) {
  init();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    setError(error, std::string("cannot read ") + file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  // The file is opened before the key-id test, so an unreadable file reports an error even when
  // the key is wrong.
  if (sig.keyId != key.keyId) return Verdict::KeyIdMismatch;
  if (!sig.prehashed) {
    // Legacy signatures cover the raw message, so the whole file is read into memory and handed to
    // verify.
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      setError(error, std::string("cannot read ") + file.string());
      return std::nullopt;
    }
    return verify(key, sig, whole);
  }
  // Prehashed files are streamed through the digest instead of being loaded whole; the rest
  // matches verify's prehashed branch.
  std::array<std::uint8_t, 64> digest{};
  blake2b512File(in, digest);
  if (in.bad()) {
    setError(error, std::string("cannot read ") + file.string());
    return std::nullopt;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return Verdict::BadSignature;
  return checkGlobal(key, sig);
}

// ---- keys and signing ------------------------------------------------------------------------

namespace {

// 158 bytes: signature algorithm, KDF and checksum markers (2 each), salt (32), ops and mem limits
// (8 each), then the 104 key-material bytes: id (8), secret key (64) and checksum (32).
constexpr std::size_t kSecretKeyFileSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

// Eight bytes, low byte first: 1 becomes 01 00 00 00 00 00 00 00. getLe64 reverses this.
void putLe64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t getLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// BLAKE2b-256 over the marker, the key id and the 64-byte secret key; parseSecretKey uses it to
// tell a wrong password or damage from a good key.
std::array<std::uint8_t, 32> checksum(const SecretKey& key) {
  std::array<std::uint8_t, 32> chk{};
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, chk.size());
  const std::uint8_t alg[2] = {'E', 'd'};
  crypto_generichash_blake2b_update(&state, alg, 2);
  crypto_generichash_blake2b_update(&state, key.keyId.data(), key.keyId.size());
  crypto_generichash_blake2b_update(&state, key.key.data(), key.key.size());
  crypto_generichash_blake2b_final(&state, chk.data(), chk.size());
  return chk;
}

// XORs the key material (id, key, checksum: 104 bytes) with the scrypt stream of the password.
bool applyKdf(std::uint8_t* material, const std::string& password, const std::uint8_t* salt, std::uint64_t ops,
              std::uint64_t mem) {
  // The same XOR both encrypts and decrypts, so writer and reader share this call. It fails when
  // scrypt cannot get the requested memory.
  std::vector<std::uint8_t> stream(104);
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt, ops,
                                         static_cast<std::size_t>(mem)) != 0)
    return false;
  for (std::size_t i = 0; i < stream.size(); ++i) material[i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return true;
}

}  // namespace

// libsodium keeps the public key as the last 32 bytes of the 64-byte Ed25519 secret key, so it is
// copied out of there rather than derived.
PublicKey SecretKey::publicKey() const {
  PublicKey p;
  p.keyId = keyId;
  std::memcpy(p.key.data(), key.data() + 32, 32);
  return p;
}

// The key id is random, not derived from the key. The separate public half is dropped because
// k.key already holds it.
SecretKey generateKey() {
  init();
  SecretKey k;
  std::array<std::uint8_t, 32> pk{};
  crypto_sign_keypair(pk.data(), k.key.data());
  randombytes_buf(k.keyId.data(), k.keyId.size());
  return k;
}

std::string secretKeyFile(const SecretKey& key, const std::optional<std::string>& password, bool lightKdf) {
  init();
  std::vector<std::uint8_t> raw = {'E', 'd'};
  std::array<std::uint8_t, 32> salt{};
  std::uint64_t ops = 0, mem = 0;
  // The scrypt limits chosen here are written into the file, and parseSecretKey reuses them from
  // there.
  if (password) {
    raw.push_back('S');
    raw.push_back('c');
    randombytes_buf(salt.data(), salt.size());
    ops = lightKdf ? crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE : crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
    mem = lightKdf ? crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE : crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
  } else {
    // An unencrypted key keeps the zero KDF marker, an all-zero salt and zero limits, so the file
    // still has the fixed size.
    raw.push_back(0);
    raw.push_back(0);
  }
  raw.push_back('B');
  raw.push_back('2');
  raw.insert(raw.end(), salt.begin(), salt.end());
  putLe64(raw, ops);
  putLe64(raw, mem);
  // Offset 54, where the key material starts; applyKdf encrypts only from here on.
  const std::size_t material = raw.size();
  raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  const auto chk = checksum(key);
  raw.insert(raw.end(), chk.begin(), chk.end());
  // A failed derivation answers an empty string, with no reason given.
  if (password && !applyKdf(raw.data() + material, *password, salt.data(), ops, mem)) return {};
  std::string out = std::string(kUntrusted) + (password ? "minisign encrypted secret key" : "minisign secret key (not encrypted)") +
                    "\n" + base64Encode(raw.data(), raw.size()) + "\n";
  // The raw key bytes are wiped once the Base64 text is built.
  sodium_memzero(raw.data(), raw.size());
  return out;
}

// Looks only at the size and the KDF marker; text that does not decode to a secret-key layout
// counts as not encrypted.
bool secretKeyEncrypted(std::string_view fileText) {
  auto ls = lines(fileText);
  if (ls.size() < 2) return false;
  auto raw = base64Decode(trim(ls[1]));
  return raw && raw->size() == kSecretKeyFileSize && (*raw)[2] == 'S' && (*raw)[3] == 'c';
}

std::optional<SecretKey> parseSecretKey(std::string_view fileText, const std::optional<std::string>& password,
                                        std::string* error) {
  init();
  auto ls = lines(fileText);
  if (ls.size() < 2 || !ls[0].starts_with(kUntrusted)) {
    setError(error, "not a minisign secret-key file");
    return std::nullopt;
  }
  auto raw = base64Decode(trim(ls[1]));
  if (!raw || raw->size() != kSecretKeyFileSize || (*raw)[0] != 'E' || (*raw)[1] != 'd' || (*raw)[4] != 'B' ||
      (*raw)[5] != '2') {
    setError(error, "not a minisign secret-key file");
    return std::nullopt;
  }
  std::uint8_t* p = raw->data();
  const bool encrypted = p[2] == 'S' && p[3] == 'c';
  // Only the two known KDF markers are accepted: the scrypt marker or two zero bytes.
  if (!encrypted && !(p[2] == 0 && p[3] == 0)) {
    setError(error, "the secret key uses an unknown key derivation");
    return std::nullopt;
  }
  const std::uint8_t* salt = p + 6;
  const std::uint64_t ops = getLe64(p + 38), mem = getLe64(p + 46);
  std::uint8_t* material = p + 54;
  if (encrypted) {
    if (!password) {
      setError(error, "the secret key is encrypted: a password is needed");
      return std::nullopt;
    }
    // The salt and limits come from the file, so the KDF runs with the cost the file was written
    // with.
    if (!applyKdf(material, *password, salt, ops, mem)) {
      setError(error, "not enough memory to decrypt the secret key");
      return std::nullopt;
    }
  }
  SecretKey key;
  std::memcpy(key.keyId.data(), material, 8);
  std::memcpy(key.key.data(), material + 8, 64);
  const auto chk = checksum(key);
  // With a wrong password the XOR leaves garbage, so the checksum no longer matches. sodium_memcmp
  // compares in constant time.
  const bool ok = sodium_memcmp(chk.data(), material + 72, 32) == 0;
  // The decoded buffer is wiped on both the success and the failure path.
  sodium_memzero(raw->data(), raw->size());
  if (!ok) {
    sodium_memzero(key.key.data(), key.key.size());
    setError(error, encrypted ? "wrong password for the secret key" : "the secret key is damaged");
    return std::nullopt;
  }
  return key;
}

// Always signs the file's BLAKE2b-512 digest, as with the "ED" marker, so large files never have
// to fit in memory.
std::optional<Signature> signFile(const SecretKey& key, const std::filesystem::path& file, std::string trustedComment,
                                  std::string* error) {
  init();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    setError(error, std::string("cannot read ") + file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::array<std::uint8_t, 64> digest{};
  blake2b512File(in, digest);
  if (in.bad()) {
    setError(error, std::string("cannot read ") + file.string());
    return std::nullopt;
  }
  Signature sig;
  sig.prehashed = true;
  sig.keyId = key.keyId;
  crypto_sign_detached(sig.signature.data(), nullptr, digest.data(), digest.size(), key.key.data());
  sig.trustedComment = std::move(trustedComment);
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  // The global signature binds the trusted comment to this signature, exactly as checkGlobal
  // checks it.
  crypto_sign_detached(sig.globalSignature.data(), nullptr, global.data(), global.size(), key.key.data());
  return sig;
}

}  // namespace mz::minisign
