#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mz {

std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// "webview-" + decimal SipHash-1-3 (zero keys) of the address's UTF-8 bytes followed by 0xFF.
std::string inAppBrowserLabel(std::string_view normalisedUrl);

}  // namespace mz
