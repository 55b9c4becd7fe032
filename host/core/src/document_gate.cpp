/*
 * Hands a fresh random token to each committed load of the host's own document. Tokens are
 * accepted only while no load is in progress, so an old token stops working once any new load
 * commits, and a foreign document gets none.
 */
#include "mz/document_gate.hpp"

#include <sodium.h>

namespace mz {

std::string randomToken() {
  if (sodium_init() < 0) return {};  // no random source: no token, so nothing is ever accepted
  unsigned char raw[16];
  // 16 random bytes become 32 lowercase hex characters plus the terminator.
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

void DocumentGate::loadStarted() { provisional_ = true; }

std::string DocumentGate::committed(bool ownDocument) {
  provisional_ = false;
  token_ = ownDocument ? randomToken() : std::string();
  return token_;
}

void DocumentGate::loadFailed() { provisional_ = false; }

bool DocumentGate::accepts(std::string_view token) const {
  if (provisional_ || token_.empty() || token.size() != token_.size()) return false;
  // Constant-time comparison once the lengths match.
  return sodium_memcmp(token.data(), token_.data(), token_.size()) == 0;
}

}  // namespace mz
