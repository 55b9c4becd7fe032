// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit output.
#include "mz/siphash.hpp"

#include <bit>
#include <vector>

namespace mz {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t readLe64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(readLe64(data.data() + i, 8));
  // The last block carries the remaining bytes and the input length's low byte on top.
  const std::uint64_t last =
      readLe64(data.data() + whole, data.size() - whole) | (std::uint64_t{data.size() & 0xFF} << 56);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string inAppBrowserLabel(std::string_view normalisedUrl) {
  // Hashing a text appends one 0xFF byte, so that texts that prefix one another differ.
  std::vector<std::uint8_t> bytes(normalisedUrl.begin(), normalisedUrl.end());
  bytes.push_back(0xFF);
  return "webview-" + std::to_string(siphash13(bytes));
}

}  // namespace mz
