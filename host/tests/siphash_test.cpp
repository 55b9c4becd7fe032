// SipHash-1-3 against published vectors, and the in-app browser label built on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "mz/siphash.hpp"
#include "test_data.hpp"

namespace {

// Throws when the data file is missing or unreadable, so the tests cannot pass without reading it.
nlohmann::json loadVectors() { return mz::test::loadRepoJson("host/tests/data/siphash13.json"); }

// Takes two hex digits at a time. A trailing odd digit is dropped by the `i + 1 < size` bound, so
// "0a1" gives {0x0a}, and stoul throws on non-hex text.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Reads 8 bytes little-endian: bytes 00 01 … 07 give 0x0706050403020100. The caller must make sure
// `offset + 8` is within the vector.
std::uint64_t leWord(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

TEST(SipHash13, KeyedVectors) {
  const auto data = loadVectors();
  const auto key = fromHex(data["keyHex"].get<std::string>());
  ASSERT_EQ(key.size(), 16u);
  // The 16-byte key becomes two words: k0 from bytes 0–7 and k1 from bytes 8–15.
  const std::uint64_t k0 = leWord(key, 0), k1 = leWord(key, 8);
  const auto& vectors = data["keyedVectors"];
  // Requiring at least 64 vectors makes a truncated data file fail instead of passing on a few.
  ASSERT_GE(vectors.size(), 64u);
  for (const auto& v : vectors) {
    const auto input = fromHex(v["inputHex"].get<std::string>());
    const std::uint64_t expected = std::stoull(v["outputU64"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(mz::siphash13(input, k0, k1), expected) << "input of " << input.size() << " bytes";
  }
}

TEST(SipHash13, ZeroKeyVectorsOverText) {
  const auto data = loadVectors();
  const auto& vectors = data["zeroKeyVectors"];
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    auto text = v["text"].get<std::string>();
    // Long inputs are described rather than spelled out: "x repeated 1000 times".
    std::smatch m;
    // For example, "a repeated 3 times" becomes "aaa". Only the first character of the captured
    // group is used.
    if (std::regex_match(text, m, std::regex("(.) repeated ([0-9]+) times"))) {
      text = std::string(std::stoul(m[2].str()), m[1].str()[0]);
    }
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const std::uint64_t expected = std::stoull(v["outputU64"].get<std::string>(), nullptr, 16);
    // The failure message shows the description as written in the data, not the expanded text.
    EXPECT_EQ(mz::siphash13(bytes), expected) << "text \"" << v["text"].get<std::string>() << "\"";
  }
}

TEST(SipHash13, InAppBrowserLabel) {
  const auto example = loadVectors()["labelExample"];
  const auto address = example["address"].get<std::string>();
  const auto hashed = fromHex(example["hashedBytesHex"].get<std::string>());
  // The label hashes the address followed by one 0xFF byte.
  std::vector<std::uint8_t> expectedBytes(address.begin(), address.end());
  expectedBytes.push_back(0xFF);
  // Stops here if the data's hashed bytes break the address-plus-0xFF rule, before the hash itself
  // is checked.
  ASSERT_EQ(hashed, expectedBytes);
  EXPECT_EQ(mz::siphash13(hashed), std::stoull(example["outputU64"].get<std::string>(), nullptr, 16));
  EXPECT_EQ(mz::inAppBrowserLabel(address), example["label"].get<std::string>());

  // Addresses that prefix one another still get different windows.
  EXPECT_NE(mz::inAppBrowserLabel("https://example.com/a"), mz::inAppBrowserLabel("https://example.com/ab"));
}

}  // namespace
